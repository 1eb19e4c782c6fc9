import { afterEach, describe, expect, it, vi } from 'vitest';
import { styleSheetsLoaded } from './sheets';

function link(state: 'loaded' | 'pending' | 'fetched'): HTMLLinkElement {
  const element = document.createElement('link');
  element.rel = 'stylesheet';
  element.href = `/sheet-${state}.css`;
  if (state === 'loaded') Object.defineProperty(element, 'sheet', { value: {} });
  document.head.append(element);
  return element;
}

async function isSettled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await new Promise((next) => setTimeout(next, 0));
  return done;
}

describe('styleSheetsLoaded', () => {
  afterEach(() => document.head.querySelectorAll('link').forEach((element) => element.remove()));

  it('resolves at once when every sheet has loaded, or has no sheet because its fetch failed', async () => {
    link('loaded');
    const failed = link('fetched');
    vi.spyOn(performance, 'getEntriesByName').mockImplementation((name) =>
      name === failed.href ? [{} as PerformanceEntry] : [],
    );
    expect(await isSettled(styleSheetsLoaded())).toBe(true);
  });

  it.each(['load', 'error'])('waits for a sheet still loading until its %s event', async (event) => {
    link('loaded');
    const pending = link('pending');
    const loaded = styleSheetsLoaded();
    expect(await isSettled(loaded)).toBe(false);
    pending.dispatchEvent(new Event(event));
    expect(await isSettled(loaded)).toBe(true);
  });
});
