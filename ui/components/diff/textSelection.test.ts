import { describe, expect, it } from 'vitest';
import {
  lineAt,
  moveFocus,
  selectAll,
  selectedText,
  wordAt,
  type FocusMove,
  type TextSelection,
} from './textSelection';

// Two columns; the left has no text in item 2 (a placeholder), item 4 has text in neither (a
// hunk header).
interface Item {
  left: string | null;
  right: string | null;
}
const items: Item[] = [
  { left: 'alpha', right: 'ALPHA' },
  { left: 'beta', right: 'BETA' },
  { left: null, right: 'added' },
  { left: 'gamma', right: 'GAMMA' },
  { left: null, right: null },
  { left: 'delta', right: 'DELTA' },
];
const text = (item: Item, column: string) => (column === 'left' ? item.left : item.right);
const sel = (column: string, a: [number, number], f: [number, number]): TextSelection => ({
  column,
  anchor: { index: a[0], offset: a[1] },
  focus: { index: f[0], offset: f[1] },
});

describe('selectedText', () => {
  it.each([
    ['within one line', sel('left', [0, 1], [0, 4]), 'lph'],
    ['backwards, the same text', sel('left', [0, 4], [0, 1]), 'lph'],
    ['over lines, skipping a side without text', sel('left', [1, 2], [3, 3]), 'ta\ngam'],
    ['the other side of the same rows', sel('right', [1, 2], [3, 3]), 'TA\nadded\nGAM'],
    ['past the end of a line: its line feed', sel('left', [0, 0], [1, 0]), 'alpha\n'],
    ['across a row with text in no column', sel('right', [3, 0], [5, 5]), 'GAMMA\nDELTA'],
    ['a caret copies nothing', sel('left', [3, 2], [3, 2]), ''],
  ])('%s', (_, selection, expected) => {
    expect(selectedText(items, text, selection)).toBe(expected);
  });

  it('all of a column is its lines, each with its line feed', () => {
    expect(selectedText(items, text, selectAll(items.length, 'left'))).toBe(
      'alpha\nbeta\ngamma\ndelta\n',
    );
    expect(selectedText(items, text, selectAll(items.length, 'right'))).toBe(
      'ALPHA\nBETA\nadded\nGAMMA\nDELTA\n',
    );
  });
});

describe('wordAt', () => {
  it.each([
    ['foo_bar(baz)', 2, [0, 7]],
    ['foo_bar(baz)', 7, [7, 8]],
    ['a   b', 2, [1, 4]],
    ['ΟΔΟΣ end', 8, [5, 8]],
    ['', 0, [0, 0]],
  ] as const)('%j at %i', (line, offset, expected) => {
    expect(wordAt(line, offset)).toEqual(expected);
  });
});

describe('moveFocus', () => {
  const move = (selection: TextSelection, how: FocusMove, page = 2) =>
    moveFocus(items, text, selection, how, page);

  it.each<[string, TextSelection, FocusMove, [number, number]]>([
    ['right within a line', sel('left', [0, 0], [0, 1]), 'right', [0, 2]],
    ['right from a line end to the next text', sel('left', [1, 0], [1, 4]), 'right', [3, 0]],
    ['left from a line start to the previous end', sel('left', [3, 2], [3, 0]), 'left', [1, 4]],
    ['down skips a side without text, offset kept', sel('left', [0, 0], [1, 3]), 'down', [3, 3]],
    ['up clamps the offset to the line', sel('right', [0, 0], [3, 5]), 'up', [2, 5]],
    ['down on the last text stays', sel('left', [0, 0], [5, 2]), 'down', [5, 2]],
    ['a page down lands on text', sel('left', [0, 0], [0, 1]), 'pageDown', [3, 1]],
    ['line end', sel('left', [1, 0], [1, 1]), 'lineEnd', [1, 4]],
    ['the very end', sel('right', [0, 0], [0, 0]), 'end', [5, 5]],
    ['the very start', sel('left', [3, 0], [3, 2]), 'start', [0, 0]],
    ['left from the end of everything', selectAll(items.length, 'left'), 'left', [5, 5]],
  ])('%s', (_, selection, how, [index, offset]) => {
    expect(move(selection, how)).toEqual({ index, offset });
  });

  it.each<[string, [number, number], FocusMove, [number, number]]>([
    ['down within an item', [0, 2], 'down', [0, 6]],
    ['down from its last line to the next item', [0, 10], 'down', [1, 1]],
    ['up within an item, the offset clamped to the line', [0, 11], 'up', [0, 7]],
    ['up from its first line to the last line of the one before', [1, 1], 'up', [0, 9]],
    ['up from a first line', [0, 1], 'up', [0, 1]],
    ['line start within an item', [0, 6], 'lineStart', [0, 4]],
    ['line end within an item', [0, 5], 'lineEnd', [0, 7]],
  ])('lines within an item: %s', (_, [index, offset], how, expected) => {
    // "one\ntwo\nthree" then "x\ny": line starts 0, 4 and 8; 0 and 2.
    const runs: Item[] = [
      { left: 'one\ntwo\nthree', right: null },
      { left: 'x\ny', right: null },
    ];
    const selection = sel('left', [index, offset], [index, offset]);
    expect(moveFocus(runs, text, selection, how, 1)).toEqual({
      index: expected[0],
      offset: expected[1],
    });
  });

  it('lineAt gives the line around an offset, without its line feed', () => {
    expect([0, 3, 4, 6, 8, 13].map((k) => lineAt('one\ntwo\nthree', k))).toEqual([
      [0, 3],
      [0, 3],
      [4, 7],
      [4, 7],
      [8, 13],
      [8, 13],
    ]);
    expect(lineAt('', 0)).toEqual([0, 0]);
  });

  it('steps over a surrogate pair as one character', () => {
    const emoji: Item[] = [{ left: 'a😀b', right: null }];
    const at = (offset: number) => sel('left', [0, 0], [0, offset]);
    expect(moveFocus(emoji, text, at(1), 'right', 1)).toEqual({ index: 0, offset: 3 });
    expect(moveFocus(emoji, text, at(3), 'left', 1)).toEqual({ index: 0, offset: 1 });
  });
});
