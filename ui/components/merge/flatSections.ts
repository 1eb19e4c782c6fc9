// The rows of a file's sections one after another, as a windowed list takes them (a row here is
// one list item, which may draw several lines). A resolution replaces one section record and
// shares all the others, so `update` makes again only the rows of the records that are new and
// copies the rest of the list around them: a few native copies instead of a walk over every row
// of a long file.

import type { MergeSection } from '../../model/mergeModel';

/** More new records than this (another file, say) and the list is made again whole. */
const MOST_REPLACED = 64;

/** Lines that do not wrap are drawn this many to a list item: the list's work on each change
 *  grows with its number of items, and a long file has fewer of them. */
export const LINES_PER_ITEM = 25;

/** The numbers `first`, `first + 1`, ... of a run of `count` lines, one to a line. */
export function runNumbers(first: number, count: number): string {
  let text = String(first);
  for (let k = 1; k < count; k++) text += '\n' + (first + k);
  return text;
}

/** `lines` cut into runs of `LINES_PER_ITEM`, each with the index of its first line. */
export function runsOf<T>(lines: readonly T[]): { from: number; lines: readonly T[] }[] {
  const runs: { from: number; lines: readonly T[] }[] = [];
  for (let from = 0; from < lines.length; from += LINES_PER_ITEM) {
    runs.push({ from, lines: lines.slice(from, from + LINES_PER_ITEM) });
  }
  return runs;
}

export class FlatSections<R> {
  private sections: readonly MergeSection[] = [];
  /** Each section's position among the conflicts (0 for a context section). */
  private positions: number[] = [];
  /** The index of each section's first row, and the number of rows at the end. */
  private starts: number[] = [0];
  /** The same in units: a row may stand for several lines. */
  private unitStarts: number[] = [0];
  private list: readonly R[] = [];

  constructor(
    private readonly rowsOf: (section: MergeSection, position: number) => readonly R[],
    private readonly unitsOf: (row: R) => number = () => 1,
  ) {}

  /** The rows of `sections`: the same array as before when nothing changed, else a new one. */
  update(sections: readonly MergeSection[]): readonly R[] {
    const replaced: number[] = [];
    if (sections.length === this.sections.length) {
      for (let k = 0; k < sections.length && replaced.length <= MOST_REPLACED; k++) {
        if (sections[k] !== this.sections[k]) replaced.push(k);
      }
    }
    if (sections.length !== this.sections.length || replaced.length > MOST_REPLACED) {
      this.rebuild(sections);
    } else if (replaced.length > 0) {
      this.replace(sections, replaced);
    }
    return this.list;
  }

  /** The row at `index` of the rows last made. */
  at(index: number): R {
    return this.list[index];
  }

  /** The index in the rows of the first row of the section at `k`. */
  startOf(k: number): number {
    return this.starts[k];
  }

  /** The units of all the rows before the section at `k`. */
  unitStartOf(k: number): number {
    return this.unitStarts[k];
  }

  /** The units of all the rows before the row at `index`. */
  unitStartOfRow(index: number): number {
    // The last section that begins at or before the row.
    let low = 0;
    let high = this.sections.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.starts[mid] <= index) low = mid;
      else high = mid - 1;
    }
    let units = this.unitStarts[low] ?? 0;
    for (let k = this.starts[low] ?? 0; k < index; k++) units += this.unitsOf(this.list[k]);
    return units;
  }

  private units(rows: readonly R[]): number {
    let units = 0;
    for (const row of rows) units += this.unitsOf(row);
    return units;
  }

  private rebuild(sections: readonly MergeSection[]): void {
    const rows: R[] = [];
    const starts: number[] = [];
    const unitStarts: number[] = [];
    const positions: number[] = [];
    let conflicts = 0;
    let units = 0;
    for (const section of sections) {
      starts.push(rows.length);
      unitStarts.push(units);
      const position = section.type === 'conflict' ? conflicts++ : 0;
      positions.push(position);
      for (const row of this.rowsOf(section, position)) {
        rows.push(row);
        units += this.unitsOf(row);
      }
    }
    starts.push(rows.length);
    unitStarts.push(units);
    this.sections = sections;
    this.positions = positions;
    this.starts = starts;
    this.unitStarts = unitStarts;
    this.list = rows;
  }

  private replace(sections: readonly MergeSection[], replaced: number[]): void {
    const old = this.list;
    const starts = this.starts.slice();
    const unitStarts = this.unitStarts.slice();
    const pieces: (readonly R[])[] = [];
    let from = 0;
    let shift = 0;
    let unitShift = 0;
    let next = 0;
    for (let k = 0; k < sections.length; k++) {
      starts[k] = this.starts[k] + shift;
      unitStarts[k] = this.unitStarts[k] + unitShift;
      if (k !== replaced[next]) continue;
      next++;
      const rows = this.rowsOf(sections[k], this.positions[k]);
      pieces.push(old.slice(from, this.starts[k]), rows);
      from = this.starts[k + 1];
      shift += rows.length - (this.starts[k + 1] - this.starts[k]);
      unitShift += this.units(rows) - (this.unitStarts[k + 1] - this.unitStarts[k]);
    }
    starts[sections.length] = this.starts[sections.length] + shift;
    unitStarts[sections.length] = this.unitStarts[sections.length] + unitShift;
    pieces.push(old.slice(from));
    this.sections = sections;
    this.starts = starts;
    this.unitStarts = unitStarts;
    this.list = ([] as R[]).concat(...pieces);
  }
}
