import { describe, expect, it } from 'vitest';
import { type MergeFile, type Resolution, parseConflictMarkers } from '../../model/mergeModel';
import {
  UNRESOLVED_PLACEHOLDER,
  buildPreviewRows,
  parsePreviewWidth,
  previewRowList,
} from './preview';

const text = (...lines: string[]) => lines.map((l) => l + '\n').join('');

/** Context A, a conflict (Mine m, Theirs X and Y), context B, a conflict (one line each). */
const file = parseConflictMarkers(
  text('A', '<<<<<<< ours', 'm', '=======', 'X', 'Y', '>>>>>>> theirs', 'B') +
    text('<<<<<<<', 'p', '=======', 'q', '>>>>>>>'),
  '/w/f.txt',
);

function resolve(f: MergeFile, ...resolutions: Resolution[]): MergeFile {
  let k = 0;
  return {
    ...f,
    sections: f.sections.map((s) =>
      s.type === 'conflict'
        ? { type: 'conflict', conflict: { ...s.conflict, resolution: resolutions[k++] } }
        : s,
    ),
  };
}

/** Each row with its number: its position plus one. */
const shape = (f: MergeFile) =>
  buildPreviewRows(f).map((r, k) => [String(k + 1), r.text, r.isUnresolved, r.conflictIndex]);

describe('buildPreviewRows', () => {
  it('gives each unresolved conflict one placeholder row that takes a number', () => {
    expect(shape(file)).toEqual([
      ['1', 'A', false, null],
      ['2', UNRESOLVED_PLACEHOLDER, true, 0],
      ['3', 'B', false, null],
      ['4', UNRESOLVED_PLACEHOLDER, true, 1],
    ]);
    expect(UNRESOLVED_PLACEHOLDER).toBe('  ⚠  Unresolved conflict');
  });

  it('numbers resolved lines as the saved file would', () => {
    const rows = shape(resolve(file, { type: 'useRight' }, { type: 'custom', text: '' }));
    expect(rows).toEqual([
      ['1', 'A', false, null],
      ['2', 'X', false, 0],
      ['3', 'Y', false, 0],
      ['4', 'B', false, null],
      ['5', '', false, 1],
    ]);
  });

  it('makes again only the rows of the conflict whose resolution changed', () => {
    const list = previewRowList();
    const before = list.update(file.sections);
    const [a, first, ...rest] = file.sections;
    const changed = resolve({ ...file, sections: [first] }, { type: 'useRight' }).sections[0];
    const after = list.update([a, changed, ...rest]);
    expect(after.map((r) => r.text)).toEqual(['A', 'X', 'Y', 'B', UNRESOLVED_PLACEHOLDER]);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after[3]).toBe(before[2]);
    expect(after[4]).toBe(before[3]);
  });

  it('leaves no row for a resolution without lines', () => {
    const empty = parseConflictMarkers(text('A', '<<<<<<<', '=======', 'x', '>>>>>>>', 'B'), 'f');
    expect(shape(resolve(empty, { type: 'useLeft' }))).toEqual([
      ['1', 'A', false, null],
      ['2', 'B', false, null],
    ]);
  });
});

describe('parsePreviewWidth', () => {
  it.each<[string | null, number]>([
    [null, 340],
    ['', 340],
    ['abc', 340],
    ['Infinity', 340],
    ['150', 200],
    ['900', 700],
    ['412.5', 412.5],
    ['450px', 450],
    ['200', 200],
    ['700', 700],
  ])('%j gives %d', (stored, width) => {
    expect(parsePreviewWidth(stored)).toBe(width);
  });
});
