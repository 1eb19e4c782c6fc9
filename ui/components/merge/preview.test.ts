import { describe, expect, it } from 'vitest';
import { type MergeFile, type Resolution, parseConflictMarkers } from '../../model/mergeModel';
import { LINES_PER_ITEM } from './flatSections';
import { UNRESOLVED_PLACEHOLDER, parsePreviewWidth, previewRunList } from './preview';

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

/** Each row of the preview with its running number, as the runs draw them. */
function shape(f: MergeFile) {
  const list = previewRunList();
  return list
    .update(f.sections)
    .flatMap((run, index) =>
      run.lines.map((line, k) => [
        String(list.unitStartOfRow(index) + 1 + k),
        line,
        run.isUnresolved,
        run.conflictIndex,
      ]),
    );
}

describe('the preview rows', () => {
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

  it('makes again only the runs of the conflict whose resolution changed', () => {
    const list = previewRunList();
    const before = list.update(file.sections);
    const [a, first, ...rest] = file.sections;
    const changed = resolve({ ...file, sections: [first] }, { type: 'useRight' }).sections[0];
    const after = list.update([a, changed, ...rest]);
    expect(after.map((r) => r.lines)).toEqual([['A'], ['X', 'Y'], ['B'], [UNRESOLVED_PLACEHOLDER]]);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after.slice(2)).toEqual(before.slice(2));
    after.slice(2).forEach((run, k) => expect(run).toBe(before[k + 2]));
  });

  it('draws long sections in runs and numbers every row across them', () => {
    const long = Array.from({ length: 2 * LINES_PER_ITEM + 3 }, (_, k) => `c${k + 1}`);
    const f = parseConflictMarkers(
      text(...long, '<<<<<<<', 'm', '=======', 't', '>>>>>>>', 'z'),
      'f',
    );
    const runs = previewRunList().update(f.sections);
    expect(runs.map((r) => r.lines.length)).toEqual([LINES_PER_ITEM, LINES_PER_ITEM, 3, 1, 1]);
    const rows = shape(resolve(f, { type: 'useBoth', leftFirst: true }));
    expect(rows.slice(-4)).toEqual([
      [String(2 * LINES_PER_ITEM + 3), `c${2 * LINES_PER_ITEM + 3}`, false, null],
      [String(2 * LINES_PER_ITEM + 4), 'm', false, 0],
      [String(2 * LINES_PER_ITEM + 5), 't', false, 0],
      [String(2 * LINES_PER_ITEM + 6), 'z', false, null],
    ]);
    expect(rows.map(([n]) => n)).toEqual(rows.map((_, k) => String(k + 1)));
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
