// The shell page names its style sheet after its start script (see app.html), so that the
// script is fetched without waiting for the sheet; the page's first component waits for it.

/** Resolves once every style sheet that `doc` links to has loaded or failed to load. */
export async function styleSheetsLoaded(doc: Document = document): Promise<void> {
  if (doc.readyState === 'loading') {
    await new Promise((done) => doc.addEventListener('DOMContentLoaded', done, { once: true }));
  }
  const links = [...doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')];
  await Promise.all(links.filter((link) => !settled(link)).map(loadOf));
}

// Loaded, or failed: a sheet that failed has no `sheet` and fires no more events, but its fetch
// has ended and is on the performance timeline.
function settled(link: HTMLLinkElement): boolean {
  return link.sheet !== null || performance.getEntriesByName(link.href).length > 0;
}

function loadOf(link: HTMLLinkElement): Promise<void> {
  return new Promise((done) => {
    link.addEventListener('load', () => done(), { once: true });
    link.addEventListener('error', () => done(), { once: true });
  });
}
