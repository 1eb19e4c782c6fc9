// For component tests: what the engine sends for a press on one element and a release on another.
import { fireEvent } from '@testing-library/svelte';

/** The press, the release, and the click that then goes to the nearest element holding both. */
export async function pressAndRelease(down: Element, up: Element): Promise<void> {
  await fireEvent.mouseDown(down);
  await fireEvent.mouseUp(up);
  let common: Element | null = down;
  while (common && !common.contains(up)) common = common.parentElement;
  if (common) await fireEvent.click(common);
}
