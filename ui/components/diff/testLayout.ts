// jsdom lays nothing out. For tests of the windowed lists: every list viewport (an element with
// one of the classes `lists`) is `viewport` pixels high and every row `row` pixels, a list's
// content is as tall as its first child's inline height, and scrolling a list moves it at once.
// A drawn row is measured as the browser's resize observer would: once it is observed.

export interface LayoutStub {
  /** Every scrollTo of an element, in order. */
  scrolls: { top?: number; behavior?: string }[];
  restore(): void;
}

export function stubLayout(viewport = 200, row = 20, lists = ['diff-scroll']): LayoutStub {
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
      return isList(this) ? viewport : row;
    },
  });
  Object.defineProperty(proto, 'offsetWidth', {
    configurable: true,
    get: () => 800,
  });
  Object.defineProperty(Element.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return isList(this) ? viewport : row;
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
