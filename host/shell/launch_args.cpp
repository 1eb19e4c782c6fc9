/*
 * Reads the process's arguments and derives what the page needs as it starts. split_cmdline cuts
 * the raw /proc text at NULs into a list. launch_comparison and merged_launch_file pick flag
 * values from that list. The two script builders wrap values into page scripts. launch_diff_script
 * only takes a comparison that has already finished, and gives an empty string otherwise.
 */
#include "shell/launch_args.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "common/timeline.h"
#include "git/diff_prefetch.h"
#include "webview/call.h"

namespace kestrolin::shell {

std::vector<std::string> launch_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return split_cmdline(text);
}

std::string launch_args_script(const std::vector<std::string>& args) {
  return webview::page_value_script("__KESTROLIN_LAUNCH_ARGS__",
                                    webview::to_json_text(webview::json(args)));
}

std::string launch_diff_script(const LaunchPair& pair) {
  auto text = git::take_finished_prefetch(pair.left, pair.right, false, kLaunchDiffMostBytes);
  // No finished text within the byte limit gives an empty script.
  if (!text) return {};
  timeline("launch comparison given to the page");
  webview::json diff = {{"leftPath", pair.left},
                        {"rightPath", pair.right},
                        {"ignoreWhitespace", false},
                        {"text", std::move(*text)}};
  return webview::page_value_script("__KESTROLIN_LAUNCH_DIFF__", webview::to_json_text(diff));
}

std::vector<std::string> split_cmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  // Example: "a\0\0b\0" yields "a", then "", then "b". The final NUL leaves an empty view, so no
  // trailing "" is added.
  while (!cmdline.empty()) {
    size_t end = cmdline.find('\0');
    args.emplace_back(cmdline.substr(0, end));
    // Text without a final NUL still keeps its last piece, taken whole before the loop stops.
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return args;
}

namespace {

// The element right after the first one equal to `flag`, unless that is absent or empty.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view flag) {
  auto at = std::find(args.begin(), args.end(), flag);
  // A flag with an empty value, or one that is the last argument, counts as absent. So "--local
  // ''" gives no pair.
  if (at == args.end() || std::next(at) == args.end() || std::next(at)->empty()) {
    return std::nullopt;
  }
  return *std::next(at);
}

}  // namespace

std::optional<LaunchPair> launch_comparison(const std::vector<std::string>& args) {
  auto local = value_of(args, "--local");
  auto remote = value_of(args, "--remote");
  // Only a non-empty --merged value blocks the comparison; an empty one does not.
  if (!local || !remote || value_of(args, "--merged")) return std::nullopt;
  return LaunchPair{std::move(*local), std::move(*remote)};
}

std::optional<std::string> merged_launch_file(const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--merged");
  // Unlike value_of, an empty value after --merged is returned as "".
  if (flag == args.end() || std::next(flag) == args.end()) return std::nullopt;
  return *std::next(flag);
}

}  // namespace kestrolin::shell
