#include "shell/command_router.h"

#include "git/git_bridge.h"
#include "shell/launch_args.h"
#include "webview/background.h"
#include "webview/text_stream.h"

namespace kestrolin::shell {

namespace {

// git's text for a page that takes it in pieces: the answer starts with the first piece, which
// the page gets while git still writes the rest. A text that git ends within kDiffWholeBytes is
// the answer itself, as for a page that takes no pieces: a stream would add its set-up, a copy
// and a message per piece. A failure before the first piece is a rejection as usual.
void stream_git_diff(webview::Call& call, std::string left, std::string right,
                     bool ignore_whitespace) {
  std::shared_ptr<webview::TextStream> stream;
  bool answered = false;
  auto done = git::stream_git_diff(std::move(left), std::move(right), ignore_whitespace,
                                   [&](std::string& piece, bool whole) {
                                     if (!stream && whole) {
                                       call.resolve_text(std::move(piece));
                                       answered = true;
                                       return git::PieceTaken::taken;
                                     }
                                     if (!stream) {
                                       std::string token;
                                       stream = webview::open_stream(call.origin().webview, &token);
                                       call.resolve_stream(std::move(token));
                                     }
                                     switch (stream->put(piece)) {
                                       case webview::TextStream::Put::taken:
                                         return git::PieceTaken::taken;
                                       case webview::TextStream::Put::later:
                                         return git::PieceTaken::later;
                                       case webview::TextStream::Put::gone:
                                         break;
                                     }
                                     return git::PieceTaken::gone;
                                   });
  if (answered) return;
  if (!stream) {
    if (done) return call.resolve_text("");
    return call.reject(done.error());
  }
  if (done) return stream->end();
  stream->fail(webview::to_json_text(webview::json(done.error())));
}

// Arguments in the order leftPath, rightPath, ignoreWhitespace, then the optional keepBytes
// (git's own bytes, each that is not UTF-8 reaching the page as a lone surrogate, for the patch
// export); only the first failure counts.
void run_git_diff(webview::Call& call) {
  auto left = call.take_path("leftPath");
  if (!left) return call.reject(left.error());
  auto right = call.take_path("rightPath");
  if (!right) return call.reject(right.error());
  auto ignore_whitespace = call.take_bool("ignoreWhitespace");
  if (!ignore_whitespace) return call.reject(ignore_whitespace.error());
  auto output = git::DiffOutput::text;
  if (auto asked = call.take_value("keepBytes"); asked && asked.value()) {
    auto keep = call.take_bool("keepBytes");
    if (!keep) return call.reject(keep.error());
    if (keep.value()) output = git::DiffOutput::bytes;
  }
  if (output == git::DiffOutput::text && call.takes_pieces()) {
    return stream_git_diff(call, std::move(left).value(), std::move(right).value(),
                           ignore_whitespace.value());
  }
  auto diff = git::run_git_diff(std::move(left).value(), std::move(right).value(),
                                ignore_whitespace.value(), output);
  if (!diff) {
    call.reject(diff.error());
  } else if (output == git::DiffOutput::text) {
    call.resolve_text(std::move(diff).value());
  } else {
    // Lone surrogates carry the bytes that are not UTF-8, which only JSON escapes can hold.
    call.resolve(std::move(diff).value());
  }
}

void answer(webview::Call& call, const Result<void>& done) {
  if (done) {
    call.resolve(nullptr);
  } else {
    call.reject(done.error());
  }
}

void run_git_setup(webview::Call& call) { answer(call, git::run_git_setup()); }

void get_launch_args(webview::Call& call) { call.resolve(launch_args()); }

void check_git_status(webview::Call& call) {
  git::GitStatus status = git::check_git_status();
  call.resolve({{"installed", status.installed}, {"outdated", status.outdated}});
}

void remove_git_integration(webview::Call& call) { answer(call, git::remove_git_integration()); }

using Command = void (*)(webview::Call&);

// The command for the name; none for a name that is no command of the router.
Command command_named(const std::string& name) {
  // No two names have the same length: the length picks the one candidate.
  switch (name.size()) {
    case 12:
      return name == "run_git_diff" ? run_git_diff : nullptr;
    case 13:
      return name == "run_git_setup" ? run_git_setup : nullptr;
    case 15:
      return name == "get_launch_args" ? get_launch_args : nullptr;
    case 16:
      return name == "check_git_status" ? check_git_status : nullptr;
    case 22:
      return name == "remove_git_integration" ? remove_git_integration : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

bool dispatch_command(webview::Call& call) {
  Command command = command_named(call.name());
  if (!command) return false;
  // One after another in the order called, as if each ran to its end before the next, but on
  // a thread of their own: git may take long.
  static auto* commands = new webview::SerialWorker("commands");
  commands->post([call = std::move(call), command]() mutable {
    webview::answer_guarded(call, [&] { command(call); });
  });
  return true;
}

}  // namespace kestrolin::shell
