#pragma once
// The program's own commands: run_git_diff, run_git_setup, get_launch_args, check_git_status
// and remove_git_integration. They run one after another, in the order called, on a thread of
// their own; each answers its call from there.

#include "webview/call.h"

namespace kestrolin::shell {

// True when the name is one of the five (the call is then taken, and answered once its command
// has run); false leaves the call unanswered for the channel's "not found".
bool dispatch_command(webview::Call& call);

}  // namespace kestrolin::shell
