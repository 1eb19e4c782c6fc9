#include <string>
#include <vector>

#include "common/utf8.h"
#include "git/git_bridge.h"
#include "git/git_run.h"

namespace kestrolin::git {

Result<std::string> run_git_diff(std::string left_path, std::string right_path,
                                 bool ignore_whitespace) {
  std::vector<std::string> args{"diff", "--no-index", "--no-ext-diff", "--unified=100000"};
  if (ignore_whitespace) args.emplace_back("--ignore-all-space");
  // "--" keeps a path that begins with "-" from being read as an option; git's output is the same.
  args.emplace_back("--");
  args.push_back(std::move(left_path));
  args.push_back(std::move(right_path));

  auto run = run_git(args);
  if (!run) return fail("Failed to run git: " + run.error());
  const ProcessOutput& out = run.value();
  if (out.status <= 1) return decode_utf8_lossy(out.out);
  std::string err = decode_utf8_lossy(out.err);
  if (!err.empty()) return fail(std::move(err));
  return fail("git diff failed with exit code " + std::to_string(out.status));
}

}  // namespace kestrolin::git
