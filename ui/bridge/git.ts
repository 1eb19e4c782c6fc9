import { invoke } from './core';

export interface GitDiffArgs {
  leftPath: string;
  rightPath: string;
  ignoreWhitespace: boolean;
  /** git's own bytes: each that is not UTF-8 arrives as a lone surrogate U+DC80–U+DCFF (see
   *  `bytesOf`) instead of U+FFFD, so that a patch made of the text applies to the files. */
  keepBytes?: boolean;
}

export interface GitStatus {
  installed: boolean;
  outdated: boolean;
}

/** git's unified diff of the two files, as git wrote it; empty when they do not differ.
 *  `onPiece` gets the text's pieces as they come, when it comes in pieces: the call then
 *  resolves with null, the caller having had all of it. */
export function runGitDiff(args: GitDiffArgs): Promise<string>;
export function runGitDiff(
  args: GitDiffArgs,
  onPiece: (piece: string) => void | Promise<void>,
): Promise<string | null>;
export function runGitDiff(
  args: GitDiffArgs,
  onPiece?: (piece: string) => void | Promise<void>,
): Promise<string | null> {
  const { leftPath, rightPath, ignoreWhitespace, keepBytes } = args;
  const record = { leftPath, rightPath, ignoreWhitespace, ...(keepBytes && { keepBytes }) };
  return invoke<string | null>('run_git_diff', record, onPiece && { onPiece });
}

export async function runGitSetup(): Promise<void> {
  await invoke('run_git_setup');
}

export function checkGitStatus(): Promise<GitStatus> {
  return invoke<GitStatus>('check_git_status');
}

export async function removeGitIntegration(): Promise<void> {
  await invoke('remove_git_integration');
}

let launchDiffTaken = false;

/** git's text of the comparison `args` asks for when it is the one the host gave the page as it
 *  started, once: any later comparison runs git anew. Null otherwise. */
export function takeLaunchDiff(args: GitDiffArgs): string | null {
  if (launchDiffTaken || args.keepBytes || typeof window === 'undefined') return null;
  const given = window.__KESTROLIN_LAUNCH_DIFF__ as Partial<GitDiffArgs & { text: unknown }>;
  if (
    !given ||
    typeof given.text !== 'string' ||
    given.leftPath !== args.leftPath ||
    given.rightPath !== args.rightPath ||
    given.ignoreWhitespace !== args.ignoreWhitespace
  ) {
    return null;
  }
  launchDiffTaken = true;
  return given.text;
}

/** The process's arguments, the program's own path first: those the host gave the page as it
 *  started, without a call, else get_launch_args' answer. */
export async function getLaunchArgs(): Promise<string[]> {
  const given = typeof window === 'undefined' ? undefined : window.__KESTROLIN_LAUNCH_ARGS__;
  const args = given ?? (await invoke<unknown>('get_launch_args'));
  if (!Array.isArray(args) || !args.every((arg) => typeof arg === 'string')) {
    throw 'get_launch_args did not answer with a list of texts';
  }
  return args;
}
