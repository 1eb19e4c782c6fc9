import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import AppRoot from './AppRoot.svelte';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** The main page's overlays in document order, after the application shell. */
function overlays(): string[] {
  const shell = document.querySelector('.app-shell')!;
  const names: string[] = [];
  for (let el = shell.nextElementSibling; el; el = el.nextElementSibling) {
    if (el.querySelector('.sheet')) names.push('onboarding');
    else if (el.querySelector('.header-title')) names.push('about');
    else if (el.querySelector('.panel-title')) names.push('settings');
  }
  return names;
}

let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble({
    get_launch_args: () => ['/usr/bin/kestrolin'],
    check_git_status: () => ({ installed: false, outdated: false }),
    'plugin:app|version': () => '1.0.0',
  });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  localStorage.clear();
});

async function start() {
  render(AppRoot);
  await flush();
  await flush();
}

describe('the overlays of the main page', () => {
  it.each<[string | null, string[]]>([
    [null, ['onboarding']],
    ['true', []],
  ])('with the onboarding flag %s shows %j at start', async (flag, expected) => {
    if (flag) localStorage.setItem('hasCompletedOnboarding', flag);
    await start();
    expect(overlays()).toEqual(expected);
  });

  it('opens Settings over the onboarding sheet, and Escape closes Settings only', async () => {
    await start();
    await fireEvent.click(screen.getByRole('button', { name: 'Settings → Git Integration' }));
    await flush();
    expect(overlays()).toEqual(['onboarding', 'settings']);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(overlays()).toEqual(['onboarding']);

    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(overlays()).toEqual([]);
    expect(localStorage.getItem('hasCompletedOnboarding')).toBe('true');
  });

  it('stacks About and Settings in their order whatever opened first; one Escape closes both', async () => {
    localStorage.setItem('hasCompletedOnboarding', 'true');
    await start();
    bridge.emitFromHost('show-settings');
    await flush();
    bridge.emitFromHost('show-about');
    bridge.emitFromHost('show-about');
    await flush();
    expect(overlays()).toEqual(['about', 'settings']);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(overlays()).toEqual([]);
  });

  it.each<[string, string]>([
    ['about', 'show-about'],
    ['settings', 'show-settings'],
  ])('closes the %s dialog by its own close button', async (name, event) => {
    localStorage.setItem('hasCompletedOnboarding', 'true');
    await start();
    bridge.emitFromHost(event);
    await flush();
    expect(overlays()).toEqual([name]);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(overlays()).toEqual([]);
  });
});
