// The launch's own requests, sent as soon as the page's script runs: the host answers them while
// the components are set up and the window's first frame is drawn, instead of after.
import { readTextFile } from '../bridge/fs';
import { getLaunchArgs, runGitDiff } from '../bridge/git';
import { mark } from '../bridge/timeline';
import { launchRequest, type LaunchRequest } from './launchArgs';

export interface EarlyLaunch {
  request: LaunchRequest;
  /** git's text for a comparison launch, asked for with whitespace compared. */
  diff: Promise<string> | null;
  /** The bytes of a merge launch's file. */
  merged: Promise<Uint8Array> | null;
}

let pending: Promise<EarlyLaunch> | null = null;

/** Asks for the launch arguments and, for a comparison, for git's text of the pair, for a merge
 *  for the file's bytes; resolves once the arguments are known and the rest has been asked
 *  for. */
export function startLaunch(): Promise<void> {
  pending = getLaunchArgs().then((args) => {
    mark('launch arguments');
    const request = launchRequest(args);
    const diff =
      request.kind === 'diff'
        ? runGitDiff({
            leftPath: request.leftPath,
            rightPath: request.rightPath,
            ignoreWhitespace: false,
          })
        : null;
    const merged = request.kind === 'merge' ? readTextFile(request.mergedPath) : null;
    // Their taker handles a failure; until then it is not an unhandled rejection.
    diff?.then(() => mark('comparison answered')).catch(() => {});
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
