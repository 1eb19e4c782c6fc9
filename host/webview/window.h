#pragma once
// A window of the application: a GtkWindow holding the menu bar and one WebKitWebView that
// shows a page of the program's own files.

#include <string>
#include <string_view>

#include "config/app_context.h"
#include "webview/menu.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kestrolin::webview {

class App;

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return app_; }
  const std::string& label() const { return label_; }
  const std::string& webview_label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Files dropped on the window are handled by the shell (the file service admits them).
  bool drag_drop_enabled() const { return drag_drop_enabled_; }

  // The page now shown is one of the program's own files (kestrolin://localhost/...).
  bool page_is_local() const;
  // Runs a script in the page's main frame; the result is dropped.
  void evaluate(const std::string& script) const;
  // Runs a script whose value is a number and hands that number to `answered` on the main
  // thread; 0 when the script fails or the page is gone. `data` is the callback's.
  void evaluate_number(const std::string& script, void (*answered)(void* data, int number),
                       void* data) const;
  // Puts the application menu's bar at the top of the window (replacing an earlier one).
  void show_menu(App& app, const MenuHandle& menu);
  // Asks the window to close, as its close button does.
  void close();
  // Closes the window without asking (the services were asked when its close was put off).
  void destroy();
  // Loads the window's page from its start, as when the window was created.
  void load_page();
  // A script meant for the first page alone goes: the page loads again.
  void drop_first_page_script();
  // Every page's scripts: the channel's runtime, the services' and the application's own.
  void add_page_scripts(WebKitUserContentManager* scripts) const;

 private:
  friend class App;
  Window(App& app, const config::WindowEntry& entry);
  // Shows the window; its page is asked for as it is made.
  void load();

  App& app_;
  std::string label_;
  std::string url_;  // the page the window shows first
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  void* accel_group_ = nullptr;  // GtkAccelGroup of the menu bar
  WebKitWebView* view_ = nullptr;
  bool has_first_page_script_ = false;  // the first page's own script is among the view's
  bool drag_drop_enabled_ = true;
};

}  // namespace kestrolin::webview
