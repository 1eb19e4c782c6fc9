import { cleanup, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import RootLayout from './RootLayout.svelte';

const root = document.documentElement;
const page = createRawSnippet(() => ({ render: () => '<p>the page</p>' }));
let bridge: BridgeDouble;

function mount(path: string) {
  window.history.replaceState({}, '', path);
  return render(RootLayout, { props: { children: page } });
}

const restores = () => bridge.callsOf('plugin:window-state|restore_state').map((c) => c.args);
const storageChange = (key: string | null, newValue: string | null) =>
  window.dispatchEvent(new StorageEvent('storage', { key, newValue }));
const fontSize = () => root.style.getPropertyValue('--code-font-size');

beforeEach(() => {
  bridge = installBridgeDouble({ 'plugin:window-state|restore_state': () => null });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  localStorage.clear();
  root.removeAttribute('data-appearance');
  root.style.removeProperty('--code-font-size');
  window.history.replaceState({}, '', '/');
});

describe('RootLayout start-up', () => {
  it('renders its page and applies the stored appearance and clamped font size', () => {
    localStorage.setItem('appAppearance', 'dark');
    localStorage.setItem('codeFontSize', '30');
    mount('/');
    expect(screen.getByText('the page')).toBeTruthy();
    expect(root.getAttribute('data-appearance')).toBe('dark');
    expect(fontSize()).toBe('24px');
  });

  it('applies the defaults when nothing is stored', () => {
    root.setAttribute('data-appearance', 'light');
    mount('/');
    expect(root.hasAttribute('data-appearance')).toBe(false);
    expect(fontSize()).toBe('13px');
  });

  it.each([
    ['/', [{ label: 'main', flags: 7 }]],
    ['/about', []],
    ['/settings', []],
  ])('on %s restores the window geometry %j', (path, expected) => {
    mount(path);
    expect(restores()).toEqual(expected);
  });

  it('goes on when the geometry restore fails', async () => {
    bridge.handle('plugin:window-state|restore_state', () => {
      throw 'no state file';
    });
    mount('/');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(screen.getByText('the page')).toBeTruthy();
  });
});

describe('RootLayout storage changes', () => {
  it.each<[string, [string | null, string | null][], string | null, string]>([
    ['dark from another window', [['appAppearance', 'dark']], 'dark', '13px'],
    [
      'back to auto',
      [
        ['appAppearance', 'dark'],
        ['appAppearance', 'auto'],
      ],
      null,
      '13px',
    ],
    [
      'a removed appearance changes nothing',
      [
        ['appAppearance', 'dark'],
        ['appAppearance', null],
      ],
      'dark',
      '13px',
    ],
    ['a new font size', [['codeFontSize', '16']], null, '16px'],
    [
      'an empty font size changes nothing',
      [
        ['codeFontSize', '16'],
        ['codeFontSize', ''],
      ],
      null,
      '16px',
    ],
    [
      'other keys change nothing',
      [
        ['recentFilePairs', '[]'],
        [null, null],
      ],
      null,
      '13px',
    ],
  ])('%s', (_case, changes, appearance, size) => {
    mount('/');
    for (const [key, value] of changes) storageChange(key, value);
    expect(root.getAttribute('data-appearance')).toBe(appearance);
    expect(fontSize()).toBe(size);
  });

  it('stops following changes once destroyed', () => {
    const { unmount } = mount('/about');
    unmount();
    storageChange('appAppearance', 'dark');
    storageChange('codeFontSize', '20');
    expect(root.hasAttribute('data-appearance')).toBe(false);
    expect(fontSize()).toBe('13px');
  });
});
