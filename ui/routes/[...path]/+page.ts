import { error } from '@sveltejs/kit';

// Unmatched paths stay inside the router and show its error page instead of reloading the document.
export function load(): never {
  error(404, 'Not Found');
}
