// What the process's arguments ask the main page to open.

/** The element right after the first element equal to `flag`; null when the flag is absent, is
 *  the last element, or is followed by an empty text. The value is taken unchanged. */
export function launchArgValue(args: readonly string[], flag: string): string | null {
  const at = args.indexOf(flag);
  if (at < 0 || at + 1 >= args.length) return null;
  const value = args[at + 1];
  return value === '' ? null : value;
}

export type LaunchRequest =
  | { kind: 'merge'; mergedPath: string }
  | { kind: 'diff'; leftPath: string; rightPath: string }
  | { kind: 'none' };

/** A merge needs `--merged`, `--local` and `--remote`; a comparison `--local` and `--remote`.
 *  `--base` is accepted and has no effect. */
export function launchRequest(args: readonly string[]): LaunchRequest {
  const local = launchArgValue(args, '--local');
  const remote = launchArgValue(args, '--remote');
  const merged = launchArgValue(args, '--merged');
  if (local === null || remote === null) return { kind: 'none' };
  if (merged !== null) return { kind: 'merge', mergedPath: merged };
  return { kind: 'diff', leftPath: local, rightPath: remote };
}
