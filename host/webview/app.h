#pragma once
// The web-view application shell over GTK 3 and WebKitGTK. Start-up configures an AppBuilder
// (services, command handler, set-up hook) and runs it; the App is what services, the set-up
// hook and menu listeners work with while it runs. Main thread only.

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "config/app_context.h"
#include "config/file_scope.h"
#include "webview/call.h"
#include "webview/events.h"
#include "webview/menu.h"
#include "webview/service.h"

typedef struct _WebKitWebView WebKitWebView;

namespace kestrolin::webview {

class App;
class Window;

// The program's own commands (names without "plugin:"): true when the name is one of them and
// the call has been answered.
using CommandHandler = bool (*)(Call& call);
// Runs once when the loop starts, after the configured windows exist.
using SetupHook = Result<void> (*)(App& app);
using MenuListener = void (*)(App& app, MenuEvent event);

using SubmenuEntry = std::variant<MenuHandle, Separator, QuitItem>;

// The web engine's drawing settings the program starts with, as environment variables (a
// value the user set stands): no accelerated compositing and, with it off, no GL renderer
// probed at the first load. Called by AppBuilder::run before any web-engine object exists.
void prefer_plain_drawing();
// The script engine's collection timers, as environment variables read by the web process (a
// value the user set stands): a page's small heap is collected as promptly as a large one, so
// that its start-up's garbage goes while it is drawn, not seconds later in an idle window.
void prefer_prompt_collection();
// No polling of the system's memory use by the engine (an environment variable, read when the
// web context is made; a value the user set stands): a window that has drawn runs no timer for it.
void prefer_no_memory_polling();

class AppBuilder {
 public:
  AppBuilder& service(std::unique_ptr<Service> service);
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  // Script added at document start to every frame of every page, after the services' own.
  AppBuilder& page_script(std::string script);
  // Script for the first page of the first window alone, made as that window is made, so that
  // what it carries can come as late as it may; empty: none.
  AppBuilder& first_page_script(std::function<std::string()> make);

  // Builds the application (the services start here) and runs the event loop until it ends;
  // then returns. An error: the application could not be built. A window that cannot be
  // created or a failing set-up hook ends the process with exit code 101.
  Result<void> run(config::AppContext context);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_ = nullptr;
  SetupHook setup_ = nullptr;
  std::vector<std::string> page_scripts_;
  std::function<std::string()> first_page_script_;
};

class App {
 public:
  // An application that is not running: no windows, no GTK. Menus and events work.
  App(config::AppContext context, std::vector<std::unique_ptr<Service>> services = {},
      CommandHandler handler = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::AppContext& context() const { return context_; }

  // Windows.
  Result<Window*> create_window(const config::WindowEntry& entry);
  Window* window(std::string_view label) const;
  Window* window_of(const WebKitWebView* view) const;
  std::vector<Window*> windows() const;
  // Ends the event loop; the exit event follows. Put off while the end is held (below).
  void exit();

  // Work the user asked for that must land before the program ends (a save) holds the end: a
  // window's close (its button, the window manager, a WebDriver session) and exit() wait until
  // no page has a save on its way to the host and the last hold is released, or until kEndWait
  // has passed since the first of them was asked for; then a line on the error stream names
  // each piece of work still held, and the end goes on without it. `what` names the work
  // ("the save of /path").
  static constexpr std::chrono::seconds kEndWait{60};
  using Hold = std::uint64_t;
  Hold hold_end(std::string what);
  void release_end(Hold hold);  // an unknown or released hold is ignored
  // The wait has run out: the program is ending without the work still held.
  bool end_overdue() const { return end_overdue_; }
  // A window asked to close: true when the close is put off (the window stays until the holds
  // are released), false when it may close now.
  bool put_off_close(const Window& window);

  // Every page subscription of `event` in every web view, then the host's own listeners.
  Result<void> emit(std::string_view event, const json& payload);
  EventHub& events() { return events_; }

  // The menu facility. Items get the id given, other entries one of the facility's counter.
  Result<MenuHandle> create_menu_item(std::string id, std::string text, bool enabled,
                                      std::optional<std::string_view> accelerator);
  Result<MenuHandle> build_submenu(std::string text, bool enabled,
                                   std::vector<SubmenuEntry> entries);
  Result<MenuHandle> build_menu(std::vector<MenuHandle> submenus);
  // Shown on every window without a menu of its own; gives the previous one (none: null).
  Result<MenuHandle> set_app_menu(MenuHandle menu);
  const MenuHandle& app_menu() const { return app_menu_; }
  void on_menu_event(MenuListener listener);
  void dispatch_menu_event(const MenuEvent& event);

  // The file service's scope, for services that admit paths (dialogs, drops); may be null.
  config::FileScope* file_scope() const { return file_scope_; }
  void set_file_scope(config::FileScope* scope) { file_scope_ = scope; }

  // The channel: the access check that "plugin:" names pass before any argument is read, and
  // the dispatch of a call to its service or to the command handler.
  Result<void> check_access(std::string_view name, const CallOrigin& origin) const;
  void dispatch(Call call);

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  // The application's own scripts of every page (AppBuilder::page_script).
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  // AppBuilder::first_page_script's script, made once; empty after the first call.
  std::string take_first_page_script();

  // Shell internals (GTK objects), present while the application runs.
  struct Runtime;
  Runtime* runtime() const { return runtime_.get(); }

 private:
  friend class AppBuilder;
  friend class Window;
  void window_destroyed(Window* window);
  std::string next_menu_id();
  void wait_for_holds();
  void ask_pages();
  static void on_page_answer(void* data, int saves);
  void end_if_free();
  void end_put_off();
  static int on_end_wait_over(void* data);

  config::AppContext context_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::string> page_scripts_;
  std::function<std::string()> first_page_script_;
  CommandHandler handler_;
  std::unique_ptr<Runtime> runtime_;
  std::vector<std::unique_ptr<Window>> windows_;
  EventHub events_;
  MenuHandle app_menu_;
  std::vector<MenuListener> menu_listeners_;
  std::vector<std::string> menu_ids_;  // the fixed ids in use
  std::uint64_t menu_counter_ = 0;
  config::FileScope* file_scope_ = nullptr;
  std::map<Hold, std::string> holds_;
  Hold last_hold_ = 0;
  std::vector<std::string> closing_;  // the labels of the windows whose close is put off
  bool exit_put_off_ = false;
  unsigned end_wait_source_ = 0;
  bool end_overdue_ = false;
  size_t asking_pages_ = 0;      // the pages whose answer has not come
  int saves_on_their_way_ = 0;   // the saves the pages asked about have not announced yet
  bool pages_settled_ = false;   // every page answered none in the last rounds
  int quiet_rounds_ = 0;         // the rounds in a row in which every page answered none
  unsigned ask_again_source_ = 0;
};

}  // namespace kestrolin::webview
