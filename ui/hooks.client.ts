import { startLaunch } from './routes/launchStart';

/** Runs once as the page starts, before its first component. The launch's requests go out
 *  now, but the first frame does not wait for their answers. */
export function init(): void {
  // Only the main page acts on the launch arguments.
  if (window.location.pathname === '/') void startLaunch();
}
