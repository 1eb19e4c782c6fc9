#include "webview/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>

#include "common/timeline.h"
#include "webview/app.h"
#include "webview/navigation.h"
#include "webview/page_scripts.h"
#include "webview/runtime.h"
#include "webview/text_stream.h"

namespace kestrolin::webview {

namespace {

// With the timeline on, the page's own marks, paints and file loads go to the console, which
// then writes to the standard output, in the host's format.
constexpr std::string_view kTimelineScript = R"js(
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) {
    const at = e.entryType === 'resource' ? e.responseEnd : e.startTime;
    const name = e.entryType === 'resource' ? 'loaded ' + new URL(e.name).pathname : e.name;
    console.log('kestrolin-timeline ' + Math.round((performance.timeOrigin + at) * 1000) +
                ' page ' + name);
  }
}).observe({ entryTypes: ['mark', 'paint', 'resource'] });
)js";

int logical(double v) { return static_cast<int>(std::lround(v)); }

// An ask of the page for a stream's next piece, answered once the piece is there; the references
// go with it, also when the stream is dropped unanswered.
struct PieceAsk {
  PieceAsk(WebKitScriptMessageReply* r, JSCContext* c, std::string t)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        token(std::move(t)) {}
  PieceAsk(const PieceAsk&) = delete;
  PieceAsk& operator=(const PieceAsk&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string token;
  ~PieceAsk() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void answer_piece(const PieceAsk& ask, const TextStream::Item& item) {
  JSCValue* out = nullptr;
  switch (item.kind) {
    case TextStream::Item::Kind::piece: {
      // The engine makes its own string of the bytes.
      GBytes* bytes = g_bytes_new_static(item.text.data(), item.text.size());
      out = jsc_value_new_string_from_bytes(ask.context, bytes);
      g_bytes_unref(bytes);
      break;
    }
    case TextStream::Item::Kind::end:
      out = jsc_value_new_null(ask.context);
      break;
    case TextStream::Item::Kind::failure:
      out = jsc_value_new_from_json(ask.context, ("{\"error\":" + item.text + "}").c_str());
      break;
  }
  webkit_script_message_reply_return_value(ask.reply, out);
  g_object_unref(out);
}

// The page asks for the next piece of a stream by its token; it gets the piece (a string), null
// after the last one, or {error} with the answer's failure.
gboolean on_piece_asked(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* window = static_cast<Window*>(data);
  std::string token;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    token = text;
    g_free(text);
  }
  auto ask = std::make_shared<PieceAsk>(reply, jsc_value_get_context(value), token);
  auto stream = stream_of(window->webview_label(), token);
  if (!stream) {
    answer_piece(*ask, {TextStream::Item::Kind::failure,
                        to_json_text(json("no answer is on its way under that token"))});
    return TRUE;
  }
  stream->take([ask](TextStream::Item item) {
    answer_piece(*ask, item);
    if (item.kind != TextStream::Item::Kind::piece) forget_stream(ask->token);
  });
  return TRUE;
}

// Adds the script, for `frames`; false, adding none, for an empty source.
bool add_script(WebKitUserContentManager* manager, std::string_view source,
                WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES) {
  if (source.empty()) return false;
  std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(
      text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return true;
}

void style(GtkWidget* widget, const char* rule) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void set_background(GtkWidget* widget, const config::Rgba& c) {
  // CSS takes a decimal point whatever the locale's separator is.
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(alpha, sizeof alpha, "%.4f", c.alpha / 255.0);
  char rule[128];
  g_snprintf(rule, sizeof rule, "window { background-color: rgba(%u,%u,%u,%s); }", c.red, c.green,
             c.blue, alpha);
  style(widget, rule);
}

void set_icon(GtkWindow* window, const config::WindowIcon& icon) {
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  // The pixels are constant data of the program; the pixbuf only borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The "&" of a label marks its access key; GTK marks it with "_".
std::string mnemonic_label(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      out += text[i + 1] == '&' ? "&" : "_";
      if (text[i + 1] == '&') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

guint keyval_for(const std::string& key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  if (key == "Enter") return GDK_KEY_Return;
  if (key == "Space") return GDK_KEY_space;
  if (key == "Backspace") return GDK_KEY_BackSpace;
  return gdk_keyval_from_name(key.c_str());
}

struct ItemTarget {
  App* app;
  std::string id;
  bool quit;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ItemTarget*>(data);
  if (target->quit) {
    target->app->exit();
  } else {
    target->app->dispatch_menu_event(MenuEvent{target->id});
  }
}

void free_target(gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }

GtkWidget* build_entry(App& app, const MenuNode& node, GtkAccelGroup* accels) {
  using Kind = MenuNode::Kind;
  GtkWidget* widget = nullptr;
  switch (node.kind) {
    case Kind::Separator:
      return gtk_separator_menu_item_new();
    case Kind::Quit:
      widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(node.text).c_str());
      break;
    case Kind::Item:
      widget = gtk_menu_item_new_with_label(node.text.c_str());
      if (node.accelerator) {
        const Accelerator& a = *node.accelerator;
        guint mods = (a.control ? GDK_CONTROL_MASK : 0) | (a.shift ? GDK_SHIFT_MASK : 0) |
                     (a.alt ? GDK_MOD1_MASK : 0) | (a.super ? GDK_SUPER_MASK : 0);
        if (guint key = keyval_for(a.key)) {
          gtk_widget_add_accelerator(widget, "activate", accels, key,
                                     static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE);
        }
      }
      break;
    case Kind::Submenu: {
      widget = gtk_menu_item_new_with_label(node.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accels);
      for (const MenuHandle& child : node.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_entry(app, *child, accels));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
      gtk_widget_set_sensitive(widget, node.enabled);
      return widget;
    }
    case Kind::Menu:
      return nullptr;
  }
  gtk_widget_set_sensitive(widget, node.enabled);
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                        new ItemTarget{&app, node.id, node.kind == Kind::Quit}, free_target,
                        GConnectFlags(0));
  return widget;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* window = static_cast<Window*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && is_page_uri(uri ? uri : "")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link that would take this view elsewhere stays in the page: only the link-click script
  // sends a click (new context, Ctrl or Shift) to the system's handler. What would open a new
  // view, the user asking, goes there too, within the URL-opening scope.
  if (new_window && uri && webkit_navigation_action_is_user_gesture(action)) {
    open_outside(window->app(), uri);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static constexpr const char* kEvents[] = {"load started", "load redirected", "load committed",
                                            "load finished"};
  if (event >= 0 && event < 4) timeline(kEvents[event]);
  // A new document has no callbacks: its predecessor's subscriptions end.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* window = static_cast<Window*>(data);
    window->app().events().forget_webview(window->webview_label());
    forget_streams_of(window->webview_label());
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  for (const auto& service : window->app().services()) {
    service->window_close_requested(window->app(), *window);
  }
  // A save the user asked for is still on its way: the window closes once it has landed.
  return window->app().put_off_close(*window) ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<Window*>(data)->close(); }

// The page's process ended without being asked to: the window would keep its last frame for
// ever. The page starts again as at launch.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<Window*>(data);
  const char* how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "went beyond its memory limit"
                        : "ended unexpectedly";
  std::fprintf(stderr, "kestrolin: the web process of the window %s %s; loading the page again\n",
               window->label().c_str(), how);
  std::fflush(stderr);
  // What the first page was given as it started is out of date now. (Taken out of a live page,
  // a script stops the page's own.)
  window->drop_first_page_script();
  window->load_page();
}

}  // namespace

Window::Window(App& app, const config::WindowEntry& entry)
    : app_(app), label_(entry.label), url_(entry.url), drag_drop_enabled_(entry.dragDropEnabled) {
  App::Runtime& rt = *app.runtime();
  // The web view first, and its page asked for at once: the web process starts and loads the
  // page while the window around it is made.
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  add_page_scripts(scripts);
  has_first_page_script_ =
      add_script(scripts, app.take_first_page_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  g_signal_connect(scripts, (std::string("script-message-with-reply-received::") + kPiecesHandler).c_str(),
                   G_CALLBACK(on_piece_asked), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kPiecesHandler,
                                                                         nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.context,
                                       "user-content-manager", scripts,
                                       "is-controlled-by-automation", rt.automation, nullptr));
  g_object_unref(scripts);
  timeline("web view made");
  if (timeline_enabled()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_),
                                                                TRUE);
  }
  const config::Rgba& c = entry.backgroundColor;
  GdkRGBA background = {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (rt.automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  load_page();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, entry.title.c_str());
  gtk_window_set_default_size(window_, logical(entry.width), logical(entry.height));
  if (entry.minWidth > 0 || entry.minHeight > 0) {
    GdkGeometry hints{};
    hints.min_width = logical(entry.minWidth);
    hints.min_height = logical(entry.minHeight);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(window_, app.context().defaultWindowIcon);
  set_background(GTK_WIDGET(window_), entry.backgroundColor);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     forget_streams_of(self->webview_label());
                     self->window_ = nullptr;
                     self->app_.window_destroyed(self);
                   }),
                   this);
  if (app.app_menu()) show_menu(app, app.app_menu());
}

void Window::add_page_scripts(WebKitUserContentManager* scripts) const {
  App::Runtime& rt = *app_.runtime();
  add_script(scripts, page_scripts::runtime(label_, webview_label()));
  for (const auto& service : app_.services()) add_script(scripts, service->page_script());
  for (const auto& script : app_.page_scripts()) add_script(scripts, script);
  if (rt.missing_fonts_script.valid()) add_script(scripts, rt.missing_fonts_script.get());
  if (timeline_enabled()) add_script(scripts, kTimelineScript);
}

void Window::drop_first_page_script() {
  if (!has_first_page_script_) return;
  // Taking one script out leaves the next page without any: all go, and the others come again.
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_remove_all_scripts(scripts);
  add_page_scripts(scripts);
  has_first_page_script_ = false;
}

Window::~Window() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::load() {
  timeline("window made");
  gtk_widget_show_all(GTK_WIDGET(window_));
  timeline("window shown");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::load_page() {
  // A folder's "index.html" is shown at the folder's own address ("/" for the shell page), so
  // that the page's router sees the path of a route.
  std::string path = url_;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path == "index.html") path.clear();
  if (path.ends_with("/index.html"))
    path.erase(path.size() - std::string_view("index.html").size());
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/" + path).c_str());
  timeline("page asked for");
}

bool Window::page_is_local() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_page_uri(uri);
}

void Window::evaluate(const std::string& script) const {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::evaluate_number(const std::string& script, void (*answered)(void*, int),
                             void* data) const {
  struct Pending {
    void (*answered)(void*, int);
    void* data;
  };
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user) {
        auto* pending = static_cast<Pending*>(user);
        int number = 0;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr)) {
          if (jsc_value_is_number(value)) number = jsc_value_to_int32(value);
          g_object_unref(value);
        }
        pending->answered(pending->data, number);
        delete pending;
      },
      new Pending{answered, data});
}

void Window::show_menu(App& app, const MenuHandle& menu) {
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  if (accel_group_) gtk_window_remove_accel_group(window_, GTK_ACCEL_GROUP(accel_group_));
  menu_bar_ = nullptr;
  accel_group_ = nullptr;
  if (!menu) return;
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accels);
  accel_group_ = accels;
  menu_bar_ = gtk_menu_bar_new();
  // The bar keeps the system theme's look over the window's own background.
  style(menu_bar_, "menubar { background-color: @theme_bg_color; }");
  for (const MenuHandle& submenu : menu->children) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), build_entry(app, *submenu, accels));
  }
  g_object_unref(accels);
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

void Window::close() {
  if (window_) gtk_window_close(window_);
}

void Window::destroy() {
  // The destroy handler takes this object with it.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace kestrolin::webview
