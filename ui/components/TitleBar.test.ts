import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import TitleBar from './TitleBar.svelte';

let bridge: BridgeDouble;
beforeEach(() => (bridge = installBridgeDouble()));
afterEach(() => {
  cleanup();
  bridge.uninstall();
});

const labels = () =>
  [...document.querySelectorAll('.titlebar button')].map(
    (b) => b.textContent?.trim() || b.getAttribute('title'),
  );

describe('TitleBar', () => {
  it.each([
    [
      'the diff welcome screen',
      { appMode: 'diff', showBack: false, showExport: false },
      ['Diff', 'Merge', 'About Kestrolin'],
    ],
    [
      'a comparison with changes',
      { appMode: 'diff', showBack: true, showExport: true },
      ['Open Files', 'Diff', 'Merge', 'Export Patch', 'About Kestrolin'],
    ],
    [
      'an identical comparison',
      { appMode: 'diff', showBack: true, showExport: false },
      ['Open Files', 'Diff', 'Merge', 'About Kestrolin'],
    ],
    [
      'the merge view',
      { appMode: 'merge', showBack: true, showExport: false },
      ['Open Files', 'Diff', 'Merge', 'About Kestrolin'],
    ],
  ] as const)('on %s shows %j', (_, props, expected) => {
    render(TitleBar, { props });
    expect(labels()).toEqual(expected);
  });

  it('marks the active mode and reports every segment click, the active one included', async () => {
    const onSwitchMode = vi.fn();
    render(TitleBar, { props: { appMode: 'merge', onSwitchMode } });
    const diff = screen.getByRole('button', { name: 'Diff' });
    const merge = screen.getByRole('button', { name: 'Merge' });
    expect(merge.className).toContain('active-merge');
    expect(diff.className).not.toContain('active-diff');
    await fireEvent.click(merge);
    await fireEvent.click(diff);
    expect(onSwitchMode.mock.calls).toEqual([['merge'], ['diff']]);
  });

  it('reports Open Files and Export Patch, and their titles name what they do', async () => {
    const onBack = vi.fn();
    const onExport = vi.fn();
    render(TitleBar, { props: { showBack: true, showExport: true, onBack, onExport } });
    await fireEvent.click(screen.getByTitle('Open new files (⌘O)'));
    await fireEvent.click(screen.getByTitle('Export diff as .patch file'));
    expect(onBack).toHaveBeenCalledOnce();
    expect(onExport).toHaveBeenCalledOnce();
  });

  it('clicks without callbacks do nothing', async () => {
    render(TitleBar, { props: { showBack: true, showExport: true } });
    for (const button of document.querySelectorAll('.titlebar-btn, .seg-btn')) {
      await fireEvent.click(button);
    }
    expect(bridge.calls).toEqual([]);
  });

  it('the About button emits show-about without a payload', async () => {
    render(TitleBar);
    await fireEvent.click(screen.getByTitle('About Kestrolin'));
    expect(bridge.callsOf('plugin:event|emit').map((c) => c.args)).toEqual([
      { event: 'show-about' },
    ]);
  });
});
