// How much of a line the rows draw. A line of up to LONG_LINE characters is drawn whole; a longer
// one is drawn in part: the stretch that a list scrolling sideways shows (up to its first
// SHOWN_MAX characters), else its first LONG_LINE characters. Search and copy always read the
// whole line.

/** The longest line drawn whole, in UTF-16 units. */
export const LONG_LINE = 10_000;
/** The most of one line that a sideways-scrolling list lets the user scroll through. */
export const SHOWN_MAX = 1_000_000;
/** Stretches begin and end at multiples of this many columns, so that scrolling redraws a long
 *  line only now and then; at least one chunk beyond each edge of the view is drawn. */
const CHUNK = 1024;
const TAB_SIZE = 8;

const PLAIN = /^[\x20-\x7e]*$/;

function isWide(cp: number): boolean {
  return (
    (cp >= 0x1100 && cp <= 0x115f) ||
    (cp >= 0x2e80 && cp <= 0xa4cf && cp !== 0x303f) ||
    (cp >= 0xac00 && cp <= 0xd7a3) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) ||
    (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) ||
    (cp >= 0x1f300 && cp <= 0x1f64f) ||
    (cp >= 0x1f900 && cp <= 0x1f9ff) ||
    (cp >= 0x20000 && cp <= 0x3fffd)
  );
}

const MARK = /\p{M}/u;

/** Columns taken by text[from, to) when it begins at column `column`: tabs to the next multiple
 *  of 8, East Asian wide characters two, combining marks none, everything else one. */
function advance(text: string, from: number, to: number, column: number): number {
  let col = column;
  for (let i = from; i < to; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0x20 && unit < 0x7f) col += 1;
    else if (unit === 9) col += TAB_SIZE - (col % TAB_SIZE);
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < to) {
      col += isWide(text.codePointAt(i)!) ? 2 : 1;
      i += 1;
    } else if (unit < 0x300) col += 1;
    else if (MARK.test(text[i])) continue;
    else col += isWide(unit) ? 2 : 1;
  }
  return col;
}

/** The columns of a line as a monospaced font draws it (of its first SHOWN_MAX characters). */
export function textColumns(text: string): number {
  const end = Math.min(text.length, SHOWN_MAX);
  const head = end === text.length ? text : text.slice(0, end);
  return PLAIN.test(head) ? end : advance(text, 0, end, 0);
}

const BLOCK = 4096;
// Per long line (by the record that holds it): the column at the start of every BLOCK units, or
// null when each unit is one column.
const blocks = new WeakMap<object, Int32Array | null>();

function blockColumns(text: string, key: object): Int32Array | null {
  let table = blocks.get(key);
  if (table !== undefined) return table;
  const end = Math.min(text.length, SHOWN_MAX);
  if (PLAIN.test(text.slice(0, end))) table = null;
  else {
    table = new Int32Array(Math.ceil(end / BLOCK) + 1);
    for (let k = 1; k < table.length; k++) {
      table[k] = advance(text, (k - 1) * BLOCK, Math.min(end, k * BLOCK), table[k - 1]);
    }
  }
  blocks.set(key, table);
  return table;
}

/** The column at which text[index] begins. */
function columnAt(text: string, table: Int32Array | null, index: number): number {
  if (!table) return index;
  const k = Math.floor(index / BLOCK);
  return advance(text, k * BLOCK, index, table[k]);
}

/** The first index whose column is at least `column` (never inside a surrogate pair). */
function indexAt(text: string, table: Int32Array | null, column: number, end: number): number {
  if (!table) return Math.min(column, end);
  let low = 0;
  let high = table.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (table[mid] <= column) low = mid;
    else high = mid - 1;
  }
  let index = low * BLOCK;
  let col = table[low];
  while (index < end && col < column) {
    const next = /[\ud800-\udbff]/.test(text[index]) ? index + 2 : index + 1;
    col = advance(text, index, next, col);
    index = next;
  }
  return Math.min(index, end);
}

export interface Stretch {
  /** The drawn part: text[from, to). */
  from: number;
  to: number;
  /** The column where `from` begins: the drawn part is set this far in. */
  column: number;
  /** Characters of the line after the drawn part that no scrolling shows. */
  hidden: number;
}

/** The part of a line to draw; `left` and `width` are the view's sideways scroll position and
 *  width and `columnWidth` the pixels per column, for a list that scrolls sideways. `key` is the
 *  record that holds the line, under which its column table is kept. */
export function drawnStretch(
  text: string,
  key: object,
  sideways: { left: number; width: number; columnWidth: number } | null,
): Stretch {
  if (text.length <= LONG_LINE) return { from: 0, to: text.length, column: 0, hidden: 0 };
  if (!sideways || sideways.columnWidth <= 0) {
    return { from: 0, to: LONG_LINE, column: 0, hidden: text.length - LONG_LINE };
  }
  const end = Math.min(text.length, SHOWN_MAX);
  const table = blockColumns(text, key);
  const first = Math.floor(sideways.left / sideways.columnWidth / CHUNK) - 1;
  const last = Math.ceil((sideways.left + sideways.width) / sideways.columnWidth / CHUNK) + 1;
  const startColumn = Math.max(0, first) * CHUNK;
  let from = indexAt(text, table, startColumn, end);
  if (from > 0 && from < end && /[\udc00-\udfff]/.test(text[from])) from -= 1;
  const to = indexAt(text, table, last * CHUNK, end);
  return {
    from,
    to,
    column: columnAt(text, table, from),
    hidden: to === end ? text.length - end : 0,
  };
}

/** The plain words for the part of a line that is not drawn. */
export function hiddenNote(hidden: number): string {
  return ` … the rest of this line is too long to show (${hidden.toLocaleString('en-US')} more characters)`;
}
