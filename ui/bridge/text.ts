// UTF-8 for the text files the page reads and writes. A leading byte-order mark is dropped on
// decoding and reported, so that a save can write it back.

import { nextTask } from './tasks';

export interface DecodedText {
  text: string;
  hadBom: boolean;
}

const BOM = [0xef, 0xbb, 0xbf];

function startsWithBom(bytes: Uint8Array): boolean {
  return bytes.length >= 3 && bytes[0] === BOM[0] && bytes[1] === BOM[1] && bytes[2] === BOM[2];
}

const lossyDecoder = new TextDecoder('utf-8', { ignoreBOM: true });
const strictDecoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });

/** Decodes UTF-8, each maximal invalid sequence becoming U+FFFD; drops a leading BOM. */
export function decodeUtf8(bytes: Uint8Array): DecodedText {
  const hadBom = startsWithBom(bytes);
  return { text: lossyDecoder.decode(hadBom ? bytes.subarray(3) : bytes), hadBom };
}

/** Offset of the first byte that does not start or continue a well-formed UTF-8 sequence. */
export function firstInvalidUtf8Offset(bytes: Uint8Array): number {
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i];
    let need: number;
    let lo = 0x80;
    let hi = 0xbf;
    if (b < 0x80) need = 0;
    else if (b >= 0xc2 && b <= 0xdf) need = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b === 0xe0) lo = 0xa0;
      if (b === 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b === 0xf0) lo = 0x90;
      if (b === 0xf4) hi = 0x8f;
    } else return i;
    for (let k = 1; k <= need; k++) {
      const c = bytes[i + k];
      if (c === undefined || c < lo || c > hi) return i;
      lo = 0x80;
      hi = 0xbf;
    }
    i += need + 1;
  }
  return -1;
}

function invalidUtf8(body: Uint8Array, hadBom: boolean): Error {
  const offset = firstInvalidUtf8Offset(body) + (hadBom ? 3 : 0);
  return new Error(`the file is not valid UTF-8 text (invalid byte at offset ${offset})`);
}

/** Like `decodeUtf8`, but refuses bytes that are not valid UTF-8, so that nothing is written
 *  back with U+FFFD in place of the original bytes. */
export function decodeUtf8Strict(bytes: Uint8Array): DecodedText {
  const hadBom = startsWithBom(bytes);
  const body = hadBom ? bytes.subarray(3) : bytes;
  try {
    return { text: strictDecoder.decode(body), hadBom };
  } catch {
    throw invalidUtf8(body, hadBom);
  }
}

/** Bytes that `decodeUtf8StrictInSteps` decodes in one task. */
export const DECODE_STEP = 1 << 20;

/** `decodeUtf8Strict` for a long text: `step` bytes at a time, each step in a task of its own,
 *  so that the page goes on answering meanwhile. */
export async function decodeUtf8StrictInSteps(
  bytes: Uint8Array,
  step = DECODE_STEP,
): Promise<DecodedText> {
  if (bytes.length <= step) return decodeUtf8Strict(bytes);
  const hadBom = startsWithBom(bytes);
  const body = hadBom ? bytes.subarray(3) : bytes;
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });
  const parts: string[] = [];
  for (let at = 0; at < body.length; at += step) {
    if (at > 0) await nextTask();
    const end = Math.min(at + step, body.length);
    try {
      // A sequence cut by the step's end is completed by the next step.
      parts.push(decoder.decode(body.subarray(at, end), { stream: end < body.length }));
    } catch {
      throw invalidUtf8(body, hadBom);
    }
  }
  return { text: parts.join(''), hadBom };
}

const encoder = new TextEncoder();

/** The UTF-8 bytes of `text`, after a byte-order mark when `withBom` is true. */
export function encodeUtf8(text: string, withBom = false): Uint8Array {
  const encoded = encoder.encode(text);
  // A view of this realm's Uint8Array: the encoder's own may come from another (as under jsdom).
  const body = new Uint8Array(encoded.buffer, encoded.byteOffset, encoded.length);
  if (!withBom) return body;
  const bytes = new Uint8Array(body.length + 3);
  bytes.set(BOM);
  bytes.set(body, 3);
  return bytes;
}

// A text from the host keeps each byte of a file name that is not UTF-8 as a lone surrogate
// U+DC80–U+DCFF, so that it goes back to the host unchanged.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text as it is shown: each lone surrogate becomes U+FFFD. */
export function shownText(text: string): string {
  return text.replace(LONE_SURROGATE, '\uFFFD');
}

/** The bytes a text from the host stands for: its UTF-8, except that each lone surrogate
 *  U+DC80–U+DCFF is the single byte 0x80–0xFF it stands for (a byte of a file name that is not
 *  UTF-8); any other lone surrogate is U+FFFD. */
export function bytesOf(text: string): Uint8Array {
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (const match of text.matchAll(LONE_SURROGATE)) {
    const at = match.index ?? 0;
    const unit = text.charCodeAt(at);
    pieces.push(encodeUtf8(text.slice(from, at)));
    pieces.push(
      unit >= 0xdc80 && unit <= 0xdcff ? Uint8Array.of(unit - 0xdc00) : encodeUtf8('\uFFFD'),
    );
    from = at + 1;
  }
  if (from === 0) return encodeUtf8(text);
  pieces.push(encodeUtf8(text.slice(from)));
  const bytes = new Uint8Array(pieces.reduce((n, piece) => n + piece.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return bytes;
}

/** The parts' bytes one after another, in one array. */
export function joinBytes(parts: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const part of parts) size += part.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
