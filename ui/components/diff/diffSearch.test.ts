import { describe, expect, it } from 'vitest';
import type { DiffLine, PairedRow } from '../../model/diffModel';
import { diffShortcut, findMatches, markMatches } from './diffSearch';

const line = (type: DiffLine['type'], content: string): DiffLine => ({
  id: `l-${content}`,
  type,
  content,
  lineNumberLeft: null,
  lineNumberRight: null,
});
const same = (id: string, l: DiffLine): PairedRow => ({ id, leftLine: l, rightLine: l });
const change = (id: string, l: DiffLine | null, r: DiffLine | null): PairedRow => ({
  id,
  leftLine: l,
  rightLine: r,
});

const rows: PairedRow[] = [
  same('1', line('contextSeparator', '@@ -1,4 +1,4 @@ fn main')),
  same('2', line('unchanged', 'let main = 1;')),
  change('3', line('removed', 'Foo foo'), line('added', 'bar')),
  change('4', null, line('added', 'FOO and more')),
  change('5', line('removed', 'x'), null),
  same('6', line('unchanged', 'no-blank')),
  same('7', line('unchanged', 'ΟΔΟΣ')),
];

describe('findMatches', () => {
  it.each([
    ['', []],
    ['main', ['1', '2']],
    ['foo', ['3', '4']],
    ['FOO', ['3', '4']],
    ['bar', ['3']],
    [' ', ['1', '2', '3', '4']],
    ['nothing', []],
    ['x', ['5']],
    // Each letter is lowered on its own: a capital sigma is a small sigma even at a word's end.
    ['Σ', ['7']],
    ['σ', ['7']],
    ['οδοσ', ['7']],
    ['ς', []],
  ])('%j matches rows %j', (query, ids) => {
    expect(findMatches(rows, query)).toEqual(ids);
  });
});

describe('markMatches', () => {
  const marked = (text: string, query: string) =>
    markMatches(text, query)
      .map((p) => (p.mark ? `[${p.text}]` : p.text))
      .join('');
  it.each([
    ['aaa', 'aa', '[aa]a'],
    ['ab Ab AB', 'AB', '[ab] [Ab] [AB]'],
    ['a & example', 'amp', 'a & ex[amp]le'],
    ['a & example', '&', 'a [&] example'],
    ['<b>x</b>', '<b>', '[<b>]x</b>'],
    ['none here', 'zz', 'none here'],
    ['', 'a', ''],
    // Lower-casing lengthens a dotted capital I; the marks still fall on the line's own letters.
    ['İstanbul ist', 'ist', 'İstanbul [ist]'],
    ['İab', 'ab', 'İ[ab]'],
    ['İİ x', 'i\u0307', '[İ][İ] x'],
    ['ΟΔΟΣ οδος', 'σ', 'ΟΔΟ[Σ] οδος'],
  ])('%j with %j reads %j', (text, query, expected) => {
    expect(marked(text, query)).toBe(expected);
  });

  it('keeps the whole text in order', () => {
    const pieces = markMatches('one two one', 'one');
    expect(pieces.map((p) => p.text).join('')).toBe('one two one');
    expect(pieces.filter((p) => p.mark)).toHaveLength(2);
  });
});

describe('diffShortcut', () => {
  const key = (
    k: string,
    mods: Partial<Record<'metaKey' | 'ctrlKey' | 'shiftKey', boolean>> = {},
  ) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    [key('f', { metaKey: true }), false, 'openSearch'],
    [key('f', { ctrlKey: true }), true, 'openSearch'],
    [key('f'), false, null],
    [key('Escape'), true, 'closeSearch'],
    [key('Escape'), false, null],
    [key('Escape', { ctrlKey: true }), true, 'closeSearch'],
    [key('G', { metaKey: true, shiftKey: true }), false, 'previousMatch'],
    [key('g', { ctrlKey: true, shiftKey: true }), false, 'previousMatch'],
    [key('g', { metaKey: true }), false, 'nextMatch'],
    [key('G', { metaKey: true }), false, null],
    [key('g'), false, null],
    [key('ArrowDown', { ctrlKey: true }), false, 'nextHunk'],
    [key('ArrowUp', { metaKey: true }), false, 'previousHunk'],
    [key('ArrowDown'), false, null],
    [key('F', { metaKey: true }), false, null],
  ])('%j (search open: %s) → %s', (event, open, expected) => {
    expect(diffShortcut(event, open)).toBe(expected);
  });
});
