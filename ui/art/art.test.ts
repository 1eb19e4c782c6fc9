// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { decodePng, encodePng, toRgba } from './png.mjs';

const at = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** Width, height, bit depth, colour type and interlace method from the IHDR chunk. */
function ihdr(bytes: Buffer) {
  expect([...bytes.subarray(0, 8)]).toEqual(PNG_SIGNATURE);
  expect(bytes.toString('latin1', 12, 16)).toBe('IHDR');
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    depth: bytes[24],
    colorType: bytes[25],
    interlace: bytes[28],
  };
}

/** Alpha of the pixel at (x, y) of straight RGBA rows. */
const alphaAt = (rgba: Uint8Array, width: number, x: number, y: number) =>
  rgba[(y * width + x) * 4 + 3];

describe('artwork', () => {
  it.each([
    ['favicon.png', 128, 128, 4],
    ['icon.png', 2000, 2000, 6],
    ['icon-144.png', 144, 144, 6],
    ['splash.png', 1376, 768, 2],
  ])('%s is %ix%i, 8-bit, colour type %i', (name, width, height, colorType) => {
    const bytes = readFileSync(at(`../static/${name}`));
    expect(ihdr(bytes)).toEqual({ width, height, depth: 8, colorType, interlace: 0 });
    const image = decodePng(bytes);
    expect(image.data.length).toBe(width * height * { 2: 3, 4: 2, 6: 4 }[colorType]!);
  });

  it.each(['favicon.png', 'icon.png', 'icon-144.png'])(
    '%s is a round badge: clear corners, opaque centre',
    (name) => {
      const image = decodePng(readFileSync(at(`../static/${name}`)));
      const rgba = toRgba(image);
      const last = image.width - 1;
      expect(alphaAt(rgba, image.width, 0, 0)).toBe(0);
      expect(alphaAt(rgba, image.width, last, last)).toBe(0);
      expect(alphaAt(rgba, image.width, image.width >> 1, image.height >> 1)).toBe(255);
    },
  );

  it('the default window icon is 32x32 straight RGBA with clear corners', () => {
    const raw = readFileSync(at('../../host/config/window_icon.rgba'));
    expect(raw.length).toBe(4096);
    expect(alphaAt(raw, 32, 0, 0)).toBe(0);
    expect(alphaAt(raw, 32, 31, 0)).toBe(0);
    expect(alphaAt(raw, 32, 0, 31)).toBe(0);
    expect(alphaAt(raw, 32, 16, 16)).toBe(255);
  });
});

describe('png codec', () => {
  it.each([
    [0, 1],
    [2, 3],
    [4, 2],
    [6, 4],
  ])('round-trips colour type %i', (colorType, channels) => {
    const width = 7;
    const height = 5;
    const data = Uint8Array.from({ length: width * height * channels }, (_, i) => (i * 37) % 256);
    const decoded = decodePng(encodePng(width, height, colorType, data));
    expect(decoded).toEqual({ width, height, colorType, data });
  });

  it('rejects a damaged chunk', () => {
    const png = Buffer.from(encodePng(2, 2, 0, new Uint8Array(4)));
    png[20] ^= 1;
    expect(() => decodePng(png)).toThrow(/CRC/);
  });
});
