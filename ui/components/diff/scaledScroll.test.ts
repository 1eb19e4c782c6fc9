import { describe, expect, it } from 'vitest';
import {
  MAX_SCROLL_HEIGHT,
  scaledScroller,
  scrollHeightFor,
  type ScrollElement,
} from './scaledScroll';

// WebKit stops an element at this height.
const ENGINE_LIMIT = 33_554_432;
const ROW = 20;
const CLIENT = 700;

/** An element as the engine keeps one: its height is the list's (clamped), its position whole px
 *  within its range. */
function element(total: number) {
  const reads = { layout: 0 };
  const scrollHeight = Math.min(scrollHeightFor(total), ENGINE_LIMIT);
  let top = 0;
  const el = {
    get scrollTop() {
      reads.layout++;
      return top;
    },
    set scrollTop(value: number) {
      top = Math.round(Math.max(0, Math.min(value, scrollHeight - CLIENT)));
    },
    get scrollHeight() {
      reads.layout++;
      return scrollHeight;
    },
    get clientHeight() {
      reads.layout++;
      return CLIENT;
    },
    scrollLeft: 0,
    scrollWidth: 800,
    clientWidth: 800,
    ownerDocument: document,
    scrollTo(options: ScrollToOptions) {
      if (options.top !== undefined) el.scrollTop = options.top;
    },
    addEventListener: () => {},
    removeEventListener: () => {},
  };
  return { el, reads, scrollHeight };
}

function list(rows: number) {
  const total = rows * ROW;
  const { el, reads, scrollHeight } = element(total);
  const scroller = scaledScroller(el as unknown as ScrollElement);
  scroller.total = total;
  /** The rows at the top and the bottom of the view with the element scrolled to `top`. */
  const rowsAt = (top: number) => {
    el.scrollTop = top;
    const offset = scroller.scrollTop;
    return [Math.floor(offset / ROW), Math.floor((offset + CLIENT - 1) / ROW)];
  };
  return { el, reads, scrollHeight, scroller, rowsAt, range: scrollHeight - CLIENT };
}

describe('a list taller than an element may be', () => {
  it('keeps the element under the engine limit and reaches every row from both ends', () => {
    const { scrollHeight, rowsAt, range } = list(2_100_000);
    expect(scrollHeight).toBeLessThanOrEqual(MAX_SCROLL_HEIGHT);
    expect(scrollHeight).toBeLessThan(ENGINE_LIMIT);
    // Rows 0 .. 2,099,999; 35 rows in view (36 touched when the top row is cut).
    const cases: [string, number, [number, number]][] = [
      ['top', 0, [0, 34]],
      ['middle', range / 2, [1_049_982, 1_050_017]],
      ['end', range, [2_099_965, 2_099_999]],
    ];
    for (const [where, top, rows] of cases) expect(rowsAt(top), where).toEqual(rows);
  });

  it('moves the rows in view steadily with the thumb: one px of the element is under two rows', () => {
    const { rowsAt, range, scroller } = list(2_100_000);
    let [previous] = rowsAt(0);
    for (let top = 1; top <= range; top += Math.floor(range / 997)) {
      const [first] = rowsAt(top);
      expect(first).toBeGreaterThanOrEqual(previous);
      expect(first - previous).toBeLessThanOrEqual(
        Math.ceil((range / 997) * scroller.ratio()) / ROW + 1,
      );
      previous = first;
    }
  });

  it('scrolls to a row exactly: the row written is the row read back, at both ends and between', () => {
    const { scroller, el, range } = list(2_100_000);
    for (const row of [0, 1, 1_677_729, 2_000_000, 2_099_964]) {
      scroller.scrollTo({ top: row * ROW });
      expect(scroller.scrollTop, `row ${row}`).toBe(row * ROW);
      expect(el.scrollTop).toBeLessThanOrEqual(range);
    }
    // Past the end the element stops at its end, which is the list's end.
    scroller.scrollTo({ top: 3_000_000 * ROW });
    expect(scroller.scrollTop).toBe(2_100_000 * ROW - CLIENT);
    // A move of the element's own (the thumb, the wheel) reads where it went.
    el.scrollTop = 0;
    expect(scroller.scrollTop).toBe(0);
    expect(scroller.scrollHeight).toBe(2_100_000 * ROW);
  });

  it('a smooth scroll to a row reads the row back once it lands, after passing other positions', () => {
    const { scroller, el } = list(2_100_000);
    const row = 2_099_900;
    // The engine animates: the write is kept, the element moves there over several frames.
    el.scrollTo = () => {};
    scroller.scrollTo({ top: row * ROW, behavior: 'smooth' });
    const landing = (row * ROW) / scroller.ratio();
    for (const top of [1_000, landing / 2, landing - 40]) {
      el.scrollTop = top;
      expect(scroller.scrollTop).not.toBe(row * ROW);
    }
    el.scrollTop = landing;
    expect(scroller.scrollTop).toBe(row * ROW);
    // At the end the engine may stop a px short of the written position.
    const end = 2_100_000 * ROW - CLIENT;
    scroller.scrollTo({ top: end, behavior: 'smooth' });
    el.scrollTop = end / scroller.ratio() - 1;
    expect(scroller.scrollTop).toBe(end);
  });

  it('a list under the limit scrolls as the element does, without reading its layout', () => {
    const { scroller, el, reads, rowsAt } = list(100_000);
    expect(scroller.ratio()).toBe(1);
    expect(rowsAt(1_234_560)).toEqual([61_728, 61_762]);
    scroller.scrollTo({ top: 4321 });
    expect(el.scrollTop).toBe(4321);
    reads.layout = 0;
    scroller.ratio();
    expect(reads.layout).toBe(0);
  });
});
