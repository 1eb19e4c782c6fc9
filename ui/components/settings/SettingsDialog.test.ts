import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../../bridge/testing';
import { pressAndRelease } from '../testClicks';
import SettingsPage from '../../routes/settings/SettingsPage.svelte';
import SettingsDialog from './SettingsDialog.svelte';

const root = document.documentElement;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = <T extends Element = HTMLElement>(selector: string) =>
  document.querySelector<T>(selector) as T;
const buttons = (selector: string) => [...document.querySelectorAll<HTMLButtonElement>(selector)];

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble({ check_git_status: () => ({ installed: false, outdated: false }) });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  localStorage.clear();
  root.removeAttribute('data-appearance');
  root.style.removeProperty('--code-font-size');
});

function openDialog() {
  const onClose = vi.fn();
  render(SettingsDialog, { props: { onClose } });
  return onClose;
}

describe('SettingsDialog', () => {
  it('shows its title and the three sections in order', () => {
    openDialog();
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect($('.backdrop').getAttribute('role')).toBe('presentation');
    expect($('.panel-title').textContent).toBe('Settings');
    const headings = [...document.querySelectorAll('.section-title, .sub-title')].map((h) =>
      h.textContent!.trim(),
    );
    expect(headings).toEqual(['Appearance', 'Git Integration', 'Usage', 'Onboarding']);
  });

  it.each<[string, () => Promise<unknown>, boolean]>([
    [
      'the close button',
      () => fireEvent.click(screen.getByRole('button', { name: 'Close' })),
      true,
    ],
    ['a click on the backdrop', () => pressAndRelease($('.backdrop'), $('.backdrop')), true],
    ['a click inside the panel', () => pressAndRelease($('.row-group'), $('.row-group')), false],
    // Selecting text in the panel and letting go past its edge is no click on the backdrop.
    [
      'a press inside released outside',
      () => pressAndRelease($('.row-group'), $('.backdrop')),
      false,
    ],
    [
      'a press outside released inside',
      () => pressAndRelease($('.backdrop'), $('.row-group')),
      false,
    ],
    ['a click on the panel header', () => fireEvent.click($('.panel-header')), false],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' }), true],
    ['another key', () => fireEvent.keyDown(window, { key: 'Enter' }), false],
  ])('%s closes it: %s', async (_case, act, closes) => {
    const onClose = openDialog();
    await act();
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('ignores Escape while the removal confirmation is open', async () => {
    bridge.handle('check_git_status', () => ({ installed: true, outdated: false }));
    const onClose = openDialog();
    await flush();
    await fireEvent.click($('.section .danger-btn'));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click($('.confirm-modal .ghost-btn'));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe.each<[string, Component<{ onClose?: () => void }>]>([
  ['SettingsDialog', SettingsDialog],
  ['SettingsPage', SettingsPage as Component<{ onClose?: () => void }>],
])('appearance and font size in %s', (_name, Surface) => {
  const themeButtons = () => buttons('.seg-btn');
  const active = () => themeButtons().filter((b) => b.classList.contains('active'));

  it('marks the stored appearance and applies a choice at once', async () => {
    localStorage.setItem('appAppearance', 'light');
    render(Surface);
    expect(themeButtons().map((b) => b.textContent!.trim())).toEqual(['Auto', 'Light', 'Dark']);
    expect(active().map((b) => b.textContent!.trim())).toEqual(['Light']);

    await fireEvent.click(themeButtons()[2]);
    expect(active().map((b) => b.textContent!.trim())).toEqual(['Dark']);
    expect(localStorage.getItem('appAppearance')).toBe('dark');
    expect(root.getAttribute('data-appearance')).toBe('dark');

    await fireEvent.click(themeButtons()[0]);
    expect(localStorage.getItem('appAppearance')).toBe('auto');
    expect(root.hasAttribute('data-appearance')).toBe(false);
  });

  it('leaves every theme button inactive for a stored appearance that is none of the three', () => {
    localStorage.setItem('appAppearance', 'sepia');
    render(Surface);
    expect(active()).toEqual([]);
  });

  // stored value, steps ("-" or "+"), label, stored afterwards, "−" disabled, "+" disabled
  it.each<[string | null, string[], string, string | null, boolean, boolean]>([
    [null, [], '13pt', null, false, false],
    ['30', [], '24pt', '30', false, true],
    ['30', ['-'], '23pt', '23', false, false],
    ['5', ['+'], '10pt', '10', false, false],
    ['10', ['-', '-'], '9pt', '9', true, false],
    ['23', ['+', '+'], '24pt', '24', false, true],
  ])('font size stored %s, stepped %j', async (stored, steps, label, after, minus, plus) => {
    if (stored !== null) localStorage.setItem('codeFontSize', stored);
    render(Surface);
    const [down, up] = buttons('.step-btn');
    expect(down.textContent).toBe('−');
    expect(up.textContent).toBe('+');
    for (const step of steps) await fireEvent.click(step === '-' ? down : up);
    expect($('.font-size-value').textContent).toBe(label);
    expect(localStorage.getItem('codeFontSize')).toBe(after);
    if (steps.length) expect(root.style.getPropertyValue('--code-font-size')).toBe(`${after}px`);
    expect([down.disabled, up.disabled]).toEqual([minus, plus]);
  });

  it('resets onboarding once per opening', async () => {
    localStorage.setItem('hasCompletedOnboarding', 'true');
    render(Surface);
    const reset = () => $<HTMLButtonElement>('.ghost-btn');
    expect(reset().textContent!.trim()).toBe('Reset to First Launch');
    await fireEvent.click(reset());
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
    expect(reset().textContent!.trim()).toBe('✓ Will show on next launch');
    expect(reset().disabled).toBe(true);

    cleanup();
    render(Surface);
    expect(reset().textContent!.trim()).toBe('Reset to First Launch');
    expect(reset().disabled).toBe(false);
  });
});

describe('SettingsPage', () => {
  it('fills the window with the sections and has no header or close button', () => {
    render(SettingsPage);
    expect($('.settings > .scroll .row-group')).not.toBeNull();
    expect(document.querySelector('.panel-header, .close-btn, [role="presentation"]')).toBeNull();
  });
});
