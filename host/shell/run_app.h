#pragma once
// Start-up: the shell's services, the command handler and the set-up hook, the application
// context built on a thread of its own, then the event loop. Any start-up failure writes its
// report to the error stream and ends the process with exit code 101.

#include "config/app_context.h"

namespace kestrolin::shell {

// Returns when the event loop has ended normally.
void run_app();

using ContextBuilder = config::AppContext (*)(config::AssetTable);

// Runs `build` on a thread with an 8 MiB stack and waits for it. A failure of any kind there
// is reported and ends the process with 101.
config::AppContext create_context_on_thread(config::AssetTable table,
                                            ContextBuilder build = config::create_app_context);

}  // namespace kestrolin::shell
