/** The last piece of a path after splitting on "/"; empty when the path ends in one. A "\" is a
 *  file-name character like any other. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
