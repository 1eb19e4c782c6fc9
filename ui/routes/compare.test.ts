import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import type { InvokeOptions } from '../bridge/core';
import { parseUnifiedDiff, type DiffResult } from '../model/diffModel';
import { comparePair } from './compare';

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => bridge.uninstall());

const TEXT = 'diff --git a/l b/r\n@@ -1,2 +1,2 @@\n-a\n+b\n c\n@@ -9 +9 @@\n-y\n+z\n';
const ARGS = { leftPath: '/l', rightPath: '/r', ignoreWhitespace: false };
const rows = (r: DiffResult | null) =>
  Array.from({ length: r?.rows.length ?? 0 }, (_, i) => [
    r?.rows.contentOf(i, 'left'),
    r?.rows.contentOf(i, 'right'),
  ]);

describe('comparePair', () => {
  it.each([
    ['whole', [] as string[]],
    [
      'in pieces',
      ['diff --git a/l b/r\n@@ -1,2 +1', ',2 @@\n-a\n+b\n c\n@', '@ -9 +9 @@\n-y\n+z\n'],
    ],
  ])('parses git’s text when it comes %s', async (_, pieces) => {
    bridge.handle('run_git_diff', async (_args, options) => {
      for (const piece of pieces) await (options as InvokeOptions).onPiece?.(piece);
      return pieces.length > 0 ? null : TEXT;
    });
    const result = await comparePair(ARGS);
    expect(rows(result)).toEqual(rows(parseUnifiedDiff(TEXT, '/l', '/r')));
    expect(result?.hunks.length).toBe(2);
  });

  it('stops parsing once the comparison is no longer wanted, and gives none', async () => {
    let wanted = true;
    bridge.handle('run_git_diff', async (_args, options) => {
      await (options as InvokeOptions).onPiece?.(TEXT.slice(0, 20));
      wanted = false;
      await (options as InvokeOptions).onPiece?.(TEXT.slice(20));
      return null;
    });
    expect(await comparePair(ARGS, () => wanted)).toBeNull();
  });

  it('takes the launch pair’s text the host gave the page once, only for that comparison', async () => {
    bridge.handle('run_git_diff', () => '');
    try {
      window.__KESTROLIN_LAUNCH_DIFF__ = Object.freeze({ ...ARGS, text: TEXT });
      for (const other of [
        { ...ARGS, ignoreWhitespace: true },
        { ...ARGS, rightPath: '/other' },
        { ...ARGS, keepBytes: true },
      ]) {
        expect((await comparePair(other))?.rows.length).toBe(0);
      }
      expect(bridge.calls).toHaveLength(3);
      expect(rows(await comparePair(ARGS))).toEqual(rows(parseUnifiedDiff(TEXT, '/l', '/r')));
      expect(bridge.calls).toHaveLength(3);
      expect((await comparePair(ARGS))?.rows.length).toBe(0); // git runs anew
      expect(bridge.calls).toHaveLength(4);
    } finally {
      delete window.__KESTROLIN_LAUNCH_DIFF__;
    }
  });

  it('rejects as the call does', async () => {
    bridge.handle('run_git_diff', () => Promise.reject('git failed'));
    await expect(comparePair(ARGS)).rejects.toBe('git failed');
  });
});
