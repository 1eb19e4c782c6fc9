import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FILE_DROP_EVENT, type FileDrop } from '../bridge/drop';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import { browseForFile, listenForDrops } from './dropZone';

let bridge: BridgeDouble;
beforeEach(() => (bridge = installBridgeDouble()));
afterEach(() => bridge.uninstall());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const drop: FileDrop = { paths: ['/w/a.txt'], position: { x: 1, y: 2 } };

describe('browseForFile', () => {
  it.each([
    ['a chosen file', () => '/w/chosen.txt', ['/w/chosen.txt']],
    ['a cancelled dialog', () => null, []],
    ['a failed dialog', () => Promise.reject('no dialog'), []],
  ])('on %s', async (_, answer, taken) => {
    bridge.handle('plugin:dialog|open', answer);
    const take = vi.fn();
    await browseForFile(take);
    expect(take.mock.calls.map(([path]) => path)).toEqual(taken);
  });
});

describe('listenForDrops', () => {
  it('reports drops until stopped', async () => {
    const handler = vi.fn();
    const stop = listenForDrops(handler);
    await vi.waitFor(() => expect(bridge.listenerCount(FILE_DROP_EVENT)).toBe(1));
    await flush();
    bridge.emitFromHost(FILE_DROP_EVENT, drop);
    expect(handler.mock.calls).toEqual([[drop]]);
    stop();
    bridge.emitFromHost(FILE_DROP_EVENT, drop);
    expect(handler).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(bridge.listenerCount(FILE_DROP_EVENT)).toBe(0));
  });

  it('stopped before the host answers, leaves no subscription behind', async () => {
    let answer!: () => void;
    bridge.handle('plugin:event|listen', () => new Promise<number>((r) => (answer = () => r(7))));
    const stop = listenForDrops(vi.fn());
    stop();
    answer();
    await flush();
    expect(bridge.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: FILE_DROP_EVENT, eventId: 7 },
    ]);
  });

  it('without a channel reports nothing and does not throw', async () => {
    bridge.handle('plugin:event|listen', () => Promise.reject('no channel'));
    const stop = listenForDrops(vi.fn());
    await flush();
    expect(() => stop()).not.toThrow();
  });
});
