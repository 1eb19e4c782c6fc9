import { invoke } from './core';

/** The application's version text. */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
