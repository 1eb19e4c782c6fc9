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
  lines: DiffLine[];
  leftStartLine: number;
  rightStartLine: number;
  pairedLines: PairedRow[];
}

export interface DiffResult {
  leftPath: string;
  rightPath: string;
  hunks: Hunk[];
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

// Runs a parse's steps one after the other.
function whole<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/** Parses git's unified diff of one file pair. Never fails: unknown lines are ignored. */
export function parseUnifiedDiff(text: string, leftPath: string, rightPath: string): DiffResult {
  return whole(parseSteps(text, leftPath, rightPath, Infinity));
}

/** `parseUnifiedDiff` for a long text: `step` lines (and rows) at a time, each step in a task of
 *  its own, so that the page goes on answering meanwhile. */
export async function parseUnifiedDiffInSteps(
  text: string,
  leftPath: string,
  rightPath: string,
  step = PARSE_STEP,
): Promise<DiffResult> {
  const steps = parseSteps(text, leftPath, rightPath, step);
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
    await nextTask();
  }
}

// The parse, pausing (yield) after every `step` lines of the text and every `step` rows paired.
function* parseSteps(
  text: string,
  leftPath: string,
  rightPath: string,
  step: number,
): Generator<void, DiffResult, void> {
  const hunks: Hunk[] = [];
  let addedCount = 0;
  let removedCount = 0;
  let isBinary = false;
  let fileCount = 0;

  let open = false;
  let lines: DiffLine[] = [];
  let leftStartLine = 0;
  let rightStartLine = 0;
  let left = 0;
  let right = 0;

  function* closeHunk(): Generator<void, void, void> {
    const id = nextDiffId();
    const pairedLines = yield* pairSteps(lines, step);
    hunks.push({ id, lines, leftStartLine, rightStartLine, pairedLines });
    lines = [];
  }

  // Each piece between line feeds, read in place: only a hunk line's content becomes a string.
  const length = text.length;
  let pos = 0;
  let taken = 0;
  for (;;) {
    const feed = text.indexOf('\n', pos);
    const end = feed < 0 ? length : feed;
    const first = pos < end ? text.charCodeAt(pos) : -1;

    if (first === 0x40 /* @ */ && pos + 1 < end && text.charCodeAt(pos + 1) === 0x40) {
      const piece = text.slice(pos, end);
      if (open) yield* closeHunk();
      const { leftStart, rightStart } = parseHunkHeader(piece);
      left = leftStartLine = leftStart;
      right = rightStartLine = rightStart;
      open = true;
      lines.push({
        id: nextDiffId(),
        type: 'contextSeparator',
        content: piece,
        lineNumberLeft: null,
        lineNumberRight: null,
      });
    } else {
      // Neither can be a hunk line, which always begins with "+", "-" or a blank.
      if (first === 0x64 /* d */ && text.startsWith('diff --git ', pos)) fileCount += 1;
      else if (first === 0x42 /* B */ && isBinaryNote(text.slice(pos, end))) isBinary = true;

      if (open) {
        switch (first) {
          case 0x2b /* + */:
            lines.push({
              id: nextDiffId(),
              type: 'added',
              content: text.slice(pos + 1, end),
              lineNumberLeft: null,
              lineNumberRight: right++,
            });
            addedCount += 1;
            break;
          case 0x2d /* - */:
            lines.push({
              id: nextDiffId(),
              type: 'removed',
              content: text.slice(pos + 1, end),
              lineNumberLeft: left++,
              lineNumberRight: null,
            });
            removedCount += 1;
            break;
          case 0x20 /* blank */:
            lines.push({
              id: nextDiffId(),
              type: 'unchanged',
              content: text.slice(pos + 1, end),
              lineNumberLeft: left++,
              lineNumberRight: right++,
            });
            break;
          default:
          // The marker for a missing final line feed, an empty piece, or text of no hunk.
        }
      }
    }
    if (feed < 0) break;
    pos = feed + 1;
    if (++taken === step) {
      taken = 0;
      yield;
    }
  }
  if (open) yield* closeHunk();

  return {
    leftPath,
    rightPath,
    hunks,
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
  return whole(pairSteps(lines, Infinity));
}

// The pairing, pausing after about every `step` rows.
function* pairSteps(lines: DiffLine[], step: number): Generator<void, PairedRow[], void> {
  const rows: PairedRow[] = [];
  let paused = 0;
  let i = 0;
  while (i < lines.length) {
    if (rows.length - paused >= step) {
      paused = rows.length;
      yield;
    }
    const line = lines[i];
    if (line.type === 'removed') {
      const removedEnd = runEnd(lines, i, 'removed');
      const addedEnd = runEnd(lines, removedEnd, 'added');
      const r = removedEnd - i;
      const a = addedEnd - removedEnd;
      for (let k = 0; k < Math.max(r, a); k++) {
        if (rows.length - paused >= step) {
          paused = rows.length;
          yield;
        }
        rows.push({
          id: nextDiffId(),
          leftLine: k < r ? lines[i + k] : null,
          rightLine: k < a ? lines[removedEnd + k] : null,
        });
      }
      i = addedEnd;
    } else if (line.type === 'added') {
      rows.push({ id: nextDiffId(), leftLine: null, rightLine: line });
      i += 1;
    } else {
      rows.push({ id: nextDiffId(), leftLine: line, rightLine: line });
      i += 1;
    }
  }
  return rows;
}

function runEnd(lines: DiffLine[], from: number, type: DiffLineType): number {
  let end = from;
  while (end < lines.length && lines[end].type === type) end += 1;
  return end;
}
