import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import { startLaunch, takeLaunch } from './launchStart';

const PROGRAM = '/usr/bin/kestrolin';
let bridge: BridgeDouble;

beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => {
  takeLaunch();
  bridge.uninstall();
});

describe('startLaunch', () => {
  it('asks for git text of a launch pair once, whitespace compared, and hands its parse over once', async () => {
    bridge.handle('get_launch_args', () => [
      PROGRAM,
      '--local',
      '/a/l.txt',
      '--remote',
      '/b/r.txt',
    ]);
    bridge.handle('run_git_diff', () => '@@ -1 +1 @@\n-a\n+b\n');
    await startLaunch();
    expect(bridge.callsOf('run_git_diff').map((c) => c.args)).toEqual([
      { leftPath: '/a/l.txt', rightPath: '/b/r.txt', ignoreWhitespace: false },
    ]);
    const early = await takeLaunch();
    expect(early?.request).toEqual({ kind: 'diff', leftPath: '/a/l.txt', rightPath: '/b/r.txt' });
    const diff = await early?.diff;
    expect([diff?.removedCount, diff?.addedCount, diff?.rows.length]).toEqual([1, 1, 2]);
    expect(takeLaunch()).toBeNull();
  });

  it.each([
    ['a merge', [PROGRAM, '--local', 'L', '--remote', 'R', '--merged', 'M'], 'merge'],
    ['no pair', [PROGRAM], 'none'],
  ])('asks git nothing for %s', async (_, args, kind) => {
    bridge.handle('get_launch_args', () => args);
    bridge.handle('plugin:fs|read_text_file', () => new Uint8Array([1]).buffer);
    await startLaunch();
    const early = await takeLaunch();
    expect(early?.request.kind).toBe(kind);
    expect(early?.diff).toBeNull();
    expect(bridge.callsOf('run_git_diff')).toEqual([]);
  });

  it.each<[string, () => unknown, (merged: Promise<Uint8Array>) => Promise<void>]>([
    [
      'the bytes',
      () => Uint8Array.from([104, 105]).buffer,
      async (merged) => expect([...(await merged)]).toEqual([104, 105]),
    ],
    [
      'a failed read',
      () => Promise.reject('forbidden path: /w/M'),
      (merged) => expect(merged).rejects.toBe('forbidden path: /w/M'),
    ],
  ])('reads a merge launch’s file once and hands %s to the taker', async (_, answer, check) => {
    const merge = [PROGRAM, '--local', 'L', '--remote', 'R', '--merged', '/w/M'];
    bridge.handle('get_launch_args', () => merge);
    bridge.handle('plugin:fs|read_text_file', answer);
    await startLaunch();
    expect(bridge.callsOf('plugin:fs|read_text_file').map((c) => c.args)).toEqual([
      { path: '/w/M' },
    ]);
    await check((await takeLaunch())!.merged!);
  });

  it('resolves when the arguments cannot be read, and the taker sees the failure', async () => {
    bridge.handle('get_launch_args', () => Promise.reject('no arguments'));
    await expect(startLaunch()).resolves.toBeUndefined();
    await expect(takeLaunch()).rejects.toBe('no arguments');
  });

  it('keeps a failed comparison for its taker', async () => {
    bridge.handle('get_launch_args', () => [PROGRAM, '--local', 'L', '--remote', 'R']);
    bridge.handle('run_git_diff', () => Promise.reject('git failed'));
    await startLaunch();
    await expect((await takeLaunch())?.diff).rejects.toBe('git failed');
  });
});
