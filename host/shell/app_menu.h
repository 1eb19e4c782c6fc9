#pragma once
// The application menu: File ("Settings…" with Control+comma, a separator, Exit) and Help
// ("About Kestrolin"). Its two own items become the page events show-settings and show-about.

#include "common/result.h"
#include "webview/app.h"

namespace kestrolin::shell {

// The set-up step: builds and installs the menu, then subscribes on_app_menu_event. The first
// menu operation that fails ends it with that operation's error.
Result<void> build_app_menu(webview::App& app);

// "about" emits show-about, "settings" show-settings, both with a null payload; any other id
// nothing. Never fails.
void on_app_menu_event(webview::App& app, webview::MenuEvent event);

}  // namespace kestrolin::shell
