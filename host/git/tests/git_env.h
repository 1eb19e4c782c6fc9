#pragma once
// A temporary HOME with its own global git configuration, so that no test reads or changes the
// user's. Stand-in git scripts go into a folder put first on PATH.

#include <gtest/gtest.h>

#include <string>

namespace kestrolin::git::testing {

class GitSandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& content, int mode = 0644) const;
  std::string read(const std::string& rel) const;

  // Output of a shell command line run in the sandbox's environment (trailing LF kept).
  std::string sh(const std::string& command) const;
  // The global configuration as `git config --global --list` prints it, in file order.
  std::string global_list() const;

  // Puts an executable `git` with this shell body first on PATH. `$REAL_GIT` names real git.
  void stand_in_git(const std::string& body) const;
  // PATH without any git.
  void no_git_on_path() const;

  std::string root_;
  std::string real_git_;
  std::string saved_path_;
};

}  // namespace kestrolin::git::testing
