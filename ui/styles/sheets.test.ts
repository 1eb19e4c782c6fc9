import { afterEach, describe, expect, it, vi } from 'vitest';
import { styleSheetsLoaded } from './sheets';

async function isSettled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await new Promise((next) => setTimeout(next, 0));
  return done;
}

describe('styleSheetsLoaded', () => {
  afterEach(() => vi.restoreAllMocks());

  it('resolves at once when the page has loaded', async () => {
    vi.spyOn(document, 'readyState', 'get').mockReturnValue('complete');
    expect(await isSettled(styleSheetsLoaded())).toBe(true);
  });

  it.each(['loading', 'interactive'] as const)(
    'waits while the page is %s, until its load event',
    async (state) => {
      vi.spyOn(document, 'readyState', 'get').mockReturnValue(state);
      const loaded = styleSheetsLoaded();
      // A sheet's own event is not the page's load.
      document.head.append(document.createElement('link'));
      document.head.lastElementChild!.dispatchEvent(new Event('load'));
      expect(await isSettled(loaded)).toBe(false);
      window.dispatchEvent(new Event('load'));
      expect(await isSettled(loaded)).toBe(true);
      document.head.lastElementChild!.remove();
    },
  );
});
