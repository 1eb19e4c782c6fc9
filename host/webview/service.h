#pragma once
// A service of the shell: it answers the commands "plugin:<name>|<command>" and may add a
// script to every page and follow the windows' lives. Services run on the main thread; the
// work they hand to other threads answers its Call from there.

#include <string_view>

#include "common/result.h"

namespace kestrolin::webview {

class App;
class Call;
class Window;

class Service {
 public:
  virtual ~Service() = default;

  // The service part of its command keys: "fs", "dialog", "opener", "window-state", ...
  virtual std::string_view name() const = 0;

  // Once, while the application is built; an error ends start-up.
  virtual Result<void> start(App&) { return {}; }

  // Script added to every frame of every page, after the channel's own runtime.
  virtual std::string_view page_script() const { return {}; }

  // Answers `command` and returns true, or returns false for a command it does not have.
  // Access has already been checked; no argument has been read.
  virtual bool handle(App& app, std::string_view command, Call& call) = 0;

  virtual void window_created(App&, Window&) {}
  virtual void window_close_requested(App&, Window&) {}
  // The event loop has ended; windows that still exist are still there.
  virtual void exiting(App&) {}
};

}  // namespace kestrolin::webview
