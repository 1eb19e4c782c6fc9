import { mark } from './bridge/timeline';
import { startLaunch } from './routes/launchStart';

/** Runs once as the page starts, before its first component. */
export async function init(): Promise<void> {
  mark('script started');
  // Only the main page acts on the launch arguments.
  if (window.location.pathname === '/') await startLaunch();
}
