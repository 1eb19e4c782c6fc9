// Search over the rows of a diff, the marks of a matching line, and the diff view's shortcuts.
import type { PairedRow } from '../../model/diffModel';
import type { Items } from './textSelection';

/** The lower-case form of a text, each character mapped on its own: no context rule applies, so
 *  a capital sigma is always a small sigma, never the final form. (Capital sigma is the only
 *  letter whose locale-independent lower case depends on its neighbours.) */
export function lowerCase(text: string): string {
  if (!text.includes('Σ')) return text.toLowerCase();
  return text
    .split('Σ')
    .map((part) => part.toLowerCase())
    .join('σ');
}

/** The ids, in row order, of the rows whose left or right text holds the query, case-insensitively.
 *  A row counts once; an empty query matches nothing. */
export function findMatches(rows: Items<PairedRow>, query: string): string[] {
  return findRowMatches(
    {
      length: rows.length,
      left: (k) => rows.at(k)!.leftLine?.content ?? null,
      right: (k) => rows.at(k)!.rightLine?.content ?? null,
      isShared: (k) => rows.at(k)!.leftLine === rows.at(k)!.rightLine,
      id: (k) => rows.at(k)!.id,
    },
    query,
  );
}

/** What a search reads of each row, by index: its two texts (null for an empty half), whether
 *  they are one line, and its id. */
export interface SearchedRows {
  readonly length: number;
  left(index: number): string | null;
  right(index: number): string | null;
  isShared(index: number): boolean;
  id(index: number): string;
}

/** `findMatches` over rows read by index, so that no row record need be made. */
export function findRowMatches(rows: SearchedRows, query: string): string[] {
  if (query === '') return [];
  const needle = lowerCase(query);
  const ids: string[] = [];
  for (let k = 0; k < rows.length; k++) {
    const left = rows.left(k) ?? '';
    const right = rows.isShared(k) ? '' : (rows.right(k) ?? '');
    if (lowerCase(left).includes(needle) || lowerCase(right).includes(needle)) {
      ids.push(rows.id(k));
    }
  }
  return ids;
}

export interface TextPiece {
  text: string;
  mark: boolean;
}

/** Cuts a line into plain and marked pieces: every occurrence of the query, found
 *  case-insensitively from left to right without overlap, is marked. */
export function markMatches(text: string, query: string): TextPiece[] {
  if (query === '') return [{ text, mark: false }];
  const needle = lowerCase(query);
  let hay = lowerCase(text);
  // Where lower-casing changes a letter's length (a dotted capital I), positions in the lowered
  // text are mapped back to the line's own.
  let toText: ((at: number) => number) | null = null;
  if (hay.length !== text.length) {
    const map: number[] = [];
    hay = '';
    for (let i = 0; i < text.length;) {
      const cp = text.codePointAt(i)!;
      const unit = cp > 0xffff ? 2 : 1;
      const lower = lowerCase(String.fromCodePoint(cp));
      for (let k = 0; k < lower.length; k++) map.push(i);
      hay += lower;
      i += unit;
    }
    map.push(text.length);
    toText = (at) => map[at];
  }
  const pieces: TextPiece[] = [];
  let from = 0;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    const start = toText ? toText(at) : at;
    const end = toText ? toText(at + needle.length) : at + needle.length;
    if (start > from) pieces.push({ text: text.slice(from, start), mark: false });
    if (end > start) pieces.push({ text: text.slice(start, end), mark: true });
    from = end;
  }
  if (from < text.length || pieces.length === 0) {
    pieces.push({ text: text.slice(from), mark: false });
  }
  return pieces;
}

export type DiffShortcut =
  'openSearch' | 'closeSearch' | 'previousMatch' | 'nextMatch' | 'nextHunk' | 'previousHunk';

/** The diff view's window shortcut for a key press, tested in order; null for every other key. */
export function diffShortcut(
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey'>,
  searchOpen: boolean,
): DiffShortcut | null {
  const command = event.metaKey || event.ctrlKey;
  if (command && event.key === 'f') return 'openSearch';
  if (event.key === 'Escape' && searchOpen) return 'closeSearch';
  if (command && event.shiftKey && (event.key === 'G' || event.key === 'g')) return 'previousMatch';
  if (command && event.key === 'g') return 'nextMatch';
  if (command && event.key === 'ArrowDown') return 'nextHunk';
  if (command && event.key === 'ArrowUp') return 'previousHunk';
  return null;
}
