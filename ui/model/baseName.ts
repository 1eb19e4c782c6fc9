/** The last piece of a path after splitting on "/" or "\"; empty when the path ends in one. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}
