import { describe, expect, it } from 'vitest';
import { warmResolvedBlock } from './blockWarmup';

describe('warmResolvedBlock', () => {
  it('draws a resolved block out of sight, laid out, and leaves nothing behind', () => {
    const before = document.body.innerHTML;
    // Each element laid out, with what it held then.
    const seen: { box: Element; label?: string | null; code?: string | null; feet: number }[] = [];
    const read = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get() {
        const box = this as Element;
        seen.push({
          box,
          label: box.querySelector('.resolved-label')?.textContent,
          code: box.querySelector('.resolved-code')?.textContent,
          feet: box.querySelectorAll('.block-bottom').length,
        });
        return 0;
      },
    });
    try {
      warmResolvedBlock();
    } finally {
      Object.defineProperty(HTMLElement.prototype, 'offsetHeight', read);
    }
    // Laid out while in the page: the head with its label, the line, the foot.
    expect(seen).toHaveLength(1);
    const [{ box, label, code, feet }] = seen;
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(box.hasAttribute('inert')).toBe(true);
    expect([label, code, feet]).toEqual(['Using Mine', 'Aa0', 1]);
    expect(document.body.innerHTML).toBe(before);
  });
});
