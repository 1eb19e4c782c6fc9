#pragma once
// A comparison started ahead of its call: at start-up, the program compares the pair its launch
// arguments name while the window and the page load, and run_git_diff takes that output when
// the page asks for the same comparison and neither file has changed since git started.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kestrolin::git {

// Files changed less than this long before the start are compared only when asked for.
inline constexpr std::chrono::seconds kPrefetchSettled{2};

// Starts git's comparison of the pair, its output going into memory; does nothing when either
// path is a folder or cannot be read, when a file changed less than `settled` ago, or when git
// cannot be started. Replaces an earlier comparison started ahead. Safe on any thread, as is
// run_git_diff's use of the comparison.
void prefetch_git_diff(const std::string& left_path, const std::string& right_path,
                       bool ignore_whitespace, std::chrono::nanoseconds settled = kPrefetchSettled);

// git's text (as run_git_diff gives it) of the comparison started ahead, taken without waiting:
// when it compares this pair in this way, git has already ended, having written at most
// `most_bytes`, and neither file has changed since it started. Otherwise none, and a comparison
// still running or of another pair stays for its call. A run that is no comparison (git failed)
// is dropped, so that the call runs git anew and tells why.
std::optional<std::string> take_finished_prefetch(const std::string& left_path,
                                                  const std::string& right_path,
                                                  bool ignore_whitespace, size_t most_bytes);

}  // namespace kestrolin::git
