import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FILE_DROP_EVENT } from '../../bridge/drop';
import { type BridgeDouble, installBridgeDouble } from '../../bridge/testing';
import type { RecentPair } from '../../model/recentPairs';
import DiffWelcome from './DiffWelcome.svelte';

let bridge: BridgeDouble;
beforeEach(() => (bridge = installBridgeDouble()));
afterEach(() => {
  cleanup();
  bridge.uninstall();
});

const pair = (n: number): RecentPair => ({
  leftPath: `/work/left${n}.js`,
  rightPath: `/home/u/right${n}.js`,
  date: '2024-01-01T00:00:00.000Z',
  id: `left${n}|right${n}`,
});
const zone = (side: 'Original' | 'Modified') =>
  screen.getByRole('button', { name: `${side} file` });
const hint = (side: 'Original' | 'Modified') => zone(side).querySelector('.dz-hint')?.textContent;
const compareButton = () => document.querySelector<HTMLButtonElement>('.compare-btn')!;

describe('DiffWelcome', () => {
  it('without recent pairs has no recent block; of seven it lists the first five by base name', () => {
    const view = render(DiffWelcome);
    expect(document.querySelector('.recents')).toBeNull();
    view.unmount();
    render(DiffWelcome, { props: { recentFiles: [1, 2, 3, 4, 5, 6, 7].map(pair) } });
    const rows = [...document.querySelectorAll('.recent-row')];
    expect(rows.map((r) => r.querySelector('.left-name')?.textContent)).toEqual([
      'left1.js',
      'left2.js',
      'left3.js',
      'left4.js',
      'left5.js',
    ]);
    expect(rows[0].querySelector('.right-name')?.textContent).toBe('right1.js');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Recent');
    expect(document.querySelector('[title]')).toBeNull();
  });

  it.each([
    [{}, true, 'Compare Files →'],
    [{ leftPath: '/a' }, true, 'Compare Files →'],
    [{ leftPath: '/a', rightPath: '' }, true, 'Compare Files →'],
    [{ leftPath: '/a', rightPath: '/b' }, false, 'Compare Files →'],
    [{ leftPath: '/a', rightPath: '/b', loading: true }, true, 'Comparing…'],
  ])('with %j the Compare button is disabled: %s, reading %j', (props, disabled, label) => {
    render(DiffWelcome, { props });
    expect(compareButton().disabled).toBe(disabled);
    expect(compareButton().textContent?.trim()).toBe(label);
  });

  it('shows a held file by its base name, in the has-file look, and the empty zone its hint', () => {
    render(DiffWelcome, { props: { leftPath: '/work/src\\old/app\\v2.js' } });
    expect(hint('Original')).toBe('app\\v2.js');
    expect(zone('Original').classList.contains('has-file')).toBe(true);
    expect(hint('Modified')).toBe('Drop file here or click to browse');
    expect(zone('Modified').classList.contains('has-file')).toBe(false);
  });

  it('reports Compare and a recent entry, also while a comparison runs', async () => {
    const onCompare = vi.fn();
    const onOpenRecent = vi.fn();
    const view = render(DiffWelcome, {
      props: { leftPath: '/a', rightPath: '/b', recentFiles: [pair(1)], onCompare, onOpenRecent },
    });
    await fireEvent.click(compareButton());
    expect(onCompare).toHaveBeenCalledOnce();
    await view.rerender({ loading: true });
    await fireEvent.click(document.querySelector('.recent-row')!);
    expect(onOpenRecent).toHaveBeenCalledWith(pair(1));
  });

  it('shows the error text unchanged, and nothing for an empty one', async () => {
    const view = render(DiffWelcome, { props: { error: '' } });
    expect(document.querySelector('.error')).toBeNull();
    await view.rerender({ error: 'fatal: <bad> & worse' });
    expect(document.querySelector('.error')?.textContent).toBe('fatal: <bad> & worse');
  });

  it('a zone takes the dialog answer for itself; a cancel or a failing dialog keeps its file', async () => {
    const answers: unknown[] = ['/x/one.txt', null, new Error('dialog failed'), '/x/two.txt'];
    bridge.handle('plugin:dialog|open', () => {
      const next = answers.shift();
      if (next instanceof Error) throw next.message;
      return next;
    });
    render(DiffWelcome);
    await fireEvent.click(zone('Original'));
    await waitFor(() => expect(hint('Original')).toBe('one.txt'));
    await fireEvent.click(zone('Original'));
    await fireEvent.click(zone('Original'));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|open')).toHaveLength(3));
    expect(hint('Original')).toBe('one.txt');
    await fireEvent.click(zone('Modified'));
    await waitFor(() => expect(hint('Modified')).toBe('two.txt'));
    expect(hint('Original')).toBe('one.txt');
    expect(bridge.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { multiple: false, directory: false },
    });
  });

  it('a drop gives its first file to the zone it lands on, and to no other', async () => {
    render(DiffWelcome);
    const box = (left: number) => ({ left, right: left + 100, top: 0, bottom: 100 }) as DOMRect;
    zone('Original').getBoundingClientRect = () => box(0);
    zone('Modified').getBoundingClientRect = () => box(200);
    await waitFor(() => expect(bridge.listenerCount(FILE_DROP_EVENT)).toBe(1));
    const drop = (paths: string[], x: number) =>
      bridge.emitFromHost(FILE_DROP_EVENT, { paths, position: { x, y: 50 } });

    drop(['/d/first.txt', '/d/second.txt'], 50);
    await waitFor(() => expect(hint('Original')).toBe('first.txt'));
    expect(hint('Modified')).toBe('Drop file here or click to browse');
    drop(['/d/elsewhere.txt'], 150);
    drop([], 250);
    drop(['/d/right.txt'], 250);
    await waitFor(() => expect(hint('Modified')).toBe('right.txt'));
    expect(hint('Original')).toBe('first.txt');
  });

  it("cancels the web view's own handling of a drag over and a drop on a zone", () => {
    render(DiffWelcome);
    for (const type of ['dragover', 'drop']) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      zone('Modified').dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
  });

  it('draws its 72-pixel icon from a picture of at most twice that, not the full artwork', () => {
    render(DiffWelcome);
    const src = screen.getByAltText('Kestrolin').getAttribute('src')!;
    const here = dirname(fileURLToPath(import.meta.url));
    const png = readFileSync(join(here, '../../static', src));
    expect(png.toString('latin1', 12, 16)).toBe('IHDR');
    expect(Math.max(png.readUInt32BE(16), png.readUInt32BE(20))).toBeLessThanOrEqual(2 * 72);
  });

  it('stops following drops when it is removed', async () => {
    const view = render(DiffWelcome);
    await waitFor(() => expect(bridge.listenerCount(FILE_DROP_EVENT)).toBe(1));
    view.unmount();
    expect(bridge.listenerCount(FILE_DROP_EVENT)).toBe(0);
  });
});
