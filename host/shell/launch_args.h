#pragma once
// The process's own arguments, as get_launch_args answers them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::shell {

// Every argument of the process in order, the program's name first, from /proc/self/cmdline,
// byte for byte: a path that is not UTF-8 stays as it is (the channel carries its bytes).
std::vector<std::string> launch_args();

// A page script that gives the page `args` at once, as the frozen array
// `window.__KESTROLIN_LAUNCH_ARGS__`, in the channel's JSON (bytes that are not UTF-8 as lone
// surrogates): the page's start need not wait for get_launch_args' answer.
std::string launch_args_script(const std::vector<std::string>& args);

// The NUL-terminated arguments of a cmdline text; an empty argument stays "".
std::vector<std::string> split_cmdline(std::string_view cmdline);

// The argument after the first one equal to "--merged", as the page reads it.
std::optional<std::string> merged_launch_file(const std::vector<std::string>& args);

struct LaunchPair {
  std::string left;
  std::string right;
};

// The pair the page compares at launch: the values of the first "--local" and "--remote", when
// both are given and not empty and no non-empty "--merged" value asks for a merge instead.
std::optional<LaunchPair> launch_comparison(const std::vector<std::string>& args);

// The most of git's text that the page is given as it starts.
inline constexpr size_t kLaunchDiffMostBytes = size_t{1} << 20;

// A page script that gives the page git's text of the pair, compared with white space, as the
// frozen `window.__KESTROLIN_LAUNCH_DIFF__` ({leftPath, rightPath, ignoreWhitespace, text}),
// when the comparison started ahead of it has already ended within kLaunchDiffMostBytes (its
// first rows then need no call); else empty.
std::string launch_diff_script(const LaunchPair& pair);

}  // namespace kestrolin::shell
