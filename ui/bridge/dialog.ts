import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title: string;
  defaultPath: string;
  filters: DialogFilter[];
}

/** Lets the user choose one existing file; null when cancelled. */
export function openFileDialog(): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false },
  });
}

/** Lets the user choose where to save; null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}
