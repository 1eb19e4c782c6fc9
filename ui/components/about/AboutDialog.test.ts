import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, type CommandHandler, installBridgeDouble } from '../../bridge/testing';
import AboutPage from '../../routes/about/AboutPage.svelte';
import AboutDialog from './AboutDialog.svelte';
import { pressAndRelease } from '../testClicks';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = (selector: string) => document.querySelector<HTMLElement>(selector)!;

let bridge: BridgeDouble;
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

function show(
  Surface: Component<{ onClose?: () => void }>,
  handlers: Record<string, CommandHandler>,
) {
  bridge = installBridgeDouble({ 'plugin:opener|open_url': () => null, ...handlers });
  const onClose = vi.fn();
  render(Surface, { props: { onClose } });
  return onClose;
}

describe.each<[string, Component<{ onClose?: () => void }>, string, string]>([
  ['AboutDialog', AboutDialog, 'Version 1.0 Beta 1', 'Version 1.0.0 Beta 1'],
  ['AboutPage', AboutPage as Component<{ onClose?: () => void }>, 'Version 1.0', 'Version 1.0.0'],
])('%s', (_name, Surface, before, after) => {
  it('shows the version line before and after the answer', async () => {
    let answer!: (version: string) => void;
    show(Surface, { 'plugin:app|version': () => new Promise((resolve) => (answer = resolve)) });
    expect($('.version').textContent).toBe(before);
    answer('1.0.0');
    await flush();
    expect($('.version').textContent).toBe(after);
    expect(bridge.callsOf('plugin:app|version')).toHaveLength(1);
  });

  it('keeps the first version line when the query fails', async () => {
    show(Surface, {
      'plugin:app|version': () => {
        throw 'Command plugin:app|version not allowed by ACL';
      },
    });
    await flush();
    expect($('.version').textContent).toBe(before);
  });

  it('shows the emblem, name, tagline and the notice line of this year', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2031, 5, 1));
    show(Surface, { 'plugin:app|version': () => '1.0.0' });
    expect(screen.getByAltText('Kestrolin').getAttribute('src')).toBe('/icon.png');
    expect(screen.getByRole('heading').textContent).toBe('Kestrolin');
    expect($('.tagline').textContent).toBe('Fast, friendly diff and merge tool.');
    expect($('.by').textContent!.replace(/\s+/g, ' ').trim()).toBe('A project by Pemberfox');
    expect($('.notice').textContent).toBe('© 2031 Pemberfox');
  });

  it.each<[string, CommandHandler]>([
    ['opens', () => null],
    ['fails quietly to open', () => Promise.reject('Not allowed to open url')],
  ])("%s the maker's site and stays", async (_case, opener) => {
    const onClose = show(Surface, {
      'plugin:app|version': () => '1.0.0',
      'plugin:opener|open_url': opener,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Pemberfox' }));
    await flush();
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
      { url: 'https://pemberfox.example/' },
    ]);
    expect(onClose).not.toHaveBeenCalled();
    expect($('.version')).not.toBeNull();
  });
});

describe('AboutDialog closing', () => {
  it.each<[string, () => Promise<unknown>, boolean]>([
    [
      'the close button',
      () => fireEvent.click(screen.getByRole('button', { name: 'Close' })),
      true,
    ],
    ['a click on the backdrop', () => pressAndRelease($('.backdrop'), $('.backdrop')), true],
    ['a click inside the panel', () => pressAndRelease($('.body'), $('.body')), false],
    ['a press inside released outside', () => pressAndRelease($('.body'), $('.backdrop')), false],
    ['a press outside released inside', () => pressAndRelease($('.backdrop'), $('.body')), false],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' }), true],
  ])('%s: closes %s', async (_case, act, closes) => {
    const onClose = show(AboutDialog, { 'plugin:app|version': () => '1.0.0' });
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
    expect($('.header-title').textContent).toBe('About Kestrolin');
    await act();
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});

describe('AboutPage', () => {
  it('is a drag region with no header or close button', () => {
    show(AboutPage as Component<{ onClose?: () => void }>, { 'plugin:app|version': () => '1.0.0' });
    expect($('.about').getAttribute('data-window-drag')).toBe('');
    expect(document.querySelector('.header, .close-btn, [role="dialog"]')).toBeNull();
  });
});
