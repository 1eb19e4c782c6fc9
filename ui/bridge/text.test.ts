import { describe, expect, it, vi } from 'vitest';
import {
  bytesOf,
  decodeUtf8,
  decodeUtf8Strict,
  decodeUtf8StrictInSteps,
  encodeUtf8,
  firstInvalidUtf8Offset,
  shownText,
} from './text';

const bytes = (...values: (number | string)[]) =>
  Uint8Array.from(
    values.flatMap((v) => (typeof v === 'string' ? [...new TextEncoder().encode(v)] : [v])),
  );
const BOM = [0xef, 0xbb, 0xbf];

describe('decodeUtf8', () => {
  it.each([
    ['plain text', bytes('a\r\nb'), 'a\r\nb', false],
    ['a leading BOM, dropped', bytes(...BOM, 'x'), 'x', true],
    ['a BOM alone', bytes(...BOM), '', true],
    ['a second BOM, kept', bytes(...BOM, ...BOM, 'x'), '\uFEFFx', true],
    ['a BOM later in the text, kept', bytes('x', ...BOM), 'x\uFEFF', false],
    ['a truncated sequence: one U+FFFD', bytes('a', 0xe2, 0x82, 'b'), 'a\uFFFDb', false],
    ['an overlong pair: two', bytes(0xc0, 0x80), '\uFFFD\uFFFD', false],
    ['a surrogate: three', bytes(0xed, 0xa0, 0x80), '\uFFFD\uFFFD\uFFFD', false],
    ['a cut astral character: one', bytes(0xf0, 0x9f, 0x98, 'a'), '\uFFFDa', false],
    ['a stray byte', bytes(0xff, 'z'), '\uFFFDz', false],
    ['an astral character', bytes('😀'), '😀', false],
  ])('%s', (_case, input, text, hadBom) => {
    expect(decodeUtf8(input)).toEqual({ text, hadBom });
  });
});

describe('firstInvalidUtf8Offset', () => {
  it.each([
    [bytes('plain ✓ 😀'), -1],
    [bytes(0xf4, 0x8f, 0xbf, 0xbf), -1],
    [bytes('ab', 0x80), 2],
    [bytes('a', 0xe0, 0x80, 0x80), 1],
    [bytes(0xf4, 0x90, 0x80, 0x80), 0],
    [bytes(0xf5, 0x80, 0x80, 0x80), 0],
    [bytes(0xed, 0xbf, 0xbf), 0],
    [bytes('abc', 0xe2, 0x82), 3],
    [bytes(0xc1, 0xbf), 0],
  ])('%j -> %i', (input, offset) => expect(firstInvalidUtf8Offset(input)).toBe(offset));

  it('agrees with the strict decoder on random bytes', () => {
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    for (let n = 0; n < 3000; n++) {
      const input = Uint8Array.from({ length: 1 + Math.floor(random() * 8) }, () =>
        random() < 0.3 ? Math.floor(random() * 128) : 128 + Math.floor(random() * 128),
      );
      let valid = true;
      try {
        new TextDecoder('utf-8', { fatal: true }).decode(input);
      } catch {
        valid = false;
      }
      expect(firstInvalidUtf8Offset(input) === -1, `${[...input]}`).toBe(valid);
      if (valid) expect(decodeUtf8Strict(input).text).toBe(decodeUtf8(input).text);
      else expect(() => decodeUtf8Strict(input)).toThrow();
    }
  });
});

describe('decodeUtf8Strict', () => {
  it('decodes valid text like the lossy decoder, BOM included', () => {
    expect(decodeUtf8Strict(bytes(...BOM, 'ä\n'))).toEqual({ text: 'ä\n', hadBom: true });
  });

  it.each([
    [bytes('ab', 0xff), 2],
    [bytes(...BOM, 'ab', 0xc3), 5],
  ])('refuses invalid UTF-8 with the offset of the first bad byte', (input, offset) => {
    expect(() => decodeUtf8Strict(input)).toThrow(
      new Error(`the file is not valid UTF-8 text (invalid byte at offset ${offset})`),
    );
  });
});

describe('decodeUtf8StrictInSteps', () => {
  // Steps of 3 bytes cut every sequence of two to four bytes at some step's end.
  const text = 'aé€😀b\r\n\uFEFF✓';
  it.each([
    ['characters cut by a step end', bytes(text), false],
    ['a BOM, dropped', bytes(...BOM, text), true],
    ['no more than one step', bytes('ab'), false],
    ['a BOM alone', bytes(...BOM), true],
  ])('decodes as decodeUtf8Strict does: %s', async (_case, input, hadBom) => {
    const decoded = await decodeUtf8StrictInSteps(input, 3);
    expect(decoded).toEqual(decodeUtf8Strict(input));
    expect(decoded.hadBom).toBe(hadBom);
  });

  it.each([
    [bytes('abcdefg', 0xff, 'h'), 7],
    [bytes(...BOM, 'abcdef', 0xe2, 0x82, 'x'), 9],
    // A sequence cut by the end of the bytes, not only of a step.
    [bytes('abcdef', 0xf0, 0x9f), 6],
  ])(
    'refuses invalid UTF-8 with the offset of the first bad byte in the whole file',
    async (input, offset) => {
      await expect(decodeUtf8StrictInSteps(input, 3)).rejects.toThrow(
        new Error(`the file is not valid UTF-8 text (invalid byte at offset ${offset})`),
      );
    },
  );

  it('gives the page a task between its steps', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      const decoding = decodeUtf8StrictInSteps(bytes('abcdefgh'), 3).then((d) => {
        done = true;
        return d;
      });
      for (let k = 0; k < 10; k++) await Promise.resolve();
      expect(done).toBe(false);
      await vi.runAllTimersAsync();
      expect(await decoding).toEqual({ text: 'abcdefgh', hadBom: false });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('encodeUtf8', () => {
  it('writes no BOM unless asked', () => {
    expect([...encodeUtf8('é')]).toEqual([0xc3, 0xa9]);
    expect([...encodeUtf8('é', true)]).toEqual([...BOM, 0xc3, 0xa9]);
    expect([...encodeUtf8('', true)]).toEqual(BOM);
  });

  it.each([
    ['with a BOM', bytes(...BOM, 'line\r\n😀\n')],
    ['without', bytes('line\n')],
    ['with two BOMs', bytes(...BOM, ...BOM, 'x')],
  ])('round-trips a file %s byte for byte', (_case, input) => {
    const { text, hadBom } = decodeUtf8Strict(input);
    expect(encodeUtf8(text, hadBom)).toEqual(input);
  });
});

// A path from the host carries each byte of a name that is not UTF-8 as a lone surrogate
// U+DC80–U+DCFF: it goes back as that byte and shows as U+FFFD.
describe('bytes of names that are not UTF-8', () => {
  it.each([
    ['plain text', 'a b\\c', bytes('a b\\c'), 'a b\\c'],
    ['one byte', '/x/caf\udce9.txt', bytes('/x/caf', 0xe9, '.txt'), '/x/caf\uFFFD.txt'],
    ['a cut sequence', '\udcc3(', bytes(0xc3, 0x28), '\uFFFD('],
    ['the lowest and highest', '\udc80\udcff', bytes(0x80, 0xff), '\uFFFD\uFFFD'],
    ['a pair is one character', '\ud83d\ude00\udce9', bytes('\u{1F600}', 0xe9), '\u{1F600}\uFFFD'],
    ['another lone surrogate', 'a\udc7f\ud800b', bytes('a\uFFFD\uFFFDb'), 'a\uFFFD\uFFFDb'],
    ['a high one at the end', 'x\ud83d', bytes('x\uFFFD'), 'x\uFFFD'],
  ])('%s', (_case, text, expected, shown) => {
    expect([...bytesOf(text)]).toEqual([...expected]);
    expect(shownText(text)).toBe(shown);
  });
});
