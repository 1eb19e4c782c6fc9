// The page's model of git's unified diff of one file pair, and its parser.
import { nextTask } from '../bridge/tasks';

export type DiffLineType = 'contextSeparator' | 'added' | 'removed' | 'unchanged';

export interface DiffLine {
  id: string;
  type: DiffLineType;
  /** The line as shown: a hunk header whole, any other line without its first character. */
  content: string;
  lineNumberLeft: number | null;
  lineNumberRight: number | null;
}

/** One row of the split view: a header or unchanged line on both sides, or a change pair. */
export interface PairedRow {
  id: string;
  leftLine: DiffLine | null;
  rightLine: DiffLine | null;
}

export interface Hunk {
  id: string;
  /** Starts with the hunk's header line, of type "contextSeparator". */
  readonly lines: DiffLine[];
  leftStartLine: number;
  rightStartLine: number;
  readonly pairedLines: PairedRow[];
  /** The index of the hunk's first row (its header) in `DiffResult.rows`. */
  firstRow: number;
}

export interface DiffResult {
  leftPath: string;
  rightPath: string;
  hunks: Hunk[];
  /** The split view's rows of all hunks, one after the other. */
  rows: DiffRows;
  addedCount: number;
  removedCount: number;
  /** True when git found no difference: no hunk, and no note that binary files differ. */
  isIdentical: boolean;
  /** git compared the pair as binary: the files differ, but there are no lines to show. */
  isBinary: boolean;
  /**
   * Number of file headers ("diff --git ") in git's text. A pair of files gives at most one;
   * more means git compared folders, and the hunks then mix several files.
   */
  fileCount: number;
}

export interface HunkStarts {
  leftStart: number;
  rightStart: number;
}

let diffCounter = 0;

/** The next identifier of the page's diff records: "1", "2", ... never reused. */
export function nextDiffId(): string {
  diffCounter += 1;
  return String(diffCounter);
}

const HUNK_HEADER = /@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** Reads the two start line numbers of a hunk header; 0 and 0 when the line has none. */
export function parseHunkHeader(line: string): HunkStarts {
  const match = HUNK_HEADER.exec(line);
  if (!match) return { leftStart: 0, rightStart: 0 };
  return { leftStart: Number(match[1]), rightStart: Number(match[2]) };
}

// git's note for a pair it does not compare as text: "Binary files a/x and b/y differ".
function isBinaryNote(piece: string): boolean {
  return piece.startsWith('Binary files ') && piece.endsWith(' differ');
}

/** Lines of git's text, and rows, that `parseUnifiedDiffInSteps` takes in one task. */
export const PARSE_STEP = 100_000;

// A line's type as the compact records keep it: its index in TYPES.
const SEPARATOR = 0;
const ADDED = 1;
const REMOVED = 2;
const UNCHANGED = 3;
const TYPES: readonly DiffLineType[] = ['contextSeparator', 'added', 'removed', 'unchanged'];
const NONE = -1;

// Line and row records made on demand and kept for the rows being drawn, so that a drawn row keeps
// its identity; enough for many screens, few against millions of rows.
const KEPT = 20_000;

// Columns of integers that grow together, a record (one value in each) at a time: one check of
// room per record rather than one per value, which took a third of a parse of 100,000 lines.
class Columns {
  readonly columns: Int32Array[];
  size = 0;

  constructor(width: number) {
    this.columns = Array.from({ length: width }, () => new Int32Array(1024));
  }

  /** The index of a new record, which every column has room for. */
  add(): number {
    if (this.size === this.columns[0].length) {
      for (let c = 0; c < this.columns.length; c++) {
        const grown = new Int32Array(this.size * 2);
        grown.set(this.columns[c]);
        this.columns[c] = grown;
      }
    }
    return this.size++;
  }

  done(): Int32Array[] {
    return this.columns.map((column) => column.subarray(0, this.size));
  }
}

// Where one hunk's lines and rows begin among all of them, and the identifiers they take.
interface HunkSpan {
  firstLine: number;
  lineIds: number;
  firstRow: number;
  rowIds: number;
}

// The last span at or before `at` by `key`; spans are in order of both keys.
function spanAt(spans: readonly HunkSpan[], key: 'firstLine' | 'firstRow', at: number): HunkSpan {
  let low = 0;
  let high = spans.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (spans[mid][key] <= at) low = mid;
    else high = mid - 1;
  }
  return spans[low];
}

function kept<T>(cache: Map<number, T>, key: number, make: () => T): T {
  let value = cache.get(key);
  if (value === undefined) {
    value = make();
    // All at once: taking out the oldest one by one slows a map's iteration down over millions.
    if (cache.size >= KEPT) cache.clear();
    cache.set(key, value);
  }
  return value;
}

/**
 * The rows of a parsed diff, kept compact: each line is offsets into the piece of git's text that
 * holds it (the pieces as they came, never joined: a copy of all of a 100 MB text would be one
 * more), its type and numbers, and each row the indexes of its two lines; the records of a line
 * and a row are made when asked for. A 100 MB diff has millions of lines, whose objects and
 * strings would take several times the text.
 */
export class DiffRows {
  readonly #chunks: readonly string[];
  // The first line of each chunk, in order.
  readonly #chunkLines: readonly number[];
  readonly #start: Int32Array;
  readonly #end: Int32Array;
  readonly #type: Int32Array;
  readonly #left: Int32Array;
  readonly #right: Int32Array;
  readonly #rowLeft: Int32Array;
  readonly #rowRight: Int32Array;
  readonly #spans: readonly HunkSpan[];
  readonly #lines = new Map<number, DiffLine>();
  readonly #rows = new Map<number, PairedRow>();

  constructor(
    chunks: readonly string[],
    chunkLines: readonly number[],
    lines: Columns,
    rows: Columns,
    spans: readonly HunkSpan[],
  ) {
    this.#chunks = chunks;
    this.#chunkLines = chunkLines;
    [this.#start, this.#end, this.#type, this.#left, this.#right] = lines.done();
    [this.#rowLeft, this.#rowRight] = rows.done();
    this.#spans = spans;
  }

  get length(): number {
    return this.#rowLeft.length;
  }

  /** The row at `index` (0 to length - 1), the same record while it is in use. */
  at(index: number): PairedRow | undefined {
    if (!(index >= 0 && index < this.length)) return undefined;
    return kept(this.#rows, index, () => ({
      id: String(this.idOf(index)),
      leftLine: this.#line(this.#rowLeft[index]),
      rightLine: this.#line(this.#rowRight[index]),
    }));
  }

  /** The text of the row's left or right line, as its record holds it; null for an empty half.
   *  Made without the records, for reads over all rows (search, copy). */
  contentOf(index: number, side: 'left' | 'right'): string | null {
    const k = side === 'left' ? this.#rowLeft[index] : this.#rowRight[index];
    return k === NONE ? null : this.#content(k);
  }

  /** The row's two halves are one line: a hunk header or an unchanged line. */
  isShared(index: number): boolean {
    return this.#rowLeft[index] === this.#rowRight[index];
  }

  /** The row is a hunk header. */
  isHeader(index: number): boolean {
    const k = this.#rowLeft[index];
    return k !== NONE && this.#type[k] === SEPARATOR;
  }

  /** The identifier of the row at `index`, as a number. */
  idOf(index: number): number {
    // The last hunk's without a search: a comparison of two files mostly has one hunk, and the
    // list reads the identifier of every row before it draws the first.
    const last = this.#spans[this.#spans.length - 1];
    const span = index >= last.firstRow ? last : spanAt(this.#spans, 'firstRow', index);
    return span.rowIds + index - span.firstRow;
  }

  /** The index of the row with identifier `id`; -1 when no row of these has it. */
  indexOfId(id: string): number {
    if (this.length === 0 || !/^[1-9]\d*$/.test(id)) return -1;
    const wanted = Number(id);
    let low = 0;
    let high = this.#spans.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.#spans[mid].rowIds <= wanted) low = mid;
      else high = mid - 1;
    }
    const span = this.#spans[low];
    const next = low + 1 < this.#spans.length ? this.#spans[low + 1].firstRow : this.length;
    const index = span.firstRow + wanted - span.rowIds;
    return wanted >= span.rowIds && index < next ? index : -1;
  }

  /** The largest line number of either side. */
  widestNumber(): number {
    // Numbers grow down each hunk, and hunks come in order: each side's last number is its largest.
    const last = (numbers: Int32Array) => {
      for (let k = numbers.length - 1; k >= 0; k--) if (numbers[k] !== NONE) return numbers[k];
      return 0;
    };
    return Math.max(last(this.#left), last(this.#right));
  }

  /** Lines [from, to) of all hunks, as records. */
  lines(from: number, to: number): DiffLine[] {
    const out: DiffLine[] = [];
    for (let k = from; k < to; k++) out.push(this.#line(k)!);
    return out;
  }

  /** Rows [from, to), as records. */
  rows(from: number, to: number): PairedRow[] {
    const out: PairedRow[] = [];
    for (let k = from; k < to; k++) out.push(this.at(k)!);
    return out;
  }

  // The text of line k, from the chunk that holds it: the last one that begins at or before it.
  #content(k: number): string {
    const lines = this.#chunkLines;
    let low = 0;
    let high = lines.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (lines[mid] <= k) low = mid;
      else high = mid - 1;
    }
    return this.#chunks[low].slice(this.#start[k], this.#end[k]);
  }

  #line(k: number): DiffLine | null {
    if (k === NONE) return null;
    return kept(this.#lines, k, () => {
      const span = spanAt(this.#spans, 'firstLine', k);
      const left = this.#left[k];
      const right = this.#right[k];
      return {
        id: String(span.lineIds + k - span.firstLine),
        type: TYPES[this.#type[k]],
        content: this.#content(k),
        lineNumberLeft: left === NONE ? null : left,
        lineNumberRight: right === NONE ? null : right,
      };
    });
  }
}

// A hunk of a parse: its lines and rows are those of the parse's records.
class ParsedHunk implements Hunk {
  readonly #rows: DiffRows;
  readonly #lines: [number, number];
  readonly #rowsEnd: number;

  constructor(
    readonly id: string,
    readonly leftStartLine: number,
    readonly rightStartLine: number,
    readonly firstRow: number,
    rows: DiffRows,
    lines: [number, number],
    rowsEnd: number,
  ) {
    this.#rows = rows;
    this.#lines = lines;
    this.#rowsEnd = rowsEnd;
  }

  get lines(): DiffLine[] {
    return this.#rows.lines(...this.#lines);
  }

  get pairedLines(): PairedRow[] {
    return this.#rows.rows(this.firstRow, this.#rowsEnd);
  }
}

// What a parse's steps yield: `true` when they want the next piece of git's text (given to
// `next`, undefined after the last), anything else after a step.
type ParseSteps = Generator<boolean | void, DiffResult, string | undefined>;

// Runs a parse's steps one after the other: `text` whole, then its end.
function whole(steps: ParseSteps, text: string): DiffResult {
  let next = steps.next();
  for (const piece of [text, undefined]) {
    next = steps.next(piece);
    while (!next.done && next.value !== true) next = steps.next();
  }
  if (!next.done) throw new Error('the parse did not end');
  return next.value;
}

/** Parses git's unified diff of one file pair. Never fails: unknown lines are ignored. */
export function parseUnifiedDiff(text: string, leftPath: string, rightPath: string): DiffResult {
  return whole(parseSteps(leftPath, rightPath, Infinity), text);
}

/**
 * A parse of git's text given in pieces as they come (cut anywhere), each parsed `step` lines (and
 * rows) at a time, each step in a task of its own, so that the page goes on answering meanwhile.
 */
export class DiffParse {
  readonly #steps: ParseSteps;

  constructor(leftPath: string, rightPath: string, step = PARSE_STEP) {
    this.#steps = parseSteps(leftPath, rightPath, step);
    this.#steps.next();
  }

  /** Parses the next piece of git's text. */
  async add(piece: string): Promise<void> {
    let next = this.#steps.next(piece);
    while (!next.done && next.value !== true) {
      await nextTask();
      next = this.#steps.next();
    }
  }

  /** The parse, once every piece has been added. */
  async end(): Promise<DiffResult> {
    let next = this.#steps.next(undefined);
    while (!next.done) {
      await nextTask();
      next = this.#steps.next();
    }
    return next.value;
  }
}

/** `parseUnifiedDiff` for a long text, in steps (see `DiffParse`). */
export async function parseUnifiedDiffInSteps(
  text: string,
  leftPath: string,
  rightPath: string,
  step = PARSE_STEP,
): Promise<DiffResult> {
  const parse = new DiffParse(leftPath, rightPath, step);
  await parse.add(text);
  return parse.end();
}

// The parse, pausing (yield) after every `step` lines of the text and every `step` rows paired,
// and asking (yield true) for each piece of the text.
function* parseSteps(leftPath: string, rightPath: string, step: number): ParseSteps {
  let addedCount = 0;
  let removedCount = 0;
  let isBinary = false;
  let fileCount = 0;

  // Per line: the content's start and end in the text, type, left and right number.
  const lineRecords = new Columns(5);
  const TYPE = 2;
  // Per row: the indexes of its left and right line.
  const rows = new Columns(2);
  // Each hunk: where its lines and rows begin, its header's start numbers.
  const spans: HunkSpan[] = [];
  const starting: [number, number][] = [];

  let open = false;
  let firstLine = 0;
  let left = 0;
  let right = 0;

  function* closeHunk(): Generator<void, void, unknown> {
    const firstRow = rows.size;
    const types = lineRecords.columns[TYPE];
    const typeAt = (k: number) => types[k];
    const emit = (l: number, r: number) => {
      const k = rows.add();
      rows.columns[0][k] = l;
      rows.columns[1][k] = r;
    };
    yield* pairSteps(typeAt, firstLine, lineRecords.size, emit, step);
    // The identifiers, taken together once the hunk is whole: its lines', its own, its rows'.
    const lineCount = lineRecords.size - firstLine;
    const lineIds = diffCounter + 1;
    diffCounter += lineCount + 1 + (rows.size - firstRow);
    spans.push({ firstLine, lineIds, firstRow, rowIds: lineIds + lineCount + 1 });
    open = false;
  }

  function pushLine(start: number, end: number, type: number, l: number, r: number): void {
    const k = lineRecords.add();
    const columns = lineRecords.columns;
    columns[0][k] = start;
    columns[1][k] = end;
    columns[TYPE][k] = type;
    columns[3][k] = l;
    columns[4][k] = r;
  }

  // Reads the line [pos, end) of `chunk` in place: no line becomes a string of its own. False, reading nothing, for a hunk header while a hunk is
  // open: that hunk is closed first. A plain function rather than a generator of its own per
  // line, which took twice as long over 100,000 lines and left an object behind for each.
  function line(chunk: string, pos: number, end: number): boolean {
    const first = pos < end ? chunk.charCodeAt(pos) : -1;
    if (first === 0x40 /* @ */ && pos + 1 < end && chunk.charCodeAt(pos + 1) === 0x40) {
      if (open) return false;
      const { leftStart, rightStart } = parseHunkHeader(chunk.slice(pos, end));
      left = leftStart;
      right = rightStart;
      starting.push([leftStart, rightStart]);
      open = true;
      firstLine = lineRecords.size;
      pushLine(pos, end, SEPARATOR, NONE, NONE);
      return true;
    }
    // Neither can be a hunk line, which always begins with "+", "-" or a blank.
    if (first === 0x64 /* d */ && chunk.startsWith('diff --git ', pos)) fileCount += 1;
    else if (first === 0x42 /* B */ && isBinaryNote(chunk.slice(pos, end))) isBinary = true;
    if (!open) return true;
    switch (first) {
      case 0x2b /* + */:
        pushLine(pos + 1, end, ADDED, NONE, right++);
        addedCount += 1;
        break;
      case 0x2d /* - */:
        pushLine(pos + 1, end, REMOVED, left++, NONE);
        removedCount += 1;
        break;
      case 0x20 /* blank */:
        pushLine(pos + 1, end, UNCHANGED, left++, right++);
        break;
      default:
      // The marker for a missing final line feed, an empty piece, or text of no hunk.
    }
    return true;
  }

  // The pieces the lines are read from, as they came, and the first line of each.
  const chunks: string[] = [];
  const chunkLines: number[] = [];
  const begin = (chunk: string) => {
    chunks.push(chunk);
    chunkLines.push(lineRecords.size);
  };
  let taken = 0;
  // Reads the lines of `chunk` from `pos` that a line feed ends; where the rest begins.
  function* lines(chunk: string, pos: number): Generator<void, number, unknown> {
    for (;;) {
      const feed = chunk.indexOf('\n', pos);
      if (feed < 0) return pos;
      if (!line(chunk, pos, feed)) {
        yield* closeHunk();
        continue;
      }
      pos = feed + 1;
      if (++taken === step) {
        taken = 0;
        yield;
      }
    }
  }

  // The parts of the line not yet ended by a line feed.
  let carried: string[] = [];
  for (let piece = yield true; piece !== undefined; piece = yield true) {
    const feed = piece.indexOf('\n');
    // A piece within a long line is only kept: joined once, when the line ends.
    if (feed < 0) {
      if (piece.length > 0) carried.push(piece);
      continue;
    }
    let pos = 0;
    if (carried.length > 0) {
      // The line begun in earlier pieces is a chunk of its own; the piece holds the lines after.
      carried.push(piece.slice(0, feed + 1));
      const joined = carried.join('');
      carried = [];
      begin(joined);
      yield* lines(joined, 0);
      pos = feed + 1;
    }
    begin(piece);
    pos = yield* lines(piece, pos);
    if (pos < piece.length) carried.push(piece.slice(pos));
  }
  // The text's last line: empty when it ends with a line feed.
  const rest = carried.join('');
  begin(rest);
  if (!line(rest, 0, rest.length)) {
    yield* closeHunk();
    line(rest, 0, rest.length);
  }
  if (open) yield* closeHunk();

  const parsed = new DiffRows(chunks, chunkLines, lineRecords, rows, spans);
  const hunks = spans.map((span, k): Hunk => {
    const next = spans[k + 1];
    const lineEnd = next ? next.firstLine : lineRecords.size;
    const rowEnd = next ? next.firstRow : rows.size;
    const id = String(span.rowIds - 1);
    const [leftStart, rightStart] = starting[k];
    return new ParsedHunk(
      id,
      leftStart,
      rightStart,
      span.firstRow,
      parsed,
      [span.firstLine, lineEnd],
      rowEnd,
    );
  });

  return {
    leftPath,
    rightPath,
    hunks,
    rows: parsed,
    addedCount,
    removedCount,
    isIdentical: hunks.length === 0 && !isBinary,
    isBinary,
    fileCount,
  };
}

/**
 * Pairs a hunk's lines into split-view rows: each run of removed lines with the run of added
 * lines right after it, by position; the lines left over get an empty other half.
 */
export function pairHunkLines(lines: DiffLine[]): PairedRow[] {
  const rows: PairedRow[] = [];
  const typeAt = (k: number) => TYPES.indexOf(lines[k].type);
  const emit = (l: number, r: number) =>
    rows.push({
      id: nextDiffId(),
      leftLine: l === NONE ? null : lines[l],
      rightLine: r === NONE ? null : lines[r],
    });
  const steps = pairSteps(typeAt, 0, lines.length, emit, Infinity);
  while (!steps.next().done);
  return rows;
}

// The pairing of lines [from, to), whose types `typeAt` gives: `emit` gets each row's left and
// right line (NONE for an empty half). Pauses after about every `step` rows.
function* pairSteps(
  typeAt: (k: number) => number,
  from: number,
  to: number,
  emit: (left: number, right: number) => void,
  step: number,
): Generator<void, void, unknown> {
  let made = 0;
  let i = from;
  const runEnd = (at: number, type: number) => {
    let end = at;
    while (end < to && typeAt(end) === type) end += 1;
    return end;
  };
  while (i < to) {
    if (made >= step) {
      made = 0;
      yield;
    }
    const type = typeAt(i);
    if (type === REMOVED) {
      const removedEnd = runEnd(i, REMOVED);
      const addedEnd = runEnd(removedEnd, ADDED);
      const r = removedEnd - i;
      const a = addedEnd - removedEnd;
      for (let k = 0; k < Math.max(r, a); k++) {
        if (made >= step) {
          made = 0;
          yield;
        }
        emit(k < r ? i + k : NONE, k < a ? removedEnd + k : NONE);
        made += 1;
      }
      i = addedEnd;
    } else {
      emit(type === ADDED ? NONE : i, i);
      made += 1;
      i += 1;
    }
  }
}
