// A list taller than the engine lets an element be (WebKit stops a box at 33,554,432 px, about
// 1.68 million rows of 20 px) is laid out in a shorter scroll range: the element scrolls over at
// most MAX_SCROLL_HEIGHT px, and its position maps linearly onto the list's own offset, so that
// both ends meet and the row under the thumb follows from the rows' heights. Near the position
// the rows are drawn at their own size; only the thumb and the wheel move faster.

/** The tallest scroll range given to an element, well under the engine's limit. */
export const MAX_SCROLL_HEIGHT = 24_000_000;

/** The height the list's content takes in the element: its own, or the scaled range. */
export function scrollHeightFor(total: number, limit = MAX_SCROLL_HEIGHT): number {
  return Math.min(total, limit);
}

/** List offsets per px of the element's scroll position: 1 unless the list is taller than the
 *  limit. `range` is the element's own scroll range (its scroll height less its client height),
 *  `total` the list's full height and `client` the element's client height. */
export function scrollRatio(
  total: number,
  client: number,
  range: number,
  limit = MAX_SCROLL_HEIGHT,
) {
  if (total <= limit || range <= 0) return 1;
  return Math.max(1, (total - client) / range);
}

/** The element that a virtualizer is given instead of the scrolling element: its positions and
 *  heights are the list's own, read and written through the element's scaled ones. */
export interface ScaledScroller {
  readonly scrollTop: number;
  readonly scrollLeft: number;
  readonly scrollHeight: number;
  readonly scrollWidth: number;
  readonly clientHeight: number;
  readonly clientWidth: number;
  readonly ownerDocument: Document;
  scrollTo(options: ScrollToOptions): void;
  addEventListener: HTMLElement['addEventListener'];
  removeEventListener: HTMLElement['removeEventListener'];
  /** The list's full height, as last laid out. */
  total: number;
  /** The ratio now in force (1 for a list under the limit). */
  ratio(): number;
  /** The list offset at the element's scroll position `top`. */
  toListOffset(top: number): number;
  /** The element's scroll position for the list offset `offset`. */
  toScrollTop(offset: number): number;
  /** The element scrolled, and its own scroll position. */
  readonly element: ScrollElement;
  readonly elementTop: number;
}

export type ScrollElement = Pick<
  HTMLElement,
  | 'scrollTop'
  | 'scrollLeft'
  | 'scrollHeight'
  | 'scrollWidth'
  | 'clientHeight'
  | 'clientWidth'
  | 'ownerDocument'
  | 'scrollTo'
  | 'addEventListener'
  | 'removeEventListener'
>;

export function scaledScroller(element: ScrollElement, limit = MAX_SCROLL_HEIGHT): ScaledScroller {
  // The engine keeps a scroll position in whole px: the offset last written is read back as
  // written whenever the element is where that write put it, so that a scroll to a row lands on
  // the row and not up to `ratio` px beside it. A smooth scroll passes other positions first, so
  // reading one of them keeps the write for the landing.
  let written: { offset: number; top: number; ratio: number } | null = null;

  const self: ScaledScroller = {
    total: 0,
    // A list under the limit reads nothing of the element's layout.
    ratio: () =>
      self.total <= limit
        ? 1
        : scrollRatio(
            self.total,
            element.clientHeight,
            element.scrollHeight - element.clientHeight,
            limit,
          ),
    toListOffset: (top) => top * self.ratio(),
    toScrollTop: (offset) => offset / self.ratio(),
    element,
    get elementTop() {
      return element.scrollTop;
    },
    get scrollTop() {
      const top = element.scrollTop;
      const ratio = self.ratio();
      if (ratio === 1) return top;
      // Within a px: the engine may stop a px short at the end (its client height is fractional).
      if (written && written.ratio === ratio && Math.abs(top - written.top) <= 1)
        return written.offset;
      return top * ratio;
    },
    get scrollLeft() {
      return element.scrollLeft;
    },
    get scrollHeight() {
      return self.ratio() === 1 ? element.scrollHeight : self.total;
    },
    get scrollWidth() {
      return element.scrollWidth;
    },
    get clientHeight() {
      return element.clientHeight;
    },
    get clientWidth() {
      return element.clientWidth;
    },
    get ownerDocument() {
      return element.ownerDocument;
    },
    scrollTo(options) {
      if (options.top === undefined || self.ratio() === 1) {
        written = null;
        element.scrollTo(options);
        return;
      }
      const ratio = self.ratio();
      const top = options.top / ratio;
      written = { offset: options.top, top, ratio };
      element.scrollTo({ ...options, top });
    },
    addEventListener: element.addEventListener.bind(element),
    removeEventListener: element.removeEventListener.bind(element),
  };
  return self;
}
