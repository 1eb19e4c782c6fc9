#pragma once
// Start-up: the shell's services, the command handler and the set-up hook, the application
// context built on a thread of its own, then the event loop. Any start-up failure writes its
// report to the error stream and ends the process with exit code 101.

namespace kestrolin::shell {

// Returns when the event loop has ended normally.
void run_app();

}  // namespace kestrolin::shell
