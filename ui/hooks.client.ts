import { mark } from './bridge/timeline';
import { startLaunch } from './routes/launchStart';
import { dropMissingFonts } from './styles/fonts';
import { styleSheetsLoaded } from './styles/sheets';

/** Runs once as the page starts, before its first component. */
export async function init(): Promise<void> {
  mark('script started');
  dropMissingFonts();
  const styled = styleSheetsLoaded();
  // Only the main page acts on the launch arguments.
  if (window.location.pathname === '/') await startLaunch();
  await styled;
}
