// A comparison of two files: git's text parsed while it comes.
import { runGitDiff, takeLaunchDiff, type GitDiffArgs } from '../bridge/git';
import { DiffParse, type DiffResult } from '../model/diffModel';

/** git's diff of the pair, parsed piece by piece as the pieces come (or whole, when it comes
 *  whole, or was given to the page as it started); the pieces are kept as they came, never
 *  joined. `answered` is called once the text is whole; once `wanted` says no, the rest is not
 *  parsed and the result is null. */
export async function comparePair(
  args: GitDiffArgs,
  wanted: () => boolean = () => true,
  answered?: () => void,
): Promise<DiffResult | null> {
  const parse = new DiffParse(args.leftPath, args.rightPath);
  let pieces = 0;
  const text =
    takeLaunchDiff(args) ??
    (await runGitDiff(args, async (piece) => {
      pieces += 1;
      if (wanted()) await parse.add(piece);
    }));
  answered?.();
  if (!wanted()) return null;
  // A text that came in pieces has been parsed as they came; only one that came whole is left.
  if (text !== null) {
    if (pieces > 0) throw new Error('the comparison came both whole and in pieces');
    await parse.add(text);
  }
  return parse.end();
}
