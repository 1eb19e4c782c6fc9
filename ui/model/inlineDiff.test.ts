import { describe, expect, it } from 'vitest';
import {
  type InlineSegment,
  computeInlineDiff,
  lcsBacktrack,
  lcsTable,
  segmentRuns,
} from './inlineDiff';

const cps = (s: string) => Array.from(s, (ch) => ch.codePointAt(0)!);
/** Segments as texts, a changed one marked with a trailing "*". */
const show = (segments: InlineSegment[]) => segments.map((s) => s.text + (s.changed ? '*' : ''));

function diff(removed: string, added: string) {
  const result = computeInlineDiff(removed, added);
  return result && [show(result.removedSegments), show(result.addedSegments)];
}

/** The comparison built from the exported steps alone, with a fresh table. */
function reference(removed: string, added: string) {
  const a = cps(removed);
  const b = cps(added);
  const { aChanged, bChanged } = lcsBacktrack(a, b, lcsTable(a, b));
  const g = Math.max(a.length, b.length);
  const c = aChanged.size + bChanged.size;
  if (g === 0 || c / (2 * g) >= 0.75) return null;
  return [show(segmentRuns(a, aChanged)), show(segmentRuns(b, bChanged))];
}

describe('computeInlineDiff', () => {
  it.each([
    ['abc', 'abd', ['ab', 'c*'], ['ab', 'd*']],
    ['return x;', 'return y;', ['return ', 'x*', ';'], ['return ', 'y*', ';']],
    ['colour', 'color', ['colo', 'u*', 'r'], ['color']],
    ['ab', 'ba', ['a*', 'b'], ['b', 'a*']],
    ['aaa', 'aa', ['a*', 'aa'], ['aa']],
    ['abab', 'baba', ['a*', 'bab'], ['bab', 'a*']],
    ['abcd', 'abyz', ['ab', 'cd*'], ['ab', 'yz*']],
    ['', 'abc', [], ['abc*']],
    ['b', 'b', ['b'], ['b']],
    ['same line', 'same line', ['same line'], ['same line']],
    ['x = 1;\r', 'x = 1;', ['x = 1;', '\r*'], ['x = 1;']],
    ['a😀b', 'a😁b', ['a', '😀*', 'b'], ['a', '😁*', 'b']],
    // U+1F600 and U+1F640 share their high surrogate; the pair is still one element.
    ['x😀', 'x🙀', ['x', '😀*'], ['x', '🙀*']],
    ['a\ud800b', 'a\udc00b', ['a', '\ud800*', 'b'], ['a', '\udc00*', 'b']],
  ])('compares %j with %j', (removed, added, removedSegments, addedSegments) => {
    expect(diff(removed, added)).toEqual([removedSegments, addedSegments]);
  });

  it.each([
    ['the threshold itself (c = 6, g = 4)', 'abcd', 'axyz'],
    ['wholly different lines', 'abcd', 'wxyz'],
    ['two empty lines', '', ''],
    ['a removed line of 501 units', 'a'.repeat(501), 'a'.repeat(500)],
    ['an added line of 501 units', 'b', 'b'.repeat(500) + 'c'],
    ['two equal lines of 501 units', 'q'.repeat(501), 'q'.repeat(501)],
    ['300 astral characters (600 units)', '😀'.repeat(300), '😀'.repeat(299) + 'x'],
    ['an odd astral line of 251 characters (502 units)', '😀'.repeat(251), '😀'.repeat(250)],
  ])('gives null for %s', (_, removed, added) => {
    expect(computeInlineDiff(removed, added)).toBeNull();
  });

  it.each([
    ['500 ASCII units', 'a'.repeat(499) + 'b', 'a'.repeat(499) + 'c'],
    ['250 astral characters (500 units)', '😀'.repeat(249) + '😁', '😀'.repeat(250)],
  ])('compares lines of %s', (_, removed, added) => {
    const result = computeInlineDiff(removed, added)!;
    expect(result).not.toBeNull();
    expect(result.removedSegments.at(-1)).toEqual({
      text: removed.slice(-2).replace(/^a/, ''),
      changed: true,
    });
  });

  it('highlights a pair just below the threshold (c = 5, g = 4)', () => {
    expect(diff('abcd', 'axy')).toEqual([
      ['a', 'bcd*'],
      ['a', 'xy*'],
    ]);
  });

  it('agrees with the plain algorithm on many pairs, keeping its segment invariants', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const alphabet = ['a', 'b', 'c', '😀', ' '];
    const word = (max: number) =>
      Array.from(
        { length: Math.floor(random() * max) },
        () => alphabet[Math.floor(random() * alphabet.length)],
      ).join('');
    for (let k = 0; k < 600; k++) {
      // Shared ends and varying sizes exercise the suffix skip and the reused table.
      const tail = word(4);
      const removed = word(k % 3 === 0 ? 60 : 12) + tail;
      const added = word(12) + tail;
      expect(diff(removed, added), `${removed} / ${added}`).toEqual(reference(removed, added));

      const result = computeInlineDiff(removed, added);
      if (!result) continue;
      for (const [segments, text] of [
        [result.removedSegments, removed],
        [result.addedSegments, added],
      ] as const) {
        expect(segments.map((s) => s.text).join('')).toBe(text);
        expect(
          segments.every(
            (s, i) => s.text !== '' && (i === 0 || s.changed !== segments[i - 1].changed),
          ),
        ).toBe(true);
      }
      const common = (segments: InlineSegment[]) =>
        segments
          .filter((s) => !s.changed)
          .map((s) => s.text)
          .join('');
      expect(common(result.removedSegments)).toBe(common(result.addedSegments));
    }
  });
});

describe('lcsTable and lcsBacktrack', () => {
  it('fills the table of common-subsequence lengths', () => {
    const { rows, cols, cells } = lcsTable(cps('abc'), cps('ac'));
    expect([rows, cols]).toEqual([4, 3]);
    expect(Array.from(cells)).toEqual([0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 2]);
  });

  it.each([
    ['aaa', 'aa', [0], []],
    ['ab', 'ba', [0], [1]],
    ['', 'xy', [], [0, 1]],
    ['xy', '', [0, 1], []],
  ])('marks the changed positions of %j against %j', (removed, added, aChanged, bChanged) => {
    const a = cps(removed);
    const b = cps(added);
    const changes = lcsBacktrack(a, b, lcsTable(a, b));
    expect([[...changes.aChanged].sort(), [...changes.bChanged].sort()]).toEqual([
      aChanged,
      bChanged,
    ]);
  });
});

describe('segmentRuns', () => {
  it.each([
    ['', [], []],
    ['abcde', [], ['abcde']],
    ['abcde', [0, 1, 4], ['ab*', 'cd', 'e*']],
    ['a😀b', [1], ['a', '😀*', 'b']],
  ])('cuts %j with changed positions %j', (text, changed, expected) => {
    expect(show(segmentRuns(cps(text), new Set(changed)))).toEqual(expected);
  });
});
