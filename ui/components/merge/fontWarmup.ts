import { nextTask } from '../../bridge/tasks';

// The engine looks each font (family, size and weight) up the first time it lays text out in
// it, several ms apiece: left to the merge view's mount, its first forced layout and first
// drawing pay for all of them in one task. These are the fonts the view, its blocks and its
// preview draw in; the page's own font (the body's) is the family left empty.
const CODE = 'var(--code-font)';
const CODE_SIZE = 'var(--code-font-size)';
export const MERGE_FONTS: readonly { family: string; size: string; weight: number }[] = [
  { family: CODE, size: CODE_SIZE, weight: 400 },
  { family: CODE, size: '11px', weight: 500 },
  { family: '', size: '14px', weight: 400 },
  { family: '', size: CODE_SIZE, weight: 400 },
  { family: '', size: '13px', weight: 600 },
  { family: '', size: '12px', weight: 400 },
  { family: '', size: '12px', weight: 500 },
  { family: '', size: '12px', weight: 600 },
  { family: '', size: '11px', weight: 400 },
  { family: '', size: '11px', weight: 500 },
  { family: '', size: '11px', weight: 600 },
  { family: '', size: '10px', weight: 600 },
];

// A sample of letters and digits: no word of the page's, so nothing can take it for a label.
const SAMPLE = 'Aa0';

// A font new to the engine costs about 10 ms here, one it knows next to nothing: the samples of
// a task stop once this much time has gone, so that each task stays short while a few fonts
// share one (a task apiece left the view waiting for a dozen turns of the page).
const TASK_BUDGET_MS = 20;

/** Puts `element` out of sight, where assistive tools and input never see it, for a layout of
 *  its own. */
export function outOfSight<E extends HTMLElement>(element: E): E {
  element.setAttribute('aria-hidden', 'true');
  element.setAttribute('inert', '');
  const style = element.style;
  style.position = 'fixed';
  style.left = '-10000px';
  style.top = '0';
  style.visibility = 'hidden';
  style.pointerEvents = 'none';
  return element;
}

/** Lays a sample out in `font`, in an element out of sight, taken out again at once. */
function layOut(font: (typeof MERGE_FONTS)[number]): void {
  const sample = outOfSight(document.createElement('span'));
  sample.textContent = SAMPLE;
  const style = sample.style;
  style.whiteSpace = 'pre';
  if (font.family) style.fontFamily = font.family;
  style.fontSize = font.size;
  style.fontWeight = String(font.weight);
  document.body.append(sample);
  // Reading its width lays it out now, in this task.
  void sample.offsetWidth;
  sample.remove();
}

/**
 * Lays a sample out in each of the merge view's fonts, in tasks of their own after this one, as
 * many a task as fit in its budget. Once the engine knows a font, its sample costs next to
 * nothing.
 */
export async function warmMergeFonts(): Promise<void> {
  let next = 0;
  while (next < MERGE_FONTS.length) {
    await nextTask();
    const began = performance.now();
    do layOut(MERGE_FONTS[next++]);
    while (next < MERGE_FONTS.length && performance.now() - began < TASK_BUDGET_MS);
  }
}
