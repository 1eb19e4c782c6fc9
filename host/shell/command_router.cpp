#include "shell/command_router.h"

#include "git/git_bridge.h"
#include "shell/launch_args.h"

namespace kestrolin::shell {

namespace {

// Arguments in the order leftPath, rightPath, ignoreWhitespace; only the first failure counts.
void run_git_diff(webview::Call& call) {
  auto left = call.take_string("leftPath");
  if (!left) return call.reject(left.error());
  auto right = call.take_string("rightPath");
  if (!right) return call.reject(right.error());
  auto ignore_whitespace = call.take_bool("ignoreWhitespace");
  if (!ignore_whitespace) return call.reject(ignore_whitespace.error());
  auto diff = git::run_git_diff(std::move(left).value(), std::move(right).value(),
                                ignore_whitespace.value());
  if (diff) {
    call.resolve(std::move(diff).value());
  } else {
    call.reject(diff.error());
  }
}

void answer(webview::Call& call, const Result<void>& done) {
  if (done) {
    call.resolve(nullptr);
  } else {
    call.reject(done.error());
  }
}

}  // namespace

bool dispatch_command(webview::Call& call) {
  const std::string& name = call.name();
  // No two names have the same length: the length picks the one candidate.
  switch (name.size()) {
    case 12:
      if (name != "run_git_diff") return false;
      run_git_diff(call);
      return true;
    case 13:
      if (name != "run_git_setup") return false;
      answer(call, git::run_git_setup());
      return true;
    case 15:
      if (name != "get_launch_args") return false;
      call.resolve(launch_args());
      return true;
    case 16: {
      if (name != "check_git_status") return false;
      git::GitStatus status = git::check_git_status();
      call.resolve({{"installed", status.installed}, {"outdated", status.outdated}});
      return true;
    }
    case 22:
      if (name != "remove_git_integration") return false;
      answer(call, git::remove_git_integration());
      return true;
    default:
      return false;
  }
}

}  // namespace kestrolin::shell
