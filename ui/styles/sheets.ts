// The shell page names its style sheet after its start script (see app.html), so that the
// script is fetched without waiting for the sheet; the page's first component waits for it.

/** Resolves once the page's style sheets have loaded or failed to load: once the window's load
 *  event, which waits for every one of them, has come (usually before the page's script runs).
 *  A sheet's own events may have come before this is called, and a failed one leaves no trace. */
export async function styleSheetsLoaded(win: Window = window): Promise<void> {
  if (win.document.readyState === 'complete') return;
  await new Promise((done) => win.addEventListener('load', done, { once: true }));
}
