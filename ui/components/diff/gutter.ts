// The width of a line-number column: its least width, or as wide as the file's widest number
// in the column's font with its inner spacing, so that no number is cut or drawn over the text.

/** How many digits the number `widest` takes (at least one). */
export function digitCount(widest: number): number {
  return String(Math.max(0, Math.floor(widest))).length;
}

/** The column's width in px for numbers of `digits` digits, each `digitWidth` px wide, with
 *  `padding` px of inner spacing, never under `minimum`. */
export function gutterWidth(
  digits: number,
  digitWidth: number,
  minimum: number,
  padding: number,
): number {
  return Math.max(minimum, Math.ceil(digits * digitWidth + padding));
}
