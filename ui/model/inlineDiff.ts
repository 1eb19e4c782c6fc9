// Per-character highlights of a removed line against the added line beside it: a longest common
// subsequence of code points, walked back from the ends of both lines.

/** Longest line compared, in UTF-16 code units. */
export const INLINE_DIFF_MAX_LENGTH = 500;
/** Share of changed code points at or above which no highlight is given. */
export const INLINE_DIFF_MAX_CHANGE_RATIO = 0.75;

export interface InlineSegment {
  text: string;
  changed: boolean;
}

export interface InlineDiffResult {
  removedSegments: InlineSegment[];
  addedSegments: InlineSegment[];
}

/** L[i][j] = length of the longest common subsequence of A[0..i) and B[0..j). */
export interface LcsTable {
  rows: number; // n + 1
  cols: number; // m + 1
  /** Row-major: L[i][j] is cells[i * cols + j]. */
  cells: Int32Array;
}

export interface LcsChanges {
  aChanged: Set<number>;
  bChanged: Set<number>;
}

type CodePoints = ArrayLike<number>;

/** Fills rows 1..n and columns 1..m of `cells` (row 0 and column 0 must be 0). */
function fillTable(a: CodePoints, n: number, b: CodePoints, m: number, cells: Int32Array): void {
  const cols = m + 1;
  for (let i = 1; i <= n; i++) {
    const ai = a[i - 1];
    const row = i * cols;
    const up = row - cols;
    let leftCell = 0; // L[i][j-1]
    for (let j = 1; j <= m; j++) {
      let v: number;
      if (ai === b[j - 1]) {
        v = cells[up + j - 1] + 1;
      } else {
        const above = cells[up + j];
        v = above > leftCell ? above : leftCell;
      }
      cells[row + j] = v;
      leftCell = v;
    }
  }
}

/**
 * Walks the table back from (n, m), marking changed positions with 1 in `aMarks` and `bMarks`.
 * Equal ends match at once; on a tie the added line's element is marked first.
 */
function walkBack(
  a: CodePoints,
  n: number,
  b: CodePoints,
  m: number,
  cells: Int32Array,
  aMarks: Uint8Array,
  bMarks: Uint8Array,
): void {
  const cols = m + 1;
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      i -= 1;
      j -= 1;
    } else if (j > 0 && (i === 0 || cells[i * cols + j - 1] >= cells[(i - 1) * cols + j])) {
      j -= 1;
      bMarks[j] = 1;
    } else {
      i -= 1;
      aMarks[i] = 1;
    }
  }
}

function runsOf(cps: CodePoints, n: number, marks: ArrayLike<number>): InlineSegment[] {
  const segments: InlineSegment[] = [];
  let start = 0;
  while (start < n) {
    const changed = marks[start] === 1;
    let end = start + 1;
    while (end < n && (marks[end] === 1) === changed) end += 1;
    let text = '';
    for (let k = start; k < end; k++) text += String.fromCodePoint(cps[k]);
    segments.push({ text, changed });
    start = end;
  }
  return segments;
}

/** The LCS table of A and B. */
export function lcsTable(a: CodePoints, b: CodePoints): LcsTable {
  const rows = a.length + 1;
  const cols = b.length + 1;
  const cells = new Int32Array(rows * cols);
  fillTable(a, a.length, b, b.length, cells);
  return { rows, cols, cells };
}

/** The positions of A and B that are not in the common subsequence the walk back picks. */
export function lcsBacktrack(a: CodePoints, b: CodePoints, table: LcsTable): LcsChanges {
  const aMarks = new Uint8Array(a.length);
  const bMarks = new Uint8Array(b.length);
  walkBack(a, a.length, b, b.length, table.cells, aMarks, bMarks);
  const toSet = (marks: Uint8Array) => {
    const set = new Set<number>();
    marks.forEach((mark, k) => mark && set.add(k));
    return set;
  };
  return { aChanged: toSet(aMarks), bChanged: toSet(bMarks) };
}

/** Cuts a code-point array into maximal runs of changed and unchanged positions. */
export function segmentRuns(cps: CodePoints, changed: ReadonlySet<number>): InlineSegment[] {
  const marks = new Uint8Array(cps.length);
  changed.forEach((k) => {
    if (k >= 0 && k < cps.length) marks[k] = 1;
  });
  return runsOf(cps, cps.length, marks);
}

// One working set for every call: the rows redraw many pairs, and a fresh table per call costs
// more than the comparison itself.
const scratchA = new Int32Array(INLINE_DIFF_MAX_LENGTH);
const scratchB = new Int32Array(INLINE_DIFF_MAX_LENGTH);
const marksA = new Uint8Array(INLINE_DIFF_MAX_LENGTH);
const marksB = new Uint8Array(INLINE_DIFF_MAX_LENGTH);
let scratchCells = new Int32Array(0);

/** Writes the code points of `text` into `out`; a lone surrogate is an element of its own. */
function toCodePoints(text: string, out: Int32Array): number {
  let n = 0;
  for (let k = 0; k < text.length; k++) {
    const unit = text.charCodeAt(k);
    if (unit >= 0xd800 && unit <= 0xdbff && k + 1 < text.length) {
      const next = text.charCodeAt(k + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out[n++] = (unit - 0xd800) * 0x400 + (next - 0xdc00) + 0x10000;
        k += 1;
        continue;
      }
    }
    out[n++] = unit;
  }
  return n;
}

/**
 * Compares a removed line with the added line beside it. Null when either is longer than
 * INLINE_DIFF_MAX_LENGTH UTF-16 units, when both are empty, or when the changed share of code
 * points reaches INLINE_DIFF_MAX_CHANGE_RATIO.
 */
export function computeInlineDiff(removed: string, added: string): InlineDiffResult | null {
  if (removed.length > INLINE_DIFF_MAX_LENGTH || added.length > INLINE_DIFF_MAX_LENGTH) {
    return null;
  }
  const a = scratchA;
  const b = scratchB;
  const n = toCodePoints(removed, a);
  const m = toCodePoints(added, b);
  const g = Math.max(n, m);
  if (g === 0) return null;

  // The walk back matches a common suffix before it reads the table, so the table is only
  // needed for what precedes it. (A common prefix is not safe to drop: "aaa" against "aa"
  // marks the first "a".)
  let suffix = 0;
  while (suffix < n && suffix < m && a[n - 1 - suffix] === b[m - 1 - suffix]) suffix += 1;
  const n2 = n - suffix;
  const m2 = m - suffix;

  const size = (n2 + 1) * (m2 + 1);
  if (scratchCells.length < size) {
    scratchCells = new Int32Array((INLINE_DIFF_MAX_LENGTH + 1) * (INLINE_DIFF_MAX_LENGTH + 1));
  }
  const cells = scratchCells;
  // Row 0 and column 0 of this call's shape; the rest is overwritten by the fill.
  cells.fill(0, 0, m2 + 1);
  for (let i = 1; i <= n2; i++) cells[i * (m2 + 1)] = 0;
  fillTable(a, n2, b, m2, cells);

  const common = cells[n2 * (m2 + 1) + m2] + suffix;
  const c = n + m - 2 * common;
  if (2 * c >= 3 * g) return null;

  marksA.fill(0, 0, n);
  marksB.fill(0, 0, m);
  walkBack(a, n2, b, m2, cells, marksA, marksB);
  return {
    removedSegments: runsOf(a, n, marksA),
    addedSegments: runsOf(b, m, marksB),
  };
}
