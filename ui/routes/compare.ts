// A comparison of two files: git's text parsed while it comes.
import { runGitDiff, type GitDiffArgs } from '../bridge/git';
import { DiffParse, type DiffResult } from '../model/diffModel';

/** git's diff of the pair, parsed piece by piece as the pieces come (or whole, when it comes
 *  whole). `answered` is called once the text is whole; once `wanted` says no, the rest is not
 *  parsed and the result is null. */
export async function comparePair(
  args: GitDiffArgs,
  wanted: () => boolean = () => true,
  answered?: () => void,
): Promise<DiffResult | null> {
  const parse = new DiffParse(args.leftPath, args.rightPath);
  let parsed = 0;
  const text = await runGitDiff(args, async (piece) => {
    if (!wanted()) return;
    parsed += piece.length;
    await parse.add(piece);
  });
  answered?.();
  if (!wanted()) return null;
  if (parsed === 0) await parse.add(text);
  else if (parsed !== text.length) throw new Error('the pieces of the comparison were not its text');
  return parse.end(text);
}
