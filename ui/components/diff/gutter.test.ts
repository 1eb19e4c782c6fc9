import { describe, expect, it } from 'vitest';
import { digitCount, gutterWidth } from './gutter';

// A digit of a monospace code font is about 0.602 em wide (DejaVu Sans Mono, JetBrains Mono 0.6).
const digit = (size: number) => size * 0.602;

describe('line-number column width', () => {
  it('counts the digits of the widest number, at the powers of ten too', () => {
    const cases: [number, number][] = [
      [0, 1],
      [9, 1],
      [10, 2],
      [999, 3],
      [1000, 4],
      [114000, 6],
      [2100000, 7],
      [9999999, 7],
    ];
    for (const [widest, digits] of cases) expect(digitCount(widest), `${widest}`).toBe(digits);
  });

  // Per view: least width, inner spacing (at the right, and 4 px at the left), font size; the
  // widths for 1 to 7 digits.
  const cases: [string, number, number, number, number[]][] = [
    ['diff (numbers at 11 px)', 44, 10, 11, [44, 44, 44, 44, 44, 50, 57]],
    ['merge at 9 pt', 44, 12, 9, [44, 44, 44, 44, 44, 45, 50]],
    ['merge at 24 pt', 44, 12, 24, [44, 44, 56, 70, 85, 99, 114]],
    ['preview at 9 pt', 36, 10, 9, [36, 36, 36, 36, 38, 43, 48]],
    ['preview at 24 pt', 36, 10, 24, [36, 39, 54, 68, 83, 97, 112]],
  ];
  it('is the least width until the widest number needs more, then holds it whole', () => {
    for (const [view, minimum, padding, size, widths] of cases) {
      widths.forEach((width, k) => {
        const digits = k + 1;
        const got = gutterWidth(digits, digit(size), minimum, padding);
        expect(got, `${view}, ${digits} digits`).toBe(width);
        expect(got).toBeGreaterThanOrEqual(digits * digit(size) + padding);
      });
    }
  });
});
