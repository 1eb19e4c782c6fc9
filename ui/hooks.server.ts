import type { Handle } from '@sveltejs/kit';

// The shell page imports its one script at once from its inline start, so a preload of it gains
// nothing; the engine, though, keeps a timer for an unused preload seconds after the page has
// loaded, which wakes an idle window. The style sheet is still linked as it was.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { preload: ({ type }) => type !== 'js' });
