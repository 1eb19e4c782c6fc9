// Runs one bridge command and prints its outcome: "ok:" or "error:" and the text.
#include <cstdio>
#include <cstring>

#include "git/git_bridge.h"

int main(int argc, char** argv) {
  using namespace kestrolin::git;
  if (argc == 4 && std::strcmp(argv[1], "diff") == 0) {
    auto r = run_git_diff(argv[2], argv[3], false);
    std::printf("%s:%s", r.ok() ? "ok" : "error", r.ok() ? r.value().c_str() : r.error().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "launcher") == 0) {
    std::fputs(launcher_script_text().c_str(), stdout);
    return 0;
  }
  std::fputs("usage: git_bridge_probe diff LEFT RIGHT | launcher\n", stderr);
  return 2;
}
