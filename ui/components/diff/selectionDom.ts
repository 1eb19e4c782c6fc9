// The drawn side of a list's text selection: where a point falls in an item's text, and the
// ranges that paint the selected part of the drawn texts.
//
// A selectable text is an element with a `data-column` attribute inside an item element with a
// `data-index` attribute. Its text content is the item's text in that column from the offset in
// its `data-offset` attribute (0 when absent) on, so a text drawn only in part maps back to the
// whole; nothing else may be inside it.

import type { TextPosition, TextSelection } from './textSelection';
import { selectionBounds } from './textSelection';

/** The offset in the item's text where a drawn text element begins. */
export function drawnStart(element: Element): number {
  return Number((element as HTMLElement).dataset.offset ?? 0) || 0;
}

/** The text element of a column in a drawn item element. */
export function columnText(item: Element, column: string): HTMLElement | null {
  for (const element of item.querySelectorAll<HTMLElement>('[data-column]')) {
    if (element.dataset.column === column) return element;
  }
  return null;
}

/** The column whose texts lie under a horizontal position (clientX) in the drawn items, allowing
 *  `slack` pixels beside a text (its cell's inner spacing); null over gutters and the like. The
 *  texts of one column sit one above the other, so any drawn item with a text there tells. */
export function columnAtX(window: Element, x: number, slack = 10): string | null {
  for (const element of window.querySelectorAll<HTMLElement>('[data-column]')) {
    const box = element.getBoundingClientRect();
    if (x >= box.left - slack && x < box.right + slack) return element.dataset.column ?? null;
  }
  return null;
}

/** The caret place that the engine finds under a point of the window, if any. */
export function caretAt(x: number, y: number): { node: Node; offset: number } | null {
  const doc = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  if (doc.caretPositionFromPoint) {
    const found = doc.caretPositionFromPoint(x, y);
    return found ? { node: found.offsetNode, offset: found.offset } : null;
  }
  const range = doc.caretRangeFromPoint?.(x, y);
  return range ? { node: range.startContainer, offset: range.startOffset } : null;
}

/** The offset in the item's text of a DOM place inside a text element; null when outside. */
export function offsetOf(element: HTMLElement, node: Node, offset: number): number | null {
  if (node !== element && !element.contains(node)) return null;
  const range = document.createRange();
  range.setStart(element, 0);
  range.setEnd(node, offset);
  return drawnStart(element) + range.toString().length;
}

/** The DOM place of a drawn text's `at`-th character boundary (0 ≤ at ≤ its length). */
function placeOf(element: HTMLElement, at: number): [Node, number] {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let left = at;
  let last: Text | null = null;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    if (left <= node.data.length) return [node, left];
    left -= node.data.length;
    last = node;
  }
  return last ? [last, last.data.length] : [element, element.childNodes.length];
}

/** The range of a drawn text between two offsets of the item's text, clipped to what is drawn;
 *  null when nothing of it is drawn. */
export function drawnRange(element: HTMLElement, from: number, to: number): Range | null {
  const start = drawnStart(element);
  const length = element.textContent?.length ?? 0;
  const a = Math.max(0, from - start);
  const b = Math.min(length, to - start);
  if (b <= a) return null;
  const range = document.createRange();
  range.setStart(...placeOf(element, a));
  range.setEnd(...placeOf(element, b));
  return range;
}

/** The ranges that show a selection over the drawn items of a list window. */
export function selectionRanges(window: Element, selection: TextSelection): Range[] {
  const [start, end] = selectionBounds(selection);
  const ranges: Range[] = [];
  for (const item of window.children) {
    const index = Number((item as HTMLElement).dataset.index);
    if (!Number.isInteger(index) || index < start.index || index > end.index) continue;
    const element = columnText(item, selection.column);
    if (!element) continue;
    const from = index === start.index ? start.offset : 0;
    const to = index === end.index ? end.offset : Infinity;
    const range = drawnRange(element, from, to);
    if (range) ranges.push(range);
  }
  return ranges;
}

/** The drawn item element at a height of the window (clientY), or the nearest one. */
export function itemAtHeight(window: Element, y: number): HTMLElement | null {
  let nearest: HTMLElement | null = null;
  let distance = Infinity;
  for (const child of window.children) {
    const item = child as HTMLElement;
    if (!Number.isInteger(Number(item.dataset.index))) continue;
    const box = item.getBoundingClientRect();
    if (y >= box.top && y < box.bottom) return item;
    const d = y < box.top ? box.top - y : y - box.bottom;
    if (d < distance) {
      distance = d;
      nearest = item;
    }
  }
  return nearest;
}

/** The place in the item's text of a column under a point, the point held to the text's box. */
export function positionAt(
  window: Element,
  column: string,
  x: number,
  y: number,
): TextPosition | null {
  const item = itemAtHeight(window, y);
  if (!item) return null;
  const index = Number(item.dataset.index);
  const element = columnText(item, column);
  if (!element) return { index, offset: 0 };
  const start = drawnStart(element);
  const end = start + (element.textContent?.length ?? 0);
  const box = element.getBoundingClientRect();
  if (x < box.left) return { index, offset: start };
  const caret = caretAt(
    Math.min(x, box.right - 1),
    Math.max(box.top + 1, Math.min(y, box.bottom - 1)),
  );
  const offset = caret ? offsetOf(element, caret.node, caret.offset) : null;
  return { index, offset: offset ?? (x >= box.right ? end : start) };
}
