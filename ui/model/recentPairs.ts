// The recently compared file pairs, newest first, kept in local storage.

export interface RecentPair {
  leftPath: string;
  rightPath: string;
  /** ISO 8601 UTC time with milliseconds of the last time the pair was added. */
  date: string;
  /** `leftPath` + "|" + `rightPath`. */
  id: string;
}

export const RECENT_PAIRS_KEY = 'recentFilePairs';
export const MAX_RECENT_PAIRS = 10;

function isPair(value: unknown): value is RecentPair {
  if (typeof value !== 'object' || value === null) return false;
  const pair = value as Record<string, unknown>;
  return typeof pair.leftPath === 'string' && typeof pair.rightPath === 'string';
}

/** The stored list; an absent, unparsable or malformed value reads as empty, and entries
 *  without both paths are skipped. */
export function loadRecentPairs(): RecentPair[] {
  const stored = localStorage.getItem(RECENT_PAIRS_KEY);
  if (!stored) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  return Array.isArray(parsed) ? parsed.filter(isPair) : [];
}

/** Moves the pair (the two paths in this order) to the front, keeps at most ten, stores the
 *  list and returns it. Starts from the stored list, so pairs other windows added stay. */
export function addRecentPair(leftPath: string, rightPath: string): RecentPair[] {
  const others = loadRecentPairs().filter(
    (pair) => !(pair.leftPath === leftPath && pair.rightPath === rightPath),
  );
  const entry: RecentPair = {
    leftPath,
    rightPath,
    date: new Date().toISOString(),
    id: `${leftPath}|${rightPath}`,
  };
  const list = [entry, ...others].slice(0, MAX_RECENT_PAIRS);
  localStorage.setItem(RECENT_PAIRS_KEY, JSON.stringify(list));
  return list;
}
