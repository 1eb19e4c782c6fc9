#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "git/git_bridge.h"
#include "git/git_run.h"

namespace kestrolin::git {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> run_git_diff(std::string left_path, std::string right_path,
                                 bool ignore_whitespace) {
  // git would compare the folders' files and mix them into one text, or, for a folder and a
  // file, fail with status 1 and nothing on its output.
  for (const std::string* path : {&left_path, &right_path}) {
    if (is_folder(*path)) return fail(*path + " is a folder, not a file");
  }

  std::vector<std::string> args{"diff", "--no-index", "--no-ext-diff", "--unified=100000"};
  if (ignore_whitespace) args.emplace_back("--ignore-all-space");
  // "--" keeps a path that begins with "-" from being read as an option; git's output is the same.
  args.emplace_back("--");
  args.push_back(std::move(left_path));
  args.push_back(std::move(right_path));

  auto run = run_git(args);
  if (!run) return fail("Failed to run git: " + run.error());
  const ProcessOutput& out = run.value();
  // Status 1 with nothing printed but an error text is git failing (a missing or unreadable
  // file), not a pair of identical files. Without any text it stays success: some git versions
  // exit with 1 when every difference was ignored white space.
  const bool failed_quietly = out.status == 1 && out.out.empty() && !out.err.empty();
  if (out.status <= 1 && !failed_quietly) return decode_utf8_lossy(out.out);
  std::string err = decode_utf8_lossy(out.err);
  if (!err.empty()) return fail(std::move(err));
  return fail("git diff failed with exit code " + std::to_string(out.status));
}

}  // namespace kestrolin::git
