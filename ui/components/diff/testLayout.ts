// jsdom lays nothing out. For tests of the windowed lists: every list viewport (an element with
// one of the classes `lists`) is `viewport` pixels high and every row `row` pixels (or as high as
// `row` says of it), a list's content is as tall as its first child's inline height, and
// scrolling a list moves it at once.
// A drawn row is measured as the browser's resize observer would: once it is observed.

export interface LayoutStub {
  /** Every scrollTo of an element, in order. */
  scrolls: { top?: number; behavior?: string }[];
  restore(): void;
}

export function stubLayout(
  viewport = 200,
  row: number | ((element: HTMLElement) => number) = 20,
  lists = ['diff-scroll'],
): LayoutStub {
  const rowHeight = typeof row === 'number' ? () => row : row;
  const proto = HTMLElement.prototype;
  const saved = {
    offsetHeight: Object.getOwnPropertyDescriptor(proto, 'offsetHeight'),
    offsetWidth: Object.getOwnPropertyDescriptor(proto, 'offsetWidth'),
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight'),
    clientWidth: Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth'),
    scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight'),
    scrollTo: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTo'),
  };
  const savedObserver = Object.getOwnPropertyDescriptor(window, 'ResizeObserver');
  const scrolls: LayoutStub['scrolls'] = [];
  const isList = (el: HTMLElement) => lists.some((name) => el.classList.contains(name));
  Object.defineProperty(proto, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return isList(this) ? viewport : rowHeight(this);
    },
  });
  Object.defineProperty(proto, 'offsetWidth', {
    configurable: true,
    get: () => 800,
  });
  Object.defineProperty(Element.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return isList(this) ? viewport : rowHeight(this);
    },
  });
  Object.defineProperty(Element.prototype, 'clientWidth', {
    configurable: true,
    get: () => 800,
  });
  // A list's content is its first child, as tall as its inline height says.
  Object.defineProperty(Element.prototype, 'scrollHeight', {
    configurable: true,
    get(this: HTMLElement) {
      const content = this.firstElementChild as HTMLElement | null;
      return Math.max(parseFloat(content?.style.height ?? '') || 0, this.clientHeight);
    },
  });
  Object.defineProperty(Element.prototype, 'scrollTo', {
    configurable: true,
    writable: true,
    value(this: HTMLElement, options: ScrollToOptions) {
      scrolls.push({ top: options.top, behavior: options.behavior });
      if (options.top !== undefined) this.scrollTop = options.top;
      this.dispatchEvent(new Event('scroll'));
    },
  });
  // Reports each observed element's stubbed size once, soon after it is observed.
  class SizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe(target: Element): void {
      queueMicrotask(() => {
        if (!target.isConnected) return;
        const el = target as HTMLElement;
        const size = [{ blockSize: el.offsetHeight, inlineSize: el.offsetWidth }];
        const entry = { target, borderBoxSize: size, contentBoxSize: size };
        this.callback([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve(): void {}
    disconnect(): void {}
  }
  Object.defineProperty(window, 'ResizeObserver', {
    configurable: true,
    writable: true,
    value: SizeObserver,
  });
  return {
    scrolls,
    restore() {
      if (savedObserver) Object.defineProperty(window, 'ResizeObserver', savedObserver);
      else delete (window as unknown as Record<string, unknown>).ResizeObserver;
      for (const [name, descriptor] of Object.entries(saved)) {
        const target = name.startsWith('offset') ? proto : Element.prototype;
        if (descriptor) Object.defineProperty(target, name, descriptor);
        else delete (target as unknown as Record<string, unknown>)[name];
      }
    },
  };
}

export interface GeometryStub {
  /** The point over `offset` of an item's text in a column, in window coordinates. */
  pointAt(index: number, column: string, offset: number): { x: number; y: number };
  restore(): void;
}

/**
 * For tests of text selection, on top of `stubLayout`: drawn items (`data-index`) lie one under
 * the other, `row` pixels each, from the top of their list (scrolled by its scrollTop); the text
 * of a column spans `columns[name]` horizontally, or as far as its characters `char` pixels wide
 * reach, set in by its inline `padding-left` in `ch` and moved by the list's scrollLeft; a list's character probe is as wide as its characters; and the
 * engine's caret lookup finds the character boundary under a point.
 */
export function stubGeometry(
  columns: Record<string, [number, number]>,
  row = 20,
  char = 10,
): GeometryStub {
  const saved = Object.getOwnPropertyDescriptor(Element.prototype, 'getBoundingClientRect');
  const doc = document as Document & { caretRangeFromPoint?: (x: number, y: number) => Range };
  const savedCaret = doc.caretRangeFromPoint;
  const list = (el: Element) => el.closest('.diff-scroll') as HTMLElement | null;
  const rect = (left: number, top: number, right: number, bottom: number) =>
    ({
      left,
      top,
      right,
      bottom,
      x: left,
      y: top,
      width: right - left,
      height: bottom - top,
    }) as DOMRect;
  const itemTop = (item: HTMLElement) =>
    Number(item.dataset.index) * row - (list(item)?.scrollTop ?? 0);
  const textLeft = (el: HTMLElement) => {
    const inset = /([\d.]+)ch/.exec(el.closest('code')?.style.paddingLeft ?? '');
    const scrolled = list(el)?.scrollLeft ?? 0;
    return columns[el.dataset.column!][0] + (inset ? Number(inset[1]) * char : 0) - scrolled;
  };
  Object.defineProperty(Element.prototype, 'getBoundingClientRect', {
    configurable: true,
    value(this: HTMLElement) {
      if (this.classList.contains('diff-scroll')) return rect(0, 0, 800, this.clientHeight);
      if (this.classList.contains('virtual-probe'))
        return rect(0, 0, (this.textContent?.length ?? 0) * char, row);
      const item = this.closest<HTMLElement>('[data-index]');
      if (!item) return rect(0, 0, 0, 0);
      const top = itemTop(item);
      if (this.dataset.column) {
        const left = textLeft(this);
        const right = Math.max(
          columns[this.dataset.column][1],
          left + (this.textContent?.length ?? 0) * char,
        );
        return rect(left, top, right, top + row);
      }
      return rect(0, top, 800, top + row);
    },
  });
  doc.caretRangeFromPoint = (x: number, y: number) => {
    const range = document.createRange();
    for (const el of document.querySelectorAll<HTMLElement>('[data-column]')) {
      const box = el.getBoundingClientRect();
      if (y < box.top || y >= box.bottom || x < box.left - 10 || x >= box.right) continue;
      let left = Math.max(0, Math.round((x - box.left) / char));
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (
        let node = walker.nextNode() as Text | null;
        node;
        node = walker.nextNode() as Text | null
      ) {
        if (left <= node.data.length) {
          range.setStart(node, left);
          return range;
        }
        left -= node.data.length;
      }
      range.setStart(el, el.childNodes.length);
      return range;
    }
    range.setStart(document.body, 0);
    return range;
  };
  return {
    pointAt(index, column, offset) {
      for (const el of document.querySelectorAll<HTMLElement>('[data-column]')) {
        const item = el.closest<HTMLElement>('[data-index]')!;
        if (Number(item.dataset.index) !== index || el.dataset.column !== column) continue;
        const start = Number(el.dataset.offset ?? 0);
        return { x: textLeft(el) + (offset - start) * char + 1, y: itemTop(item) + row / 2 };
      }
      throw new Error(`item ${index} has no drawn text in ${column}`);
    },
    restore() {
      if (saved) Object.defineProperty(Element.prototype, 'getBoundingClientRect', saved);
      doc.caretRangeFromPoint = savedCaret;
    },
  };
}

/** What a copy command puts on the clipboard; null when the page's own copy is left alone. */
export function copyCommand(): string | null {
  let data: string | null = null;
  const event = new Event('copy', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', {
    value: { setData: (_: string, value: string) => (data = value) },
  });
  document.dispatchEvent(event);
  return event.defaultPrevented ? data : null;
}
