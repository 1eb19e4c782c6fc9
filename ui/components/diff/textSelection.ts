// A text selection over the items of a list, kept by item index and text offset, so that it does
// not depend on which items are drawn. Each item holds one text per column (a side of a split
// diff, say); a selection lies within one column.

/** The text of an item in a column; null when the item has none there (a copy skips it). */
export type ItemText<T> = (item: T, column: string) => string | null;

/** A place between two characters: `offset` UTF-16 units into the text of item `index`. An index
 *  one past the last item, offset 0, is the end of everything (after the last line feed). */
export interface TextPosition {
  index: number;
  offset: number;
}

export interface TextSelection {
  column: string;
  /** Where the selection began; `focus` is the end that moves. */
  anchor: TextPosition;
  focus: TextPosition;
}

export function comparePositions(a: TextPosition, b: TextPosition): number {
  return a.index - b.index || a.offset - b.offset;
}

export function isCollapsed(selection: TextSelection): boolean {
  return comparePositions(selection.anchor, selection.focus) === 0;
}

/** What a list reads its items from: an array, or records made when asked for. */
export type Items<T> = Pick<ReadonlyArray<T>, 'length' | 'at'>;

/** The two ends in document order. */
export function selectionBounds(selection: TextSelection): [TextPosition, TextPosition] {
  const { anchor, focus } = selection;
  return comparePositions(anchor, focus) <= 0 ? [anchor, focus] : [focus, anchor];
}

/** The selected text: each spanned item's text in the column, cut at the two ends, with a line
 *  feed after every text that the selection runs past. Items without text in the column add
 *  nothing. */
export function selectedText<T>(
  items: Items<T>,
  text: ItemText<T>,
  selection: TextSelection,
): string {
  const [start, end] = selectionBounds(selection);
  const parts: string[] = [];
  const last = Math.min(end.index, items.length - 1);
  for (let index = start.index; index <= last; index++) {
    const line = text(items.at(index)!, selection.column);
    if (line === null) continue;
    const from = index === start.index ? start.offset : 0;
    const to = index === end.index ? end.offset : line.length;
    if (to > from) parts.push(line.slice(from, to));
    if (index < end.index) parts.push('\n');
  }
  return parts.join('');
}

/** Everything in the column, through the line feed after its last text. */
export function selectAll(count: number, column: string): TextSelection {
  return { column, anchor: { index: 0, offset: 0 }, focus: { index: count, offset: 0 } };
}

type CharClass = 'word' | 'space' | 'other';

function charClass(ch: string): CharClass {
  if (/[\p{L}\p{N}\p{M}_]/u.test(ch)) return 'word';
  if (/\s/u.test(ch)) return 'space';
  return 'other';
}

/** The word (or run of blanks, or single other character) around `offset`, as [from, to]. */
export function wordAt(text: string, offset: number): [number, number] {
  if (text === '') return [0, 0];
  const at = Math.min(offset, text.length - 1);
  const kind = charClass(text[at]);
  if (kind === 'other') {
    const isPair = /[\ud800-\udbff]/.test(text[at]) && at + 1 < text.length;
    return [at, at + (isPair ? 2 : 1)];
  }
  let from = at;
  let to = at + 1;
  while (from > 0 && charClass(text[from - 1]) === kind) from -= 1;
  while (to < text.length && charClass(text[to]) === kind) to += 1;
  return [from, to];
}

export type FocusMove =
  | 'left'
  | 'right'
  | 'up'
  | 'down'
  | 'lineStart'
  | 'lineEnd'
  | 'pageUp'
  | 'pageDown'
  | 'start'
  | 'end';

/** The nearest item at or after `from` (step 1) or at or before it (step -1) with text in the
 *  column, or -1. */
function textItem<T>(
  items: Items<T>,
  text: ItemText<T>,
  column: string,
  from: number,
  step: 1 | -1,
): number {
  for (let index = from; index >= 0 && index < items.length; index += step) {
    if (text(items.at(index)!, column) !== null) return index;
  }
  return -1;
}

/** The line around `offset` in an item's text, which may hold several lines: [from, to], its
 *  line feed not included. */
export function lineAt(text: string, offset: number): [number, number] {
  const from = offset > 0 ? text.lastIndexOf('\n', offset - 1) + 1 : 0;
  const end = text.indexOf('\n', offset);
  return [from, end < 0 ? text.length : end];
}

/** Where the selection's moving end goes for a key, `page` items a page. Up and down, and the
 *  line's start and end, go by the lines within an item's text as well. */
export function moveFocus<T>(
  items: Items<T>,
  text: ItemText<T>,
  selection: TextSelection,
  move: FocusMove,
  page: number,
): TextPosition {
  const { column, focus } = selection;
  const lineOf = (index: number) =>
    index >= 0 && index < items.length ? text(items.at(index)!, column) : null;
  const line = lineOf(focus.index);
  const at = (index: number, offset: number): TextPosition => {
    const target = lineOf(index);
    return { index, offset: Math.min(offset, target?.length ?? 0) };
  };
  // Up and down keep the offset within the line; a page move lands on the nearest item with
  // text. Moving up lands on the item's last line, moving down on its first.
  const [lineFrom, lineTo] = line !== null ? lineAt(line, focus.offset) : [0, 0];
  const inLine = focus.offset - lineFrom;
  const vertical = (target: number, step: 1 | -1): TextPosition => {
    const clamped = Math.max(0, Math.min(items.length - 1, target));
    let index = textItem(items, text, column, clamped, step);
    if (index < 0) index = textItem(items, text, column, clamped, step === 1 ? -1 : 1);
    if (index < 0) return focus;
    const lines = lineOf(index) ?? '';
    const from = step === -1 ? lines.lastIndexOf('\n') + 1 : 0;
    return { index, offset: from + Math.min(inLine, lineAt(lines, from)[1] - from) };
  };
  const within = (from: number): TextPosition => ({
    index: focus.index,
    offset: from + Math.min(inLine, lineAt(line ?? '', from)[1] - from),
  });
  switch (move) {
    case 'left': {
      if (line !== null && focus.offset > 0) {
        const pair = focus.offset >= 2 && /[\udc00-\udfff]/.test(line[focus.offset - 1]);
        return { index: focus.index, offset: focus.offset - (pair ? 2 : 1) };
      }
      const index = textItem(items, text, column, Math.min(focus.index, items.length) - 1, -1);
      return index < 0 ? focus : at(index, Infinity);
    }
    case 'right': {
      if (line !== null && focus.offset < line.length) {
        const pair = /[\ud800-\udbff]/.test(line[focus.offset]) && focus.offset + 1 < line.length;
        return { index: focus.index, offset: focus.offset + (pair ? 2 : 1) };
      }
      const index = textItem(items, text, column, focus.index + 1, 1);
      return index < 0 ? focus : { index, offset: 0 };
    }
    case 'up':
      if (lineFrom > 0) return within((line ?? '').lastIndexOf('\n', lineFrom - 2) + 1);
      return focus.index > 0 ? vertical(focus.index - 1, -1) : focus;
    case 'down':
      if (line !== null && lineTo < line.length) return within(lineTo + 1);
      return focus.index < items.length - 1 ? vertical(focus.index + 1, 1) : focus;
    case 'pageUp':
      return vertical(focus.index - page, -1);
    case 'pageDown':
      return vertical(focus.index + page, 1);
    case 'lineStart':
      return { index: focus.index, offset: lineFrom };
    case 'lineEnd':
      return line !== null ? { index: focus.index, offset: lineTo } : at(focus.index, Infinity);
    case 'start': {
      const index = textItem(items, text, column, 0, 1);
      return index < 0 ? focus : { index, offset: 0 };
    }
    case 'end': {
      const index = textItem(items, text, column, items.length - 1, -1);
      return index < 0 ? focus : at(index, Infinity);
    }
  }
}
