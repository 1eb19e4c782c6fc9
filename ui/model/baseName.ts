import { shownText } from '../bridge/text';

export { shownText };

/** The last piece of a path after splitting on "/", as it is; empty when the path ends in one.
 *  A backslash is a file-name character like any other. */
export function rawBaseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The last piece of a path after splitting on "/", as it is shown: a byte of a name that is not
 *  UTF-8 (a lone surrogate from the host) shows as U+FFFD. */
export function baseName(path: string): string {
  return shownText(rawBaseName(path));
}
