/*
 * Formats fatal start-up reports and ends the process after writing one; fail_startup names the
 * calling thread through current_thread_name.
 */
#include "webview/failure.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrolin::webview {

std::string failure_report(std::string_view thread, std::string_view message,
                           std::source_location where) {
  return "kestrolin: thread '" + std::string(thread) + "' failed at " + where.file_name() + ":" +
         std::to_string(where.line()) + ": " + std::string(message);
}

void fail_startup(std::string_view message, std::source_location where) {
  std::string report = failure_report(current_thread_name(), message, where) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  // quick_exit runs no atexit handlers or destructors and need not flush streams, so the report is
  // flushed first.
  std::fflush(stderr);
  std::quick_exit(kStartupFailureExitCode);  // at_quick_exit handlers end what was started
}

std::string current_thread_name() {
  // On Linux only the main thread's id equals the process id.
  if (getpid() == gettid()) return "main";
  // Linux thread names are at most 15 bytes plus the NUL.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

}  // namespace kestrolin::webview
