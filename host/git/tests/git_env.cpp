#include "git_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrolin::git::testing {

void GitSandbox::SetUp() {
  char tmpl[] = "/tmp/kestrolin-git-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  // Saved before any PATH change, so that stand_in_git and TearDown always rebuild PATH from the
  // original value.
  saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::create_directories(path("home"));
  std::filesystem::create_directories(path("bin"));
  setenv("HOME", path("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", path("home/.config").c_str(), 1);
  setenv("GIT_CONFIG_GLOBAL", path("home/.gitconfig").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("APPDATA", path("appdata").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  setenv("LC_ALL", "C", 1);
  // sh keeps the trailing newline, which the loop below strips.
  real_git_ = sh("command -v git");
  while (!real_git_.empty() && real_git_.back() == '\n') real_git_.pop_back();
  ASSERT_FALSE(real_git_.empty()) << "git is needed for these tests";
}

void GitSandbox::TearDown() {
  setenv("PATH", saved_path_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void GitSandbox::write(const std::string& rel, const std::string& content, int mode) const {
  std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
  // Truncating means a longer old file leaves no tail. chmod follows the write, so the mode is set
  // even when the file already existed.
  std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << content;
  ::chmod(path(rel).c_str(), static_cast<mode_t>(mode));
}

std::string GitSandbox::read(const std::string& rel) const {
  std::ifstream in(path(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string GitSandbox::sh(const std::string& command) const {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // When popen fails, the result is an empty string, the same as for a command that prints
  // nothing.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string GitSandbox::global_list() const {
  return sh("'" + real_git_ + "' config --global --list 2>/dev/null");
}

void GitSandbox::stand_in_git(const std::string& body) const {
  write("bin/git", "#!/bin/sh\nREAL_GIT='" + real_git_ + "'\n" + body + "\n", 0755);
  // Each call starts again from saved_path_, so repeated calls never stack several bin entries.
  setenv("PATH", (path("bin") + ":" + saved_path_).c_str(), 1);
}

void GitSandbox::no_git_on_path() const {
  setenv("PATH", path("bin").c_str(), 1);  // bin holds no git unless a test puts one there
}

}  // namespace kestrolin::git::testing
