import { startLaunch } from './routes/launchStart';

/** Runs once as the page starts, before its first component. */
export async function init(): Promise<void> {
  // Only the main page acts on the launch arguments.
  if (window.location.pathname === '/') await startLaunch();
}
