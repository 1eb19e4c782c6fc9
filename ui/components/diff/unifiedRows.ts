// The rows of the unified view: one per line, the lines of a replaced pair one after the other.
import type { DiffLineType, PairedRow } from '../../model/diffModel';
import type { Items } from './textSelection';

export interface UnifiedRow {
  /** Key of the unified list only: a fresh id for every rebuild. */
  id: string;
  /** The id of the PairedRow the row comes from; the rows of one PairedRow share it. */
  rowId: string;
  type: DiffLineType;
  content: string;
  lineNumberLeft: number | null;
  lineNumberRight: number | null;
}

/** Builds the unified list; `nextId` gives the ids, from a counter owned by one view. */
export function buildUnifiedRows(rows: Items<PairedRow>, nextId: () => string): UnifiedRow[] {
  const out: UnifiedRow[] = [];
  for (let k = 0; k < rows.length; k++) {
    const row = rows.at(k)!;
    const { leftLine, rightLine } = row;
    if (leftLine?.type === 'contextSeparator') {
      out.push({
        id: nextId(),
        rowId: row.id,
        type: 'contextSeparator',
        content: leftLine.content,
        lineNumberLeft: null,
        lineNumberRight: null,
      });
      continue;
    }
    if (leftLine?.type === 'removed') {
      out.push({
        id: nextId(),
        rowId: row.id,
        type: 'removed',
        content: leftLine.content,
        lineNumberLeft: leftLine.lineNumberLeft,
        lineNumberRight: null,
      });
    }
    if (rightLine?.type === 'added') {
      out.push({
        id: nextId(),
        rowId: row.id,
        type: 'added',
        content: rightLine.content,
        lineNumberLeft: null,
        lineNumberRight: rightLine.lineNumberRight,
      });
    }
    if (leftLine?.type === 'unchanged') {
      out.push({
        id: nextId(),
        rowId: row.id,
        type: 'unchanged',
        content: leftLine.content,
        lineNumberLeft: leftLine.lineNumberLeft,
        lineNumberRight: rightLine ? rightLine.lineNumberRight : null,
      });
    }
  }
  return out;
}
