// Turns a PNG into the form an output needs:
//   node convert.mjs rgba|rgb|ga|raw-rgba <input.png> <output>
// "rgb" lays the picture over black; "ga" keeps alpha and takes the luminance as grey;
// "raw-rgba" writes the straight-alpha RGBA bytes alone, rows from the top.
import { readFileSync, writeFileSync } from 'node:fs';
import { decodePng, encodePng, toRgba } from './png.mjs';

const [mode, input, output] = process.argv.slice(2);
if (!mode || !input || !output) {
  console.error('usage: convert.mjs rgba|rgb|ga|raw-rgba <input.png> <output>');
  process.exit(2);
}
const image = decodePng(readFileSync(input));
const rgba = toRgba(image);
const pixels = image.width * image.height;

if (mode === 'raw-rgba') {
  writeFileSync(output, rgba);
} else if (mode === 'rgba') {
  writeFileSync(output, encodePng(image.width, image.height, 6, rgba));
} else if (mode === 'rgb') {
  const rgb = new Uint8Array(pixels * 3);
  for (let p = 0; p < pixels; p++) {
    const alpha = rgba[p * 4 + 3];
    for (let c = 0; c < 3; c++) rgb[p * 3 + c] = Math.round((rgba[p * 4 + c] * alpha) / 255);
  }
  writeFileSync(output, encodePng(image.width, image.height, 2, rgb));
} else if (mode === 'ga') {
  const ga = new Uint8Array(pixels * 2);
  for (let p = 0; p < pixels; p++) {
    const [r, g, b] = rgba.subarray(p * 4, p * 4 + 3);
    ga[p * 2] = Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b);
    ga[p * 2 + 1] = rgba[p * 4 + 3];
  }
  writeFileSync(output, encodePng(image.width, image.height, 4, ga));
} else {
  console.error(`convert.mjs: unknown mode ${mode}`);
  process.exit(2);
}
