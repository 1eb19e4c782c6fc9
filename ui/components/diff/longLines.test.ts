import { describe, expect, it } from 'vitest';
import { LONG_LINE, SHOWN_MAX, drawnStretch, hiddenNote, textColumns } from './longLines';

describe('textColumns', () => {
  it.each([
    ['plain text', 'let x = 1;', 10],
    ['a tab runs to the next multiple of eight', 'ab\tc', 9],
    ['wide characters take two', '漢字ok', 6],
    ['a combining mark takes none', 'e\u0301', 1],
    ['an emoji takes two', 'a😀', 3],
  ])('%s', (_, line, columns) => {
    expect(textColumns(line)).toBe(columns);
  });

  it('counts no further than the most a line shows', () => {
    expect(textColumns('x'.repeat(SHOWN_MAX + 10))).toBe(SHOWN_MAX);
  });
});

describe('drawnStretch', () => {
  const view = (left: number, width = 1000, columnWidth = 10) => ({ left, width, columnWidth });
  const key = () => ({});

  it('draws a line up to the long-line limit whole, wherever the view is', () => {
    const line = 'x'.repeat(LONG_LINE);
    expect(drawnStretch(line, key(), view(50_000))).toEqual({
      from: 0,
      to: LONG_LINE,
      column: 0,
      hidden: 0,
    });
  });

  it('draws the first part of a longer line when the list does not scroll sideways', () => {
    const line = 'x'.repeat(3 * LONG_LINE);
    expect(drawnStretch(line, key(), null)).toEqual({
      from: 0,
      to: LONG_LINE,
      column: 0,
      hidden: 2 * LONG_LINE,
    });
  });

  it('draws the stretch around the view, in whole chunks, set in by its columns', () => {
    const line = 'x'.repeat(200_000);
    const at = (left: number) => drawnStretch(line, key(), view(left));
    expect(at(0)).toMatchObject({ from: 0, column: 0, hidden: 0 });
    // 1,000 px are 100 columns: the view from column 50,000 lies inside the drawn stretch, with
    // at least a chunk on either side.
    const middle = at(500_000);
    expect(middle.from).toBeLessThanOrEqual(50_000 - 1024);
    expect(middle.to).toBeGreaterThanOrEqual(50_100 + 1024);
    expect(middle.to - middle.from).toBeLessThan(5 * 1024);
    expect(middle.column).toBe(middle.from);
    // A small scroll stays in the same chunks.
    expect(at(500_100)).toEqual(middle);
  });

  it('sets a stretch in by the columns of what comes before it, tabs and wide characters too', () => {
    const line = '\t漢'.repeat(20_000);
    const stretch = drawnStretch(line, key(), view(300_000));
    // Each pair takes ten columns: a tab to eight, then the wide character.
    expect(stretch.column).toBe(textColumns(line.slice(0, stretch.from)));
    expect(stretch.column).toBeGreaterThan(20_000);
    expect(stretch.column).toBeLessThanOrEqual(30_000);
  });

  it('never cuts a surrogate pair', () => {
    const line = '😀'.repeat(40_000);
    const stretch = drawnStretch(line, key(), view(100_000));
    expect(stretch.from % 2).toBe(0);
    expect(stretch.to % 2).toBe(0);
  });

  it('tells how much of a line beyond the most shown no scrolling reaches', () => {
    const line = 'x'.repeat(SHOWN_MAX + 5);
    const end = drawnStretch(line, key(), view(SHOWN_MAX * 10 - 500));
    expect(end.to).toBe(SHOWN_MAX);
    expect(end.hidden).toBe(5);
    expect(hiddenNote(12_345)).toContain('too long to show (12,345 more characters)');
  });
});
