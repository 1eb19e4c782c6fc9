import { invoke } from './core';
import { bytesOf, encodeUtf8 } from './text';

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

/** Creates the file or replaces its whole content; a string is written as UTF-8 without BOM. */
export async function writeTextFile(path: string, data: string | Uint8Array): Promise<void> {
  const bytes = typeof data === 'string' ? encodeUtf8(data) : data;
  await invoke('plugin:fs|write_text_file', bytes, {
    headers: { path: encodePathComponent(path), options: '{}' },
  });
}
