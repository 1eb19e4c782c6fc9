import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../../bridge/testing';
import MergeWelcome from './MergeWelcome.svelte';

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
});

const zone = () => screen.getByRole('button', { name: 'Conflicted file' });
const openButton = () => document.querySelector<HTMLButtonElement>('.btn-merge')!;
const fileName = () => document.querySelector('.dz-filename')?.textContent;

describe('MergeWelcome', () => {
  it('without a path shows the hint and a disabled Open button', () => {
    render(MergeWelcome, { props: {} });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Resolve Merge Conflicts');
    expect(document.querySelector('.subtitle')?.textContent?.trim()).toBe(
      'Drop a file containing <<<<<<< conflict markers, or click to browse.',
    );
    expect(document.querySelector('.dz-hint')?.textContent).toBe(
      'Drop conflicted file here or click to browse',
    );
    expect(zone().classList.contains('has-file')).toBe(false);
    expect(openButton().textContent).toBe('Open File →');
    expect(openButton().disabled).toBe(true);
    expect(document.querySelector('.error')).toBeNull();
  });

  it.each([
    ['/home/me/repo/app.ts', 'app.ts'],
    ['/home/me/we\\ird/app\\v2.ts', 'app\\v2.ts'],
  ])('with %s shows its name and the whole path', (path, name) => {
    const onOpen = vi.fn();
    render(MergeWelcome, { props: { conflictedFilePath: path, onOpen } });
    expect(fileName()).toBe(name);
    expect(document.querySelector('.dz-path')?.textContent).toBe(path);
    expect(zone().classList.contains('has-file')).toBe(true);
    expect(openButton().disabled).toBe(false);
    openButton().click();
    expect(onOpen).toHaveBeenCalledOnce();
  });

  it('while opening reads "Opening…" and stays disabled; shows the error unchanged', () => {
    render(MergeWelcome, {
      props: {
        conflictedFilePath: '/w/a.txt',
        loading: true,
        error: 'Could not read file: forbidden path: /w/a.txt',
      },
    });
    expect(openButton().textContent).toBe('Opening…');
    expect(openButton().disabled).toBe(true);
    expect(document.querySelector('.error')?.textContent).toBe(
      'Could not read file: forbidden path: /w/a.txt',
    );
  });

  it('takes the chosen file from the dialog; a cancel keeps the path', async () => {
    let answer: string | null = '/w/chosen.txt';
    bridge.handle('plugin:dialog|open', () => answer);
    render(MergeWelcome, { props: { conflictedFilePath: '/w/before.txt' } });
    await fireEvent.click(zone());
    await vi.waitFor(() => expect(fileName()).toBe('chosen.txt'));
    expect(bridge.callsOf('plugin:dialog|open').map((c) => c.args)).toEqual([
      { options: { multiple: false, directory: false } },
    ]);
    answer = null;
    await fireEvent.click(zone());
    await new Promise((r) => setTimeout(r, 0));
    expect(fileName()).toBe('chosen.txt');
  });

  it('takes the first file of a host drop that lands on the zone', async () => {
    render(MergeWelcome, { props: {} });
    await vi.waitFor(() => expect(bridge.listenerCount('kestrolin://drag-drop')).toBe(1));
    zone().getBoundingClientRect = () => new DOMRect(100, 200, 300, 120);
    const drop = (paths: string[], x: number, y: number) =>
      bridge.emitFromHost('kestrolin://drag-drop', { paths, position: { x, y } });

    drop(['/w/outside.txt'], 50, 250);
    drop([], 150, 250);
    await fireEvent.drop(zone());
    expect(fileName()).toBeUndefined();

    drop(['/w/first.txt', '/w/second.txt'], 150, 250);
    await vi.waitFor(() => expect(fileName()).toBe('first.txt'));
    expect(await fireEvent.dragOver(zone())).toBe(false);
  });

  it('ends its drop subscription when it goes', async () => {
    const view = render(MergeWelcome, { props: {} });
    await vi.waitFor(() => expect(bridge.listenerCount('kestrolin://drag-drop')).toBe(1));
    view.unmount();
    await vi.waitFor(() => expect(bridge.listenerCount('kestrolin://drag-drop')).toBe(0));
  });
});
