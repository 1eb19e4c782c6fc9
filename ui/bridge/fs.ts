import { invoke } from './core';
import { encodeUtf8 } from './text';

/** The whole content of a file as raw bytes; decode it with `decodeUtf8` or `decodeUtf8Strict`. */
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
    headers: { path: encodeURIComponent(path), options: '{}' },
  });
}
