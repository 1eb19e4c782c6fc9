// The rows of a file's sections one after another, as a windowed list takes them. A resolution
// replaces one section record and shares all the others, so `update` makes again only the rows of
// the records that are new and copies the rest of the list around them: a few native copies
// instead of a walk over every row of a long file.

import type { MergeSection } from '../../model/mergeModel';

/** More new records than this (another file, say) and the list is made again whole. */
const MOST_REPLACED = 64;

export class FlatSections<R> {
  private sections: readonly MergeSection[] = [];
  /** Each section's position among the conflicts (0 for a context section). */
  private positions: number[] = [];
  /** The index of each section's first row, and the number of rows at the end. */
  private starts: number[] = [0];
  private list: readonly R[] = [];

  constructor(private readonly rowsOf: (section: MergeSection, position: number) => readonly R[]) {}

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

  /** The index in the rows of the first row of the section at `k`. */
  startOf(k: number): number {
    return this.starts[k];
  }

  private rebuild(sections: readonly MergeSection[]): void {
    const rows: R[] = [];
    const starts: number[] = [];
    const positions: number[] = [];
    let conflicts = 0;
    for (const section of sections) {
      starts.push(rows.length);
      const position = section.type === 'conflict' ? conflicts++ : 0;
      positions.push(position);
      for (const row of this.rowsOf(section, position)) rows.push(row);
    }
    starts.push(rows.length);
    this.sections = sections;
    this.positions = positions;
    this.starts = starts;
    this.list = rows;
  }

  private replace(sections: readonly MergeSection[], replaced: number[]): void {
    const old = this.list;
    const starts = this.starts.slice();
    const pieces: (readonly R[])[] = [];
    let from = 0;
    let shift = 0;
    let next = 0;
    for (let k = 0; k < sections.length; k++) {
      starts[k] = this.starts[k] + shift;
      if (k !== replaced[next]) continue;
      next++;
      const rows = this.rowsOf(sections[k], this.positions[k]);
      pieces.push(old.slice(from, this.starts[k]), rows);
      from = this.starts[k + 1];
      shift += rows.length - (this.starts[k + 1] - this.starts[k]);
    }
    starts[sections.length] = this.starts[sections.length] + shift;
    pieces.push(old.slice(from));
    this.sections = sections;
    this.starts = starts;
    this.list = ([] as R[]).concat(...pieces);
  }
}
