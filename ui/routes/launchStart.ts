// The launch's own requests, sent as soon as the page's script runs: the host answers them while
// the components are set up and the window's first frame is drawn, instead of after.
import { readTextFile } from '../bridge/fs';
import { getLaunchArgs } from '../bridge/git';
import { mark } from '../bridge/timeline';
import type { DiffResult } from '../model/diffModel';
import { comparePair } from './compare';
import { launchRequest, type LaunchRequest } from './launchArgs';

export interface EarlyLaunch {
  request: LaunchRequest;
  /** The comparison of a comparison launch, asked for with whitespace compared; null when its
   *  taker no longer wanted it. */
  diff: Promise<DiffResult | null> | null;
  /** The bytes of a merge launch's file. */
  merged: Promise<Uint8Array> | null;
}

let pending: Promise<EarlyLaunch> | null = null;
// Until its taker drops it (dropLaunchDiff), the early comparison is parsed as it comes.
let launchDiffWanted = true;

/** The early comparison is not wanted any more: what is still to come of it is not parsed. */
export function dropLaunchDiff(): void {
  launchDiffWanted = false;
}

/** Asks for the launch arguments and, for a comparison, for git's text of the pair (parsed as it
 *  comes), for a merge for the file's bytes; resolves once the arguments are known and the rest
 *  has been asked for. */
export function startLaunch(): Promise<void> {
  launchDiffWanted = true;
  pending = getLaunchArgs().then((args) => {
    mark('launch arguments');
    const request = launchRequest(args);
    const diff =
      request.kind === 'diff'
        ? comparePair(
            {
              leftPath: request.leftPath,
              rightPath: request.rightPath,
              ignoreWhitespace: false,
            },
            () => launchDiffWanted,
            () => mark('comparison answered'),
          )
        : null;
    const merged = request.kind === 'merge' ? readTextFile(request.mergedPath) : null;
    // Their taker handles a failure; until then it is not an unhandled rejection.
    diff?.catch(() => {});
    merged?.catch(() => {});
    return { request, diff, merged };
  });
  return pending.then(
    () => {},
    () => {},
  );
}

/** The requests sent by `startLaunch`, once; null when none were sent or they were taken. */
export function takeLaunch(): Promise<EarlyLaunch> | null {
  const taken = pending;
  pending = null;
  return taken;
}
