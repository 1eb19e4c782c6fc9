/** Marks a step of the page's start on its performance timeline, where the start-up timeline
 *  (ui/bench/timeline.py, through the host) reads it. */
export function mark(step: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') {
    performance.mark(step);
  }
}
