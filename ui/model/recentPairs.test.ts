import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_RECENT_PAIRS, addRecentPair, loadRecentPairs } from './recentPairs';

const KEY = 'recentFilePairs';
const paths = (list: { leftPath: string; rightPath: string }[]) =>
  list.map((pair) => `${pair.leftPath}>${pair.rightPath}`);

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('loadRecentPairs', () => {
  it.each([
    ['absent', null],
    ['empty', ''],
    ['not JSON', '[{"leftPath":'],
    ['not a list', '{"leftPath":"a","rightPath":"b"}'],
  ])('reads an %s value as empty', (_case, stored) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(loadRecentPairs()).toEqual([]);
  });

  it('skips entries without both paths and keeps the others as stored', () => {
    const kept = { leftPath: 'a', rightPath: 'b', date: 'then', id: 'a|b', extra: 1 };
    localStorage.setItem(KEY, JSON.stringify([null, 7, { leftPath: 'x' }, kept]));
    expect(loadRecentPairs()).toEqual([kept]);
  });
});

describe('addRecentPair', () => {
  it('stores the new entry first, its keys in order, with a UTC millisecond date', () => {
    vi.useFakeTimers({ now: Date.UTC(2024, 2, 5, 6, 7, 8, 9) });
    const list = addRecentPair('/l.txt', 'C:\\r.txt');
    expect(list).toEqual([
      {
        leftPath: '/l.txt',
        rightPath: 'C:\\r.txt',
        date: '2024-03-05T06:07:08.009Z',
        id: '/l.txt|C:\\r.txt',
      },
    ]);
    expect(localStorage.getItem(KEY)).toBe(
      '[{"leftPath":"/l.txt","rightPath":"C:\\\\r.txt","date":"2024-03-05T06:07:08.009Z","id":"/l.txt|C:\\\\r.txt"}]',
    );
    expect(loadRecentPairs()).toEqual(list);
  });

  it('moves an existing pair to the front with a new date; a swapped pair is another pair', () => {
    vi.useFakeTimers({ now: 1000 });
    addRecentPair('a', 'b');
    addRecentPair('c', 'd');
    addRecentPair('b', 'a');
    vi.setSystemTime(2000);
    const list = addRecentPair('a', 'b');
    expect(paths(list)).toEqual(['a>b', 'b>a', 'c>d']);
    expect(list[0].date).toBe(new Date(2000).toISOString());
    expect(paths(loadRecentPairs())).toEqual(['a>b', 'b>a', 'c>d']);
  });

  it('compares paths exactly', () => {
    addRecentPair('A', 'b');
    expect(paths(addRecentPair('a', 'b'))).toEqual(['a>b', 'A>b']);
  });

  it('keeps the ten newest pairs', () => {
    for (let i = 1; i <= MAX_RECENT_PAIRS + 1; i++) addRecentPair(`l${i}`, `r${i}`);
    const list = loadRecentPairs();
    expect(list).toHaveLength(10);
    expect(list[0].leftPath).toBe('l11');
    expect(list[9].leftPath).toBe('l2');
  });

  it('starts from the stored list, keeping what another window added and its fields', () => {
    addRecentPair('a', 'b');
    const other = { leftPath: 'x', rightPath: 'y', date: 'earlier', id: 'x|y', note: true };
    localStorage.setItem(KEY, JSON.stringify([other, ...loadRecentPairs()]));
    const list = addRecentPair('c', 'd');
    expect(paths(list)).toEqual(['c>d', 'x>y', 'a>b']);
    expect(list[1]).toEqual(other);
  });

  it('overwrites an unparsable stored list with the one new pair', () => {
    localStorage.setItem(KEY, 'garbage');
    expect(paths(addRecentPair('a', 'b'))).toEqual(['a>b']);
    expect(paths(loadRecentPairs())).toEqual(['a>b']);
  });
});
