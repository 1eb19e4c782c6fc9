// The page's model of a file with git's conflict markers: the parser, the resolution rules, and
// composing and saving the resolved text.

import { writeTextFile, withdrawWrite, type Announcement } from '../bridge/fs';
import { nextTask } from '../bridge/tasks';
import { baseName } from './baseName';
import { encodeUtf8, joinBytes } from '../bridge/text';
import { mark } from '../bridge/timeline';

export type ResolutionOrder =
  | 'mineBaseTheirs'
  | 'mineTheirsBase'
  | 'baseMineTheirs'
  | 'baseTheirsMine'
  | 'theirsMineBase'
  | 'theirsBaseMine';

export type Resolution =
  | { type: 'unresolved' }
  | { type: 'useLeft' }
  | { type: 'useRight' }
  | { type: 'useBase' }
  | { type: 'useBoth'; leftFirst: boolean }
  | { type: 'useAll'; order: ResolutionOrder }
  | { type: 'custom'; text: string };

export interface Conflict {
  id: string;
  /** Mine. */
  leftLines: string[];
  /** The common ancestor's lines; empty without a base marker. */
  baseLines: string[];
  /** Theirs. */
  rightLines: string[];
  resolution: Resolution;
}

export interface ContextSection {
  type: 'context';
  id: string;
  /** Never empty; each line without its line feed. */
  lines: string[];
  /** 1-based number of the first line in the conflicted file. */
  startLine: number;
}

export interface ConflictSection {
  type: 'conflict';
  conflict: Conflict;
}

export type MergeSection = ContextSection | ConflictSection;

export interface MergeFile {
  inputPath: string;
  /** Where the resolved text is written: the conflicted file itself. */
  outputPath: string;
  sections: MergeSection[];
  /** The conflicted file ended with a line feed; the saved file does too. */
  finalNewline: boolean;
  /** The conflicted file began with a byte-order mark; the saved file does too. */
  hadBom: boolean;
  /** The file's bytes as they were read, when known: the text was decoded from them. */
  source?: Uint8Array;
  /** The line of the opening marker of a conflict that is never closed; its lines, markers
   *  included, are context. */
  unclosedLine?: number;
}

export interface ConflictRow {
  /** 1-based position within its conflict. */
  id: string;
  mine: string | null;
  base: string | null;
  theirs: string | null;
}

export const RESOLUTION_ORDERS: readonly ResolutionOrder[] = [
  'mineBaseTheirs',
  'mineTheirsBase',
  'baseMineTheirs',
  'baseTheirsMine',
  'theirsMineBase',
  'theirsBaseMine',
];

const ORDER_LABELS: Record<ResolutionOrder, string> = {
  mineBaseTheirs: 'Mine, Base, Theirs',
  mineTheirsBase: 'Mine, Theirs, Base',
  baseMineTheirs: 'Base, Mine, Theirs',
  baseTheirsMine: 'Base, Theirs, Mine',
  theirsMineBase: 'Theirs, Mine, Base',
  theirsBaseMine: 'Theirs, Base, Mine',
};

export const UNRESOLVED_SAVE_ERROR = 'All conflicts must be resolved before saving.';

/** What the merge view says of a file whose conflict opened at `line` is never closed. Such a
 *  file is not marked as resolved: it would still hold the marker, and git would count the
 *  merge as failed. */
export const unclosedConflictNote = (line: number) =>
  `The conflict opened at line ${line} is never closed: its lines stay in the file as they ` +
  'are, and the file cannot be marked as resolved.';

let mergeCounter = 0;

/** The next identifier of the page's merge records: "1", "2", ... never reused. */
export function nextMergeId(): string {
  mergeCounter += 1;
  return String(mergeCounter);
}

// git's markers: an opening one is seven or more "<" (more with conflict-marker-size) and a
// blank or the line's end; the conflict's base, separator and closing markers are exactly as
// many "|", "=" or ">" and a blank or the line's end. So a Markdown underline of "=" inside a
// conflict is content, whatever its length.
const MIN_MARKER = 7;
const LESS_THAN = 0x3c;

/** Whether `line` is `size` times `char` followed by a blank, a carriage return that ends the
 *  line, or nothing. */
function isMarker(line: string, char: string, size: number): boolean {
  if (line.length < size) return false;
  for (let k = 0; k < size; k++) if (line[k] !== char) return false;
  const after = line[size];
  return (
    after === undefined ||
    after === ' ' ||
    after === '\t' ||
    (after === '\r' && line.length === size + 1)
  );
}

/** The length of the opening marker that `line` is, or 0. */
function openingSize(line: string): number {
  let size = 0;
  while (line[size] === '<') size++;
  return size >= MIN_MARKER && isMarker(line, '<', size) ? size : 0;
}

/**
 * Parses a conflicted file's text (cut at line feeds only, so carriage returns stay in the
 * lines). `hadBom` tells whether the file began with a byte-order mark, which the text no longer
 * holds. Never fails: a conflict whose closing marker never comes stays in the file as context,
 * marker lines included, and `unclosedLine` names its opening marker's line.
 */
export function parseConflictMarkers(
  text: string,
  path: string,
  hadBom = false,
  source?: Uint8Array,
): MergeFile {
  const steps = parseSteps(text, path, hadBom, source, Infinity);
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

/** Lines that `parseConflictMarkersInSteps` reads in one task. */
export const PARSE_STEP = 20_000;

/** The same as `parseConflictMarkers`, `step` lines at a time, with a task between the steps
 *  so that the page answers its input while a long file is read. */
export async function parseConflictMarkersInSteps(
  text: string,
  path: string,
  hadBom = false,
  source?: Uint8Array,
  step = PARSE_STEP,
): Promise<MergeFile> {
  const steps = parseSteps(text, path, hadBom, source, step);
  let next = steps.next();
  while (!next.done) {
    await nextTask();
    next = steps.next();
  }
  return next.value;
}

/** The parse, pausing (yielding) after every `step` lines. Runs of lines are cut out of the
 *  file's lines once their end is known rather than gathered line by line, and a context line
 *  that does not begin with "<" is passed over at the cost of one character's look: a long file
 *  is mostly context, read once before the engine has compiled this loop. */
function* parseSteps(
  text: string,
  path: string,
  hadBom: boolean,
  source: Uint8Array | undefined,
  step: number,
): Generator<void, MergeFile, void> {
  const lines = text.split('\n');
  const finalNewline = lines.length > 1 && lines[lines.length - 1] === '';
  if (lines[lines.length - 1] === '') lines.pop();
  const count = lines.length;

  const sections: MergeSection[] = [];
  let mine: string[] = [];
  let base: string[] = [];
  let state: 'context' | 'inLeft' | 'inBase' | 'inRight' = 'context';
  let contextFrom = 0; // index of the first line of the context being read
  let sideFrom = 0; // index of the first line of the side being read
  let conflictStart = 0; // index of the open conflict's opening marker
  let size = 0; // the open conflict's marker length

  const closeContext = (end: number) => {
    if (end > contextFrom) {
      sections.push({
        type: 'context',
        id: nextMergeId(),
        lines: lines.slice(contextFrom, end),
        startLine: contextFrom + 1,
      });
    }
  };

  for (let from = 0; from < count; from += step) {
    if (from > 0) yield;
    const end = Math.min(count, from + step);
    for (let k = from; k < end; k++) {
      const line = lines[k];
      switch (state) {
        case 'context':
          if (line.charCodeAt(0) !== LESS_THAN) break;
          size = openingSize(line);
          if (size > 0) {
            closeContext(k);
            conflictStart = k;
            sideFrom = k + 1;
            state = 'inLeft';
          }
          break;
        case 'inLeft':
          if (isMarker(line, '|', size)) {
            mine = lines.slice(sideFrom, k);
            sideFrom = k + 1;
            state = 'inBase';
          } else if (isMarker(line, '=', size)) {
            mine = lines.slice(sideFrom, k);
            base = [];
            sideFrom = k + 1;
            state = 'inRight';
          }
          break;
        case 'inBase':
          if (isMarker(line, '=', size)) {
            base = lines.slice(sideFrom, k);
            sideFrom = k + 1;
            state = 'inRight';
          }
          break;
        case 'inRight':
          if (isMarker(line, '>', size)) {
            const conflict: Conflict = {
              id: nextMergeId(),
              leftLines: mine,
              baseLines: base,
              rightLines: lines.slice(sideFrom, k),
              resolution: { type: 'unresolved' },
            };
            sections.push({ type: 'conflict', conflict });
            state = 'context';
            contextFrom = k + 1;
          }
          break;
      }
    }
  }

  let unclosedLine: number | undefined;
  if (state === 'context') {
    closeContext(count);
  } else {
    // An unterminated conflict: its lines go back unchanged, joined to the context before it.
    unclosedLine = conflictStart + 1;
    const last = sections[sections.length - 1];
    if (last?.type === 'context' && last.startLine + last.lines.length === conflictStart + 1) {
      sections[sections.length - 1] = { ...last, lines: lines.slice(last.startLine - 1) };
    } else {
      contextFrom = conflictStart;
      closeContext(count);
    }
  }

  const file: MergeFile = { inputPath: path, outputPath: path, sections, finalNewline, hadBom };
  if (unclosedLine !== undefined) file.unclosedLine = unclosedLine;
  if (source) file.source = source;
  return file;
}

/** The order after `order` in RESOLUTION_ORDERS, wrapping round; the first for an unknown one. */
export function nextOrder(order: ResolutionOrder): ResolutionOrder {
  const at = RESOLUTION_ORDERS.indexOf(order);
  return RESOLUTION_ORDERS[at < 0 ? 0 : (at + 1) % RESOLUTION_ORDERS.length];
}

export function orderLabel(order: ResolutionOrder): string {
  return ORDER_LABELS[order] ?? '';
}

export function isResolved(resolution: Resolution): boolean {
  return resolution.type !== 'unresolved';
}

/** The lines a conflict contributes under its resolution (an unresolved one gives Mine). */
export function resolvedLines(conflict: Conflict): string[] {
  const { leftLines, baseLines, rightLines, resolution } = conflict;
  switch (resolution.type) {
    case 'unresolved':
    case 'useLeft':
      return leftLines;
    case 'useRight':
      return rightLines;
    case 'useBase':
      return baseLines;
    case 'useBoth':
      return resolution.leftFirst ? [...leftLines, ...rightLines] : [...rightLines, ...leftLines];
    case 'useAll': {
      const lists = { mine: leftLines, base: baseLines, theirs: rightLines };
      return orderSequence(resolution.order).flatMap((side) => lists[side]);
    }
    case 'custom':
      return resolution.text.split('\n');
  }
}

function orderSequence(order: ResolutionOrder): ('mine' | 'base' | 'theirs')[] {
  switch (order) {
    case 'mineBaseTheirs':
      return ['mine', 'base', 'theirs'];
    case 'mineTheirsBase':
      return ['mine', 'theirs', 'base'];
    case 'baseMineTheirs':
      return ['base', 'mine', 'theirs'];
    case 'baseTheirsMine':
      return ['base', 'theirs', 'mine'];
    case 'theirsMineBase':
      return ['theirs', 'mine', 'base'];
    case 'theirsBaseMine':
      return ['theirs', 'base', 'mine'];
  }
}

export function resolutionLabel(resolution: Resolution): string {
  switch (resolution.type) {
    case 'unresolved':
      return '';
    case 'useLeft':
      return 'Using Mine';
    case 'useRight':
      return 'Using Theirs';
    case 'useBase':
      return 'Using Base (Common Ancestor)';
    case 'useBoth':
      return resolution.leftFirst
        ? 'Using Both — Mine then Theirs'
        : 'Using Both — Theirs then Mine';
    case 'useAll':
      return 'Using All Three — ' + orderLabel(resolution.order);
    case 'custom':
      return 'Custom Edit';
  }
}

/** The conflict's three lists side by side, one row per position of the longest. */
export function zipConflictRows(conflict: Conflict): ConflictRow[] {
  const { leftLines, baseLines, rightLines } = conflict;
  const n = Math.max(leftLines.length, baseLines.length, rightLines.length);
  const rows: ConflictRow[] = [];
  for (let k = 0; k < n; k++) {
    rows.push({
      id: String(k + 1),
      mine: k < leftLines.length ? leftLines[k] : null,
      base: k < baseLines.length ? baseLines[k] : null,
      theirs: k < rightLines.length ? rightLines[k] : null,
    });
  }
  return rows;
}

export function conflictsOf(file: MergeFile): Conflict[] {
  const conflicts: Conflict[] = [];
  for (const section of file.sections) {
    if (section.type === 'conflict') conflicts.push(section.conflict);
  }
  return conflicts;
}

export function countUnresolved(file: MergeFile): number {
  let count = 0;
  for (const section of file.sections) {
    if (section.type === 'conflict' && !isResolved(section.conflict.resolution)) count++;
  }
  return count;
}

export function allResolved(file: MergeFile): boolean {
  return countUnresolved(file) === 0;
}

/** The output lines: context lines, and each conflict's lines under its resolution. */
export function composeMergedLines(file: MergeFile): string[] {
  const out: string[] = [];
  for (const section of file.sections) {
    const lines = section.type === 'context' ? section.lines : resolvedLines(section.conflict);
    for (const line of lines) out.push(line);
  }
  return out;
}

/** The text a save writes: the output lines joined by line feeds, ended as the file was. */
export function composeMergedText(file: MergeFile): string {
  const lines = composeMergedLines(file);
  const text = lines.join('\n');
  return file.finalNewline && lines.length > 0 ? text + '\n' : text;
}

const LINE_FEED = 0x0a;
const BOM_BYTES = Uint8Array.of(0xef, 0xbb, 0xbf);
const FEED_BYTES = Uint8Array.of(LINE_FEED);

/** The bytes of a save in pieces, each one or more whole lines without the line feed after the
 *  last, with the byte-order mark to put first when the file had one. */
interface MergedPieces {
  pieces: Uint8Array[];
  hadBom: boolean;
  finalNewline: boolean;
}

/** The pieces of `composeMergedBytes`: a context section's are a view of the bytes the file was
 *  read from (made by the constructor: `subarray` costs more per call, and a long file has
 *  thousands of pieces); a conflict's are its resolved text, encoded. */
function mergedPieces(file: MergeFile, source: Uint8Array): MergedPieces {
  const pieces: Uint8Array[] = [];
  const { buffer, byteOffset } = source;
  let line = 1; // the line that begins at `at`
  let at = file.hadBom ? 3 : 0;
  const lineEnd = (from: number) => {
    const feed = source.indexOf(LINE_FEED, from);
    return feed < 0 ? source.length : feed;
  };
  for (const section of file.sections) {
    if (section.type === 'context') {
      for (; line < section.startLine; line++) at = lineEnd(at) + 1;
      const begin = at;
      for (; line < section.startLine + section.lines.length - 1; line++) at = lineEnd(at) + 1;
      const end = lineEnd(at);
      pieces.push(new Uint8Array(buffer, byteOffset + begin, end - begin));
      at = end + 1;
      line++;
    } else {
      const lines = resolvedLines(section.conflict);
      if (lines.length > 0) pieces.push(encodeUtf8(lines.join('\n')));
    }
  }
  return { pieces, hadBom: file.hadBom, finalNewline: file.finalNewline };
}

/** The pieces in the order they make the file: after the byte-order mark when the file had
 *  one, a line feed between two and after the last if the file ended with one. */
function mergedParts({ pieces, hadBom, finalNewline }: MergedPieces): Uint8Array[] {
  const parts: Uint8Array[] = hadBom ? [BOM_BYTES] : [];
  for (let k = 0; k < pieces.length; k++) {
    if (k > 0) parts.push(FEED_BYTES);
    parts.push(pieces[k]);
  }
  if (finalNewline && pieces.length > 0) parts.push(FEED_BYTES);
  return parts;
}

/**
 * The bytes a save writes: those of `composeMergedText` in UTF-8, after a byte-order mark when
 * the file had one. The context lines' bytes are taken from the bytes the file was read from
 * (lines are cut at the same line feeds in both), and only the resolved conflicts' text is
 * encoded, so a long file's save mostly copies.
 */
export function composeMergedBytes(file: MergeFile): Uint8Array {
  const source = file.source;
  if (!source) return encodeUtf8(composeMergedText(file), file.hadBom);
  return joinBytes(mergedParts(mergedPieces(file, source)));
}

/** What the file on disk holds as far as the page knows: the bytes it was read with, or the
 *  bytes of the page's last save of it, or the count and SHA-256 of those (as the host wrote
 *  them). */
export interface DiskState {
  bytes?: Uint8Array;
  expect?: Expectation;
  saved: boolean;
}

/** A file's byte count and the SHA-256 of its bytes, in lower-case hex. */
export interface Expectation {
  size: number;
  sha256: string;
}

const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The file service's text for a path that is not there ("… (os error 2)", or 20 when a folder
 *  on the way is no longer one). */
const isMissing = (err: unknown) => /\(os error (2|20)\)$/.test(failureText(err));

// The expectations of byte arrays, each taken once: the digest of a long file takes the page's
// thread a while to hand over, and another thread a while more.
const expectations = new WeakMap<Uint8Array, Promise<Expectation>>();

/** What the host is to find in the file before it writes: the bytes' count and SHA-256. Taken
 *  once per byte array; `expectDisk` when a file is opened has it ready for the first save. */
function expectation(bytes: Uint8Array): Promise<Expectation> {
  let known = expectations.get(bytes);
  if (!known) {
    known = (async () => {
      const digest = new Uint8Array(
        await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>),
      );
      mark('save digest');
      let sha256 = '';
      for (const byte of digest) sha256 += byte.toString(16).padStart(2, '0');
      return { size: bytes.length, sha256 };
    })();
    expectations.set(bytes, known);
    known.catch(() => expectations.delete(bytes));
  }
  return known;
}

/** What the save is to find on disk, for `disk`. */
export function expectDisk(disk: DiskState): Promise<Expectation> {
  if (disk.expect) return Promise.resolve(disk.expect);
  return expectation(disk.bytes ?? new Uint8Array());
}

const isExpectation = (value: unknown): value is Expectation =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as Expectation).size === 'number' &&
  typeof (value as Expectation).sha256 === 'string';

/** The write's refusal, in words that name the file when the host found it other than
 *  `disk` says (or could not read it to check); any other failure as it is. */
function refusal(path: string, err: unknown, disk: DiskState): unknown {
  const name = baseName(path);
  const text = failureText(err);
  if (text === `${path} holds other bytes than the write expects`) {
    return new Error(
      `Not saved: another program changed ${name} since it was ` +
        `${disk.saved ? 'last saved' : 'opened'}. Nothing was written.`,
    );
  }
  if (!text.startsWith(`failed to read ${path}: `)) return err;
  return new Error(
    isMissing(err)
      ? `Not saved: ${name} is no longer there; another program deleted or moved it. ` +
          'Nothing was written.'
      : `Not saved: ${name} could not be read to check it for changes (${text}). ` +
          'Nothing was written.',
  );
}

/**
 * Writes the resolved text over `outputPath`, with the byte-order mark when the file had one,
 * once the file is found to hold what `disk` says; resolves with what it then holds. Refuses
 * while a conflict is unresolved or one is never closed, and when another program has changed,
 * replaced or deleted the file; a failing write fails with the write's own error.
 * `announcement`, the host's word that this write is on its way, is answered by the write or
 * withdrawn.
 */
export async function saveMergedFile(
  file: MergeFile,
  disk: DiskState,
  announcement?: Announcement,
): Promise<DiskState> {
  let writing = false;
  try {
    if (!allResolved(file)) throw new Error(UNRESOLVED_SAVE_ERROR);
    if (file.unclosedLine !== undefined) throw new Error(unclosedConflictNote(file.unclosedLine));
    // The host checks the file against what the page last knew of it (its digest, taken when
    // the file was opened, or the host's own of its last save) and writes in the same call.
    // The file is cut into its pieces in a task after the one that asked for the save.
    const expected = expectDisk(disk);
    expected.catch(() => {});
    await nextTask();
    // A long file's parts are mostly views of the bytes it was read from: they go to the host
    // as they are, never copied into one array.
    const parts = file.source
      ? mergedParts(mergedPieces(file, file.source))
      : [composeMergedBytes(file)];
    mark('save composed');
    const options = { expect: await expected, announced: await announcement };
    mark('save sent');
    writing = true;
    const written = await writeTextFile(file.outputPath, parts, options).catch((err) => {
      throw refusal(file.outputPath, err, disk);
    });
    // The host answers with what it wrote; without that, the bytes are the page's own.
    if (isExpectation(written)) return { expect: written, saved: true };
    return { bytes: joinBytes(parts), saved: true };
  } finally {
    if (!writing && announcement) void withdrawWrite(announcement);
  }
}
