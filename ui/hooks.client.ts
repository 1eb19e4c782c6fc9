import { mark } from './bridge/timeline';
import { startLaunch } from './routes/launchStart';
import { dropMissingFonts } from './styles/fonts';

/** Runs once as the page starts, before its first component. */
export async function init(): Promise<void> {
  mark('script started');
  dropMissingFonts();
  // Only the main page acts on the launch arguments.
  if (window.location.pathname === '/') await startLaunch();
}
