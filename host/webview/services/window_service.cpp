// plugin:window|internal_toggle_maximize, which the window-drag marker sends on a double press.

#include <gtk/gtk.h>

#include "webview/app.h"
#include "webview/services/core_services.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

class WindowService : public Service {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command != "internal_toggle_maximize") return false;
    // The window is the one the call came from, looked up by its origin label; an unknown label is
    // rejected here rather than refused by the dispatcher.
    Window* window = app.window(call.origin().window);
    if (!window) {
      call.reject("window " + call.origin().window + " not found");
      return true;
    }
    // Flips GTK's current maximised state; the answer is null either way.
    if (gtk_window_is_maximized(window->gtk_window())) {
      gtk_window_unmaximize(window->gtk_window());
    } else {
      gtk_window_maximize(window->gtk_window());
    }
    call.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> window_service() { return std::make_unique<WindowService>(); }

}  // namespace kestrolin::webview
