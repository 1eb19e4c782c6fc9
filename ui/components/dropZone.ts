// What the welcome screens' drop zones share: a file chosen in the open dialog, and the host's
// reports of files dropped on the window.
import { openFileDialog } from '../bridge/dialog';
import { onFileDrop, type FileDrop } from '../bridge/drop';

/** Asks for one file; `take` gets its path unless the dialog is cancelled or fails. */
export async function browseForFile(take: (path: string) => void): Promise<void> {
  const chosen = await openFileDialog().catch(() => null);
  if (typeof chosen === 'string') take(chosen);
}

/** A drop zone's dragover and drop: without it the web view would open a dropped file in place
 *  of the page. */
export function acceptDrop(event: DragEvent): void {
  event.preventDefault();
}

/**
 * For `onMount`: `handler` gets every drop of files until the returned function is called, also
 * when that comes before the host has the subscription. Without a channel nothing is reported.
 */
export function listenForDrops(handler: (drop: FileDrop) => void): () => void {
  let unlisten: (() => void) | undefined;
  let gone = false;
  onFileDrop(handler)
    .then((fn) => (gone ? fn() : (unlisten = fn)))
    .catch(() => {});
  return () => {
    gone = true;
    unlisten?.();
  };
}
