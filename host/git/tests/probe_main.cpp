// Runs bridge commands in order and prints each outcome: "diff LEFT RIGHT" prints "ok:" or
// "error:" and the text; "launcher" the launcher text; "setup" "ok" or "error:" and the text;
// "status" "installed=N outdated=N"; "wait FIFO" prints "ready", then waits for a line on FIFO.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "git/git_bridge.h"

int main(int argc, char** argv) {
  using namespace kestrolin::git;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "diff" && i + 2 < argc) {
      auto r = run_git_diff(argv[i + 1], argv[i + 2], false);
      std::printf("%s:%s", r.ok() ? "ok" : "error", r.ok() ? r.value().c_str() : r.error().c_str());
      i += 2;
    } else if (command == "launcher") {
      std::fputs(launcher_script_text().c_str(), stdout);
    } else if (command == "setup") {
      auto r = run_git_setup();
      std::printf("%s\n", r.ok() ? "ok" : ("error:" + r.error()).c_str());
    } else if (command == "status") {
      const GitStatus s = check_git_status();
      std::printf("installed=%d outdated=%d\n", s.installed, s.outdated);
    } else if (command == "wait" && i + 1 < argc) {
      std::puts("ready");
      std::fflush(stdout);
      std::string line;
      std::ifstream fifo(argv[++i]);
      std::getline(fifo, line);
    } else {
      std::fputs(
          "usage: git_bridge_probe [diff LEFT RIGHT | launcher | setup | status | wait FIFO]...\n",
          stderr);
      return 2;
    }
  }
  return 0;
}
