// The merge view's sections as one list of rows, for a windowed list: a context section's lines
// in runs (they never wrap), and each conflict block cut into its head, one row per line (those
// wrap) and its foot. The rows of a section are made once per section record, so a resolution
// (which replaces one section record) makes the rows of that one section again and shares all
// the others.

import {
  type Conflict,
  type ConflictRow,
  type MergeSection,
  isResolved,
  resolvedLines,
  zipConflictRows,
} from '../../model/mergeModel';
import { FlatSections, runsOf } from './flatSections';

/** Consecutive lines of one context section. */
export interface ContextLines {
  kind: 'context';
  key: string;
  /** The number in the conflicted file of the first line. */
  first: number;
  lines: readonly string[];
}

interface PartOf {
  key: string;
  conflict: Conflict;
  /** The conflict's position among the file's conflicts, from 0. */
  position: number;
}

/** The block's top: the header (and, unresolved, the column heads). */
export type BlockHead = PartOf & { kind: 'head' };
/** One row of the three columns of an unresolved conflict. */
export type BlockCells = PartOf & { kind: 'cells'; row: ConflictRow };
/** One line that a resolved conflict contributes. */
export type BlockLine = PartOf & { kind: 'line'; text: string };
/** The block's bottom: the resolution bar of an unresolved conflict, or only the frame's end. */
export type BlockFoot = PartOf & { kind: 'foot' };

export type BlockPart = BlockHead | BlockCells | BlockLine | BlockFoot;
export type SectionRow = ContextLines | BlockPart;

/** The texts a selection can lie in: context lines and resolved lines; each side's cells. */
export const SECTION_COLUMNS = ['code', 'mine', 'base', 'theirs'] as const;

/** A row's text in a selection column, null where it has none (a copy skips it). */
export function sectionText(row: SectionRow, column: string): string | null {
  switch (row.kind) {
    case 'context':
      return column === 'code' ? row.lines.join('\n') : null;
    case 'line':
      return column === 'code' ? row.text : null;
    case 'cells':
      if (column === 'mine') return row.row.mine;
      if (column === 'base') return row.row.base;
      return column === 'theirs' ? row.row.theirs : null;
    default:
      return null;
  }
}

/** A block's parts. Their keys tell the two forms apart, since their rows differ in height. */
export function blockParts(conflict: Conflict, position: number): BlockPart[] {
  const resolved = isResolved(conflict.resolution);
  const base = `${conflict.id}${resolved ? 'r' : 'u'}`;
  const part = { conflict, position };
  const parts: BlockPart[] = [{ kind: 'head', key: `${base}h`, ...part }];
  if (resolved) {
    resolvedLines(conflict).forEach((text, k) =>
      parts.push({ kind: 'line', key: `${base}${k}`, text, ...part }),
    );
  } else {
    for (const row of zipConflictRows(conflict)) {
      parts.push({ kind: 'cells', key: `${base}${row.id}`, row, ...part });
    }
  }
  parts.push({ kind: 'foot', key: `${base}f`, ...part });
  return parts;
}

const made = new WeakMap<MergeSection, SectionRow[]>();

/** The rows of one section, made once per section record. */
function rowsOf(section: MergeSection, position: number): SectionRow[] {
  let rows = made.get(section);
  if (!rows) {
    rows =
      section.type === 'context'
        ? runsOf(section.lines).map(({ from, lines }) => ({
            kind: 'context' as const,
            key: `${section.id}:${from}`,
            first: section.startLine + from,
            lines,
          }))
        : blockParts(section.conflict, position);
    made.set(section, rows);
  }
  return rows;
}

/** The rows of a file's sections, kept up to date as its section records are replaced. */
export const sectionRowList = () => new FlatSections(rowsOf);
