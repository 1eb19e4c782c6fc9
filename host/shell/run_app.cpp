#include "shell/run_app.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/timeline.h"
#include "config/app_context.h"
#include "git/child_process.h"
#include "git/diff_prefetch.h"
#include "git/git_bridge.h"
#include "shell/app_menu.h"
#include "shell/command_router.h"
#include "shell/launch_args.h"
#include "webview/app.h"
#include "webview/automation.h"
#include "webview/failure.h"
#include "webview/services/dialog_service.h"
#include "webview/services/file_service.h"
#include "webview/services/file_io.h"
#include "webview/services/opener_service.h"
#include "webview/services/window_state_service.h"

namespace kestrolin::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// Says that the thread creates the generated application context (15 bytes at most).
constexpr const char* kContextThreadName = "gen-app-context";

struct ContextJob {
  config::AssetTable table;
  ContextBuilder build;
  std::optional<config::AppContext> context;
};

void write_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    if (webview::test_context_failure_requested()) {
      throw std::runtime_error(
          "the application context was not built (KESTROLIN_TEST_FAIL=context)");
    }
    job.context.emplace(job.build(std::move(job.table)));
  } catch (const std::exception& e) {
    write_line(webview::failure_report(webview::current_thread_name(), e.what()));
  } catch (...) {
    write_line(webview::failure_report(webview::current_thread_name(),
                                       "a failure that is not a standard exception"));
  }
  return nullptr;
}

}  // namespace

config::AppContext create_context_on_thread(config::AssetTable table, ContextBuilder build) {
  ContextJob job{std::move(table), build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    webview::fail_startup(std::string("unable to create thread with 8MiB stack: ") +
                          std::strerror(rc) + " (os error " + std::to_string(rc) + ")");
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    write_line("kestrolin: failed to create the generated application context");
    std::quick_exit(webview::kStartupFailureExitCode);
  }
  return std::move(*job.context);
}

namespace {

// How long the children still running at the end get to end by themselves.
constexpr std::chrono::seconds kChildrenGrace{1};

void end_children_in_time() { git::end_children(kChildrenGrace); }

// A signal that ends the program ends its children first (git's own clean-up included) and
// removes the temporaries of the saves in flight (their files stay as they were), then ends
// the program as it would have without the handler.
void end_with_children(int signal) {
  end_children_in_time();
  webview::remove_temporaries_now();
  ::raise(signal);  // the handler was reset to the default as it was entered
}

// However the program ends, no child (git) of it goes on running.
void end_children_with_the_program() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = end_with_children;
    handler.sa_flags = SA_RESETHAND;
    sigemptyset(&handler.sa_mask);
    ::sigaction(signal, &handler, nullptr);
  }
  std::atexit(end_children_in_time);         // the toolkit's exit when the display goes
  std::at_quick_exit(end_children_in_time);  // a failed start-up
}

void start() {
  end_children_with_the_program();
  // Tests see the refusal of a long diff without git printing hundreds of mebibytes.
  if (const char* mib = std::getenv("KESTROLIN_TEST_DIFF_LIMIT_MIB");
      mib && webview::automation_allowed()) {
    git::limit_diff_output(std::strtoull(mib, nullptr, 10));
  }
  const std::vector<std::string> args = launch_args();
  // git compares the launch pair while the window and the page load; the page's call for that
  // comparison takes the output if neither file has changed in between.
  // When git has ended by the time the window is made, the page is given its text at once.
  auto pair = launch_comparison(args);
  if (pair) git::prefetch_git_diff(pair->left, pair->right, false);

  webview::AppBuilder builder;
  builder.service(webview::window_state_service(
      {.flags = 7, .denylist = {}, .skip_restore = {}, .file_name = ".window-state.json"}));
  builder.service(webview::opener_service());
  builder.service(webview::dialog_service());
  // A merge started by git names its file with --merged; it may lie anywhere.
  webview::FileServiceOptions files;
  if (auto merged = merged_launch_file(args)) files.admitted_files.push_back(*merged);
  builder.service(webview::file_service(std::move(files)));
  builder.command_handler(dispatch_command);
  builder.page_script(launch_args_script(args));
  if (pair) builder.first_page_script([pair = *pair] { return launch_diff_script(pair); });
  builder.setup(build_app_menu);

  config::AppContext context = create_context_on_thread(config::embedded_asset_table());
  timeline("context built");

  if (auto ran = builder.run(std::move(context)); !ran) {
    webview::fail_startup("error while running the application: " + ran.error());
  }
  end_children_in_time();
}

}  // namespace

void run_app() {
  try {
    start();
  } catch (const std::exception& e) {
    webview::fail_startup(e.what());
  } catch (...) {
    webview::fail_startup("a failure that is not a standard exception");
  }
}

}  // namespace kestrolin::shell
