#pragma once
// Fatal start-up failures: a report on the error stream naming the thread and the place in
// the source, then exit code 101.

#include <source_location>
#include <string>
#include <string_view>

namespace kestrolin::webview {

inline constexpr int kStartupFailureExitCode = 101;

// "kestrolin: thread '<thread>' failed at <file>:<line>: <message>"
std::string failure_report(std::string_view thread, std::string_view message,
                           std::source_location where = std::source_location::current());

// Writes the report for the calling thread and ends the process with 101 (std::quick_exit).
[[noreturn]] void fail_startup(std::string_view message,
                               std::source_location where = std::source_location::current());

// The calling thread's name ("main" for the process's main thread).
std::string current_thread_name();

}  // namespace kestrolin::webview
