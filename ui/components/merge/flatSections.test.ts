import { describe, expect, it } from 'vitest';
import { type MergeFile, type MergeSection, parseConflictMarkers } from '../../model/mergeModel';
import { FlatSections } from './flatSections';

const text = (...lines: string[]) => lines.map((l) => l + '\n').join('');
const conflict = (...mine: string[]) => text('<<<<<<< a', ...mine, '=======', 't', '>>>>>>> b');

/** Context, then four conflicts with one to four Mine lines, each followed by context. */
const file: MergeFile = parseConflictMarkers(
  text('c0') +
    [1, 2, 3, 4]
      .map((n) => conflict(...Array.from({ length: n }, (_, k) => `m${n}.${k}`)) + text(`c${n}`))
      .join(''),
  '/w/f.txt',
);

// A row per context line, and per conflict its position and then each Mine line: the lengths
// change with what the test puts in a conflict's place.
type Row = string;
const rowsOf = (section: MergeSection, position: number): Row[] =>
  section.type === 'context' ? section.lines : [`#${position}`, ...section.conflict.leftLines];

/** The sections with the conflicts at `positions` holding `lines` Mine lines instead. */
function replace(sections: MergeSection[], positions: number[], lines: number): MergeSection[] {
  let position = -1;
  return sections.map((s) => {
    if (s.type !== 'conflict') return s;
    position++;
    if (!positions.includes(position)) return s;
    const leftLines = Array.from({ length: lines }, (_, k) => `new${position}.${k}`);
    return { type: 'conflict', conflict: { ...s.conflict, leftLines } };
  });
}

describe('FlatSections', () => {
  it.each<[string, number[], number]>([
    ['one record, fewer rows', [1], 0],
    ['one record, more rows', [0], 5],
    ['the first and the last', [0, 3], 2],
    ['every conflict', [0, 1, 2, 3], 1],
  ])('gives the rows of a made-again list when %s are replaced', (_, positions, lines) => {
    // A row's units: its length, so that rows stand for different amounts.
    const units = (row: Row) => row.length;
    const list = new FlatSections(rowsOf, units);
    const before = list.update(file.sections);
    const sections = replace(file.sections, positions, lines);
    const after = list.update(sections);
    const whole = new FlatSections(rowsOf, units);
    expect(after).toEqual(whole.update(sections));
    expect(after).not.toBe(before);
    sections.forEach((_, k) => expect(list.startOf(k)).toBe(whole.startOf(k)));
    sections.forEach((_, k) => expect(list.unitStartOf(k)).toBe(whole.unitStartOf(k)));
    const sums = after.map((_, k) => after.slice(0, k).reduce((n, row) => n + row.length, 0));
    expect(after.map((_, k) => list.unitStartOfRow(k))).toEqual(sums);
    expect(after.map((_, k) => list.at(k))).toEqual(after);
    // Replaced again, from that state.
    const again = replace(sections, [2], 3);
    expect(list.update(again)).toEqual(new FlatSections(rowsOf).update(again));
  });

  it('keeps its array while nothing changed, and makes a list of other length whole', () => {
    const list = new FlatSections(rowsOf);
    const rows = list.update(file.sections);
    expect(list.update([...file.sections])).toBe(rows);
    const fewer = file.sections.slice(0, 3);
    expect(list.update(fewer)).toEqual(['c0', '#0', 'm1.0', 'c1']);
  });
});
