/*
 * Builds the application menu bottom up and installs it, then routes menu choices to page events.
 * Each create, build and set step returns a result that is checked before the next, because items
 * must exist before the submenus that hold them, and submenus before the menu.
 */
#include "shell/app_menu.h"

namespace kestrolin::shell {

Result<void> build_app_menu(webview::App& app) {
  auto about = app.create_menu_item("about", "About " + app.context().config.productName, true,
                                    std::nullopt);
  if (!about) return fail(about.error());
  auto settings = app.create_menu_item("settings", "Settings\u2026", true, "CmdOrCtrl+,");
  if (!settings) return fail(settings.error());
  auto file = app.build_submenu("File", true,
                                {settings.value(), webview::Separator{}, webview::QuitItem{}});
  if (!file) return fail(file.error());
  auto help = app.build_submenu("Help", true, {about.value()});
  if (!help) return fail(help.error());
  auto menu = app.build_menu({file.value(), help.value()});
  if (!menu) return fail(menu.error());
  auto previous = app.set_app_menu(menu.value());
  // The handler is subscribed only once the menu is in place; any earlier failure returns without
  // it.
  if (!previous) return fail(previous.error());
  app.on_menu_event(on_app_menu_event);
  return {};
}

void on_app_menu_event(webview::App& app, webview::MenuEvent event) {
  const std::string& id = event.id;
  // The size test turns most other ids away before comparing. For example, "abou" (4) and
  // "settings " (9) stop there.
  if (id.size() == 5 && id == "about") {
    (void)app.emit("show-about", nullptr);
  } else if (id.size() == 8 && id == "settings") {
    (void)app.emit("show-settings", nullptr);
  }
}

}  // namespace kestrolin::shell
