import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../../bridge/testing';
import Onboarding from './Onboarding.svelte';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const $ = (selector: string) => document.querySelector<HTMLElement>(selector)!;
const squash = (el: Element) => el.textContent!.replace(/\s+/g, ' ').trim();

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  localStorage.clear();
});

function showSheet() {
  const onDismiss = vi.fn();
  render(Onboarding, { props: { onDismiss } });
  return onDismiss;
}

describe('Onboarding', () => {
  it('greets and names the three features', () => {
    showSheet();
    expect(screen.getByRole('heading').textContent).toBe('Welcome to Kestrolin');
    expect(screen.getByAltText('Kestrolin').getAttribute('src')).toBe('/icon.png');
    expect($('.tagline').textContent).toBe('A fast, native diff and merge tool for macOS.');
    const rows = [...document.querySelectorAll('.feature-row')].map((row) => [
      squash(row.querySelector('.feature-title')!),
      squash(row.querySelector('.feature-detail')!),
    ]);
    expect(rows).toEqual([
      [
        'Side-by-side diff',
        'Compare any two files with word-level highlighting and hunk navigation.',
      ],
      [
        'Merge conflict resolution',
        'Resolve conflicts visually — use mine, use theirs, or edit manually.',
      ],
      [
        'Git integration',
        'Use Kestrolin as your git difftool and mergetool from the command line.',
      ],
    ]);
    expect(squash($('.git-notice'))).toBe(
      'To use Kestrolin with git, visit Settings → Git Integration after closing this.',
    );
  });

  it('asks for Settings through the event channel and stays', async () => {
    const onDismiss = showSheet();
    await fireEvent.click(screen.getByRole('button', { name: 'Settings → Git Integration' }));
    await flush();
    expect(bridge.callsOf('plugin:event|emit').map((c) => c.args)).toEqual([
      { event: 'show-settings' },
    ]);
    expect(onDismiss).not.toHaveBeenCalled();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
  });

  it('"Get Started" records completion before asking to be removed', async () => {
    const onDismiss = showSheet();
    let flagWhenDismissed: string | null = null;
    onDismiss.mockImplementation(() => {
      flagWhenDismissed = localStorage.getItem('hasCompletedOnboarding');
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(flagWhenDismissed).toBe('true');
  });

  it('ignores a click on the backdrop and Escape', async () => {
    const onDismiss = showSheet();
    await fireEvent.click($('.backdrop'));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onDismiss).not.toHaveBeenCalled();
    expect($('.backdrop').getAttribute('role')).toBeNull();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
  });
});
