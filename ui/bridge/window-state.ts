import { invoke, windowLabel } from './core';

export const StateFlags = { SIZE: 1, POSITION: 2, MAXIMIZED: 4, ALL: 7 } as const;

/** Restores this window's saved geometry: the flags pick size, position and maximised state. */
export async function restoreWindowState(flags: number = StateFlags.ALL): Promise<void> {
  await invoke('plugin:window-state|restore_state', { label: windowLabel(), flags });
}
