import { invoke } from './core';
import { bytesOf, encodeUtf8, joinBytes } from './text';

// The characters that encodeURIComponent leaves as they are.
const UNRESERVED = /[A-Za-z0-9\-_.!~*'()]/;

/** A path percent-encoded byte by byte, as encodeURIComponent does for well-formed text; a
 *  byte of a name that is not UTF-8 (a lone surrogate from the host) is encoded as that byte. */
export function encodePathComponent(path: string): string {
  let out = '';
  for (const byte of bytesOf(path)) {
    const char = String.fromCharCode(byte);
    out +=
      byte < 0x80 && UNRESERVED.test(char)
        ? char
        : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** The whole content of a file as raw bytes; decode it with `decodeUtf8` or `decodeUtf8Strict`
 *  (`decodeUtf8StrictInSteps` for a long one). */
export async function readTextFile(path: string): Promise<Uint8Array> {
  const answer = await invoke<ArrayBuffer | Uint8Array | number[]>('plugin:fs|read_text_file', {
    path,
  });
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer);
  throw 'unexpected answer from the file read';
}

declare global {
  interface Window {
    /** The announcements sent that the host has not answered yet; the host asks for it when
     *  the window is to close, and waits while it is not 0. */
    __KESTROLIN_SAVES_ANNOUNCING__?: number;
  }
}

/** The host's id of an announced write; null when the host did not take the announcement. */
export type Announcement = Promise<number | null>;

/**
 * Tells the host at once that a write of `path` is on its way, so that a close of the window
 * waits for it. Answer it with the write (`announced`) or with `withdrawWrite`.
 */
export function announceWrite(path: string): Announcement {
  const counted = typeof window !== 'undefined';
  if (counted)
    window.__KESTROLIN_SAVES_ANNOUNCING__ = (window.__KESTROLIN_SAVES_ANNOUNCING__ ?? 0) + 1;
  return invoke<number>('plugin:fs|announce_write', { path })
    .then(
      (id) => (typeof id === 'number' ? id : null),
      () => null,
    )
    .finally(() => {
      if (counted) window.__KESTROLIN_SAVES_ANNOUNCING__! -= 1;
    });
}

/** The announced write will not come. */
export async function withdrawWrite(announcement: Announcement): Promise<void> {
  const id = await announcement;
  if (id !== null) await invoke('plugin:fs|withdraw_write', { id }).catch(() => {});
}

export interface WriteOptions {
  /** The announcement this write answers. */
  announced?: number | null;
  /** The write is made only if the file holds these bytes (their count and SHA-256, in hex). */
  expect?: { size: number; sha256: string };
}

/** The most bytes an announced write sends in one call: the engine takes a long body across
 *  much more slowly per byte than a few shorter ones (36 MB: seconds against under one). */
export const WRITE_PIECE_BYTES = 2 << 20;

/** How many pieces an announced write has on their way to the host at once: the next one goes
 *  while the host takes the last, instead of the page waiting for each answer in turn. */
export const WRITE_PIECES_IN_FLIGHT = 3;

/** The bytes of `parts` one after another, in pieces of WRITE_PIECE_BYTES (the last shorter),
 *  each handed to `send` with its offset. Up to WRITE_PIECES_IN_FLIGHT of them are sent before
 *  the first is answered, each from an array of its own, which is used again only once its
 *  send has resolved: copying into memory the page has written to before costs far less than
 *  into new memory. The last piece goes once every other one has been answered. */
async function inPieces(
  parts: readonly Uint8Array[],
  send: (piece: Uint8Array, at: number, last: boolean) => Promise<unknown>,
): Promise<unknown> {
  let total = 0;
  for (const part of parts) total += part.length;
  const size = Math.min(total, WRITE_PIECE_BYTES);
  const free: Uint8Array[] = [];
  const flying = new Set<Promise<void>>();
  let failure: { reason: unknown } | null = null;
  let stage = new Uint8Array(size);
  let filled = 0;
  let sent = 0;
  for (const part of parts) {
    for (let at = 0; at < part.length;) {
      const take = Math.min(part.length - at, stage.length - filled);
      stage.set(part.subarray(at, at + take), filled);
      filled += take;
      at += take;
      if (filled === stage.length && sent + filled < total) {
        const piece = stage;
        const going: Promise<void> = send(piece, sent, false).then(
          () => {
            flying.delete(going);
            free.push(piece);
          },
          (reason) => {
            flying.delete(going);
            failure ??= { reason };
          },
        );
        flying.add(going);
        sent += filled;
        filled = 0;
        while (flying.size >= WRITE_PIECES_IN_FLIGHT) await Promise.race(flying);
        if (failure) break;
        stage = free.pop() ?? new Uint8Array(size);
      }
    }
    if (failure) break;
  }
  while (flying.size > 0) await Promise.race(flying);
  if (failure) throw failure.reason;
  return send(stage.subarray(0, filled), sent, true);
}

/** Creates the file or replaces its whole content; a string is written as UTF-8 without BOM,
 *  parts one after another. An announced write sends its bytes in pieces, the last one with
 *  the write itself. Resolves with the host's answer: the count and SHA-256 of what it wrote. */
export async function writeTextFile(
  path: string,
  data: string | Uint8Array | readonly Uint8Array[],
  options: WriteOptions = {},
): Promise<unknown> {
  const parts =
    typeof data === 'string' ? [encodeUtf8(data)] : data instanceof Uint8Array ? [data] : data;
  const headers: Record<string, string> = {
    path: encodePathComponent(path),
    options: options.expect ? JSON.stringify({ expect: options.expect }) : '{}',
  };
  const write = (bytes: Uint8Array) => invoke('plugin:fs|write_text_file', bytes, { headers });
  if (options.announced == null) {
    return write(parts.length === 1 ? parts[0] : joinBytes(parts));
  }
  const announced = String(options.announced);
  headers.announced = announced;
  let writing = false;
  try {
    return await inPieces(parts, (piece, at, last) => {
      if (last) {
        writing = true;
        return write(piece);
      }
      return invoke('plugin:fs|write_piece', piece, { headers: { announced, at: String(at) } });
    });
  } catch (err) {
    // The write will not come: the host drops the pieces and the announcement.
    if (!writing) {
      await invoke('plugin:fs|withdraw_write', { id: options.announced }).catch(() => {});
    }
    throw err;
  }
}
