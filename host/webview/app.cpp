#include "webview/app.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <utility>

#include "common/app_data_dir.h"
#include "common/timeline.h"
#include "webview/automation.h"
#include "webview/background.h"
#include "webview/failure.h"
#include "webview/font_families.h"
#include "webview/runtime.h"
#include "webview/scheme.h"
#include "webview/services/core_services.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Website data (local storage among it) under the roaming application-data folder.
WebKitWebsiteDataManager* website_data_manager(const std::string& identifier) {
  auto roaming = roaming_app_data_dir();
  if (!roaming) return webkit_website_data_manager_new_ephemeral();
  std::string data = roaming.value() + "/" + identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + identifier;
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

// Overlay scroll bars show whenever a list becomes scrollable and fade out a second later: the
// fade repaints the list for about three seconds (a fifth of a processor, host and web process
// together) on a window that has nothing to do. Plain scroll bars stand still. A value the user
// set stands.
void prefer_still_scrollbars() { g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE); }

}  // namespace

// The page is plain text and boxes: it draws fast enough without the engine's accelerated
// compositing, and leaving it off spares the start-up the GL set-up that the context would
// otherwise do before the web process is even started (about 0.2 s with a software GL driver)
// and about 100 MiB in the web process. A value the user set (0 keeps compositing) stands.
// Without compositing the DMA-BUF renderer is never used, yet the first load would still load
// the GL driver in this process to offer it to the web process (a tenth of a second and more
// on the main thread, and about 5 MiB): it is turned off with compositing, which the engine
// takes as off for any value but "0".
void prefer_plain_drawing() {
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  if (std::string_view(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) != "0") {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
}

// The script engine collects garbage on a timer after allocation, which it sets so that the
// collections take a share of a processor that grows with the garbage expected, up to a twentieth
// (reached at about 160 MB for a full collection). A page's few megabytes waited seconds: every
// window ran a full collection, and the allocator's return of the freed memory after it, 2 to 5 s
// after it was drawn, with nothing else to do. From 1 MB on a heap now gets the twentieth that a
// large one gets, which for a page's start comes while it is drawn. A value the user set stands.
void prefer_prompt_collection() {
  g_setenv("JSC_percentCPUPerMBForFullTimer", "0.05", FALSE);
  g_setenv("JSC_percentCPUPerMBForEdenTimer", "0.05", FALSE);
}

// The engine's memory-pressure monitor reads /proc/meminfo, /proc/zoneinfo and the cgroup's
// files a byte per read, first 5 s after the web context is made, then every 1 to 5 s for as
// long as the program runs: 4 to 16 ms a time on a thread of its own (more on a loaded machine),
// which is what kept a drawn, idle window from going quiet until 5 to 6 s after its start in
// about one start in eight. Off, the web processes no longer react to memory pressure (their
// caches are not dropped early); the page keeps only the rows near the visible area, so there is
// little for them to drop. The engine reads "1" as off: any other value the user set keeps the
// monitor.
void prefer_no_memory_polling() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  handler_ = handler;
  return *this;
}

AppBuilder& AppBuilder::page_script(std::string script) {
  page_scripts_.push_back(std::move(script));
  return *this;
}

AppBuilder& AppBuilder::first_page_script(std::function<std::string()> make) {
  first_page_script_ = std::move(make);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = hook;
  return *this;
}

Result<void> AppBuilder::run(config::AppContext context) {
  // Asking fontconfig takes a few ms: done beside GTK's start, the first web view waits for it.
  std::shared_future<std::string> missing_fonts =
      std::async(std::launch::async, [assets = context.assets] {
        auto file = assets.getFile(kFontFamiliesFile);
        if (!file) return std::string();
        std::string_view list(reinterpret_cast<const char*>(file->data()), file->size());
        return missing_fonts_script(missing_font_families(font_families_of(list)));
      }).share();
  prefer_plain_drawing();  // before any web-engine object exists
  prefer_prompt_collection();
  prefer_no_memory_polling();
  prefer_still_scrollbars();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display") +
                (display && *display ? std::string(" ") + display : " (DISPLAY is not set)"));
  }
  timeline("gtk started");
  App app(std::move(context), std::move(services_), handler_);
  app.page_scripts_ = std::move(page_scripts_);
  app.first_page_script_ = std::move(first_page_script_);
  app.runtime_ = std::make_unique<App::Runtime>();
  App::Runtime& rt = *app.runtime_;
  rt.automation = automation_allowed();
  rt.missing_fonts_script = std::move(missing_fonts);

  WebKitWebsiteDataManager* data = website_data_manager(app.context().config.identifier);
  rt.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(app, rt.context);
  if (rt.automation) enable_automation(app, rt.context);

  timeline("web context made");
  for (const auto& service : app.services()) {
    if (auto started = service->start(app); !started) {
      return fail("the " + std::string(service->name()) +
                  " service did not start: " + started.error());
    }
  }

  // The loop's first step: the configured windows, then the set-up hook.
  for (const config::WindowEntry& entry : app.context().config.windows) {
    if (!entry.create) continue;
    if (auto created = app.create_window(entry); !created) {
      fail_startup("Failed to setup app: " + created.error());
    }
  }
  if (setup_) {
    if (auto done = setup_(app); !done) {
      fail_startup("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  }

  if (!rt.quit_requested && !app.windows().empty()) {
    timeline("main loop");
    rt.loop_running = true;
    gtk_main();
    rt.loop_running = false;
  }
  for (const auto& service : app.services()) service->exiting(app);
  return {};
}

App::App(config::AppContext context, std::vector<std::unique_ptr<Service>> services,
         CommandHandler handler)
    : context_(std::move(context)), services_(std::move(services)), handler_(handler) {
  for (auto& core : core_services()) services_.push_back(std::move(core));
}

std::string App::take_first_page_script() {
  auto make = std::exchange(first_page_script_, nullptr);
  return make ? make() : std::string();
}

App::~App() {
  if (end_wait_source_ != 0) g_source_remove(end_wait_source_);
  if (ask_again_source_ != 0) g_source_remove(ask_again_source_);
  windows_.clear();
  if (runtime_ && runtime_->context) g_object_unref(runtime_->context);
}

Result<Window*> App::create_window(const config::WindowEntry& entry) {
  if (!runtime_) return fail("the application is not running");
  if (window(entry.label)) return fail("a window with the label " + entry.label + " exists");
  windows_.push_back(std::unique_ptr<Window>(new Window(*this, entry)));
  Window* created = windows_.back().get();
  for (const auto& service : services_) service->window_created(*this, *created);
  created->load();
  return created;
}

Window* App::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Window* App::window_of(const WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w->web_view() == view) return w.get();
  }
  return nullptr;
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

void App::exit() {
  if (!runtime_) return;
  // Before the loop runs no save can have been asked for.
  if (!end_overdue_ && !runtime_->quit_requested && runtime_->loop_running) {
    exit_put_off_ = true;
    wait_for_holds();
    return;
  }
  runtime_->quit_requested = true;
  if (runtime_->loop_running) gtk_main_quit();
}

App::Hold App::hold_end(std::string what) {
  holds_.emplace(++last_hold_, std::move(what));
  return last_hold_;
}

void App::release_end(Hold hold) {
  if (holds_.erase(hold) == 0) return;
  end_if_free();
}

bool App::put_off_close(const Window& window) {
  if (end_overdue_) return false;
  if (std::find(closing_.begin(), closing_.end(), window.label()) == closing_.end()) {
    closing_.push_back(window.label());
  }
  wait_for_holds();
  return true;
}

// A save the user has just asked for may not have reached the host yet: each page is asked how
// many of its saves are still on their way here, until none is in a few rounds in a row; then
// the end waits for the holds alone. A round's question reaches the page after the input sent
// to it before the question, but the web view hands a page its input events one at a time, each
// after the page took the last: a click still held back when the first question went out (its
// button's release) has reached the page by the last round.
constexpr char kSavesOnTheirWay[] = "window.__KESTROLIN_SAVES_ANNOUNCING__ || 0";
constexpr int kQuietRounds = 4;

void App::wait_for_holds() {
  if (end_wait_source_ == 0) {
    end_wait_source_ = g_timeout_add_seconds(static_cast<guint>(kEndWait.count()),
                                             G_SOURCE_FUNC(on_end_wait_over), this);
  }
  if (asking_pages_ == 0 && ask_again_source_ == 0) ask_pages();
}

void App::ask_pages() {
  pages_settled_ = false;
  saves_on_their_way_ = 0;
  if (quiet_rounds_ >= kQuietRounds) quiet_rounds_ = 0;
  asking_pages_ = windows_.size();
  if (asking_pages_ == 0) {
    pages_settled_ = true;
    end_if_free();
    return;
  }
  for (const auto& w : windows_) {
    w->evaluate_number(kSavesOnTheirWay, &App::on_page_answer, this);
  }
}

void App::on_page_answer(void* data, int saves) {
  auto* app = static_cast<App*>(data);
  if (saves > 0) app->saves_on_their_way_ += saves;
  if (app->asking_pages_ == 0 || --app->asking_pages_ > 0) return;
  if (app->end_overdue_) return;
  if (app->saves_on_their_way_ > 0) app->quiet_rounds_ = 0;
  else app->quiet_rounds_++;
  if (app->quiet_rounds_ < kQuietRounds && app->saves_on_their_way_ == 0) {
    app->ask_pages();
    return;
  }
  if (app->saves_on_their_way_ > 0) {
    app->ask_again_source_ = g_timeout_add(10, G_SOURCE_FUNC(+[](gpointer self) -> gboolean {
      auto* asking = static_cast<App*>(self);
      asking->ask_again_source_ = 0;
      asking->ask_pages();
      return G_SOURCE_REMOVE;
    }), app);
    return;
  }
  app->pages_settled_ = true;
  app->end_if_free();
}

int App::on_end_wait_over(void* data) {
  auto* app = static_cast<App*>(data);
  app->end_wait_source_ = 0;
  app->end_overdue_ = true;
  for (const auto& [hold, what] : app->holds_) {
    std::fprintf(stderr,
                 "kestrolin: %s did not finish within %lld s of the request to end the "
                 "program; the program ends without it, and the file stays as it was\n",
                 what.c_str(), static_cast<long long>(kEndWait.count()));
  }
  if (app->holds_.empty() && !app->pages_settled_) {
    std::fprintf(stderr,
                 "kestrolin: the page did not answer within %lld s of the request to end the "
                 "program; the program ends without waiting for it\n",
                 static_cast<long long>(kEndWait.count()));
  }
  std::fflush(stderr);
  app->end_put_off();
  return G_SOURCE_REMOVE;
}

void App::end_if_free() {
  if (!pages_settled_ || !holds_.empty()) return;
  if (closing_.empty() && !exit_put_off_) return;
  if (end_wait_source_ != 0) g_source_remove(std::exchange(end_wait_source_, 0));
  end_put_off();
}

// The closes and the exit that waited.
void App::end_put_off() {
  const std::vector<std::string> closing = std::exchange(closing_, {});
  const bool exit_asked = std::exchange(exit_put_off_, false);
  pages_settled_ = false;
  for (const std::string& label : closing) {
    if (Window* w = window(label)) w->destroy();
  }
  if (exit_asked && runtime_) {
    runtime_->quit_requested = true;
    if (runtime_->loop_running) gtk_main_quit();
  }
}

void App::window_destroyed(Window* gone) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == gone; });
  if (it == windows_.end()) return;
  events_.forget_webview(gone->webview_label());
  std::unique_ptr<Window> owned = std::move(*it);
  windows_.erase(it);
  if (windows_.empty()) exit();
}

Result<void> App::emit(std::string_view event, const json& payload) {
  if (auto ok = check_event_name(event); !ok) return ok;
  for (const Delivery& d : events_.deliveries(event, payload)) {
    if (Window* w = window(d.webview)) w->evaluate(d.script);
  }
  events_.notify_host(event, payload);
  return {};
}

std::string App::next_menu_id() { return std::to_string(++menu_counter_); }

Result<MenuHandle> App::create_menu_item(std::string id, std::string text, bool enabled,
                                         std::optional<std::string_view> accelerator) {
  if (id.empty()) {
    id = next_menu_id();
  } else if (std::find(menu_ids_.begin(), menu_ids_.end(), id) != menu_ids_.end()) {
    return fail("a menu item with the id " + id + " exists");
  }
  menu_ids_.push_back(id);
  auto item = std::make_shared<MenuNode>();
  item->kind = MenuNode::Kind::Item;
  item->id = std::move(id);
  item->text = std::move(text);
  item->enabled = enabled;
  // An accelerator that cannot be read is left out.
  if (accelerator) item->accelerator = parse_accelerator(*accelerator);
  return MenuHandle(std::move(item));
}

Result<MenuHandle> App::build_submenu(std::string text, bool enabled,
                                      std::vector<SubmenuEntry> entries) {
  auto submenu = std::make_shared<MenuNode>();
  submenu->kind = MenuNode::Kind::Submenu;
  submenu->id = next_menu_id();
  submenu->text = std::move(text);
  submenu->enabled = enabled;
  for (SubmenuEntry& entry : entries) {
    auto node = std::make_shared<MenuNode>();
    if (auto* handle = std::get_if<MenuHandle>(&entry)) {
      if (!*handle ||
          ((*handle)->kind != MenuNode::Kind::Item && (*handle)->kind != MenuNode::Kind::Submenu)) {
        return fail("a submenu holds only items, submenus, separators and the quit item");
      }
      submenu->children.push_back(*handle);
      continue;
    }
    node->id = next_menu_id();
    if (std::holds_alternative<Separator>(entry)) {
      node->kind = MenuNode::Kind::Separator;
    } else {
      node->kind = MenuNode::Kind::Quit;
      node->text = "&Exit";
    }
    submenu->children.push_back(std::move(node));
  }
  return MenuHandle(std::move(submenu));
}

Result<MenuHandle> App::build_menu(std::vector<MenuHandle> submenus) {
  auto menu = std::make_shared<MenuNode>();
  menu->kind = MenuNode::Kind::Menu;
  menu->id = next_menu_id();
  for (MenuHandle& submenu : submenus) {
    if (!submenu || submenu->kind != MenuNode::Kind::Submenu) {
      return fail("a menu holds only submenus");
    }
    menu->children.push_back(std::move(submenu));
  }
  return MenuHandle(std::move(menu));
}

Result<MenuHandle> App::set_app_menu(MenuHandle menu) {
  if (!menu || menu->kind != MenuNode::Kind::Menu) return fail("not a menu");
  MenuHandle previous = std::exchange(app_menu_, std::move(menu));
  for (const auto& w : windows_) w->show_menu(*this, app_menu_);
  return previous;
}

void App::on_menu_event(MenuListener listener) { menu_listeners_.push_back(listener); }

void App::dispatch_menu_event(const MenuEvent& event) {
  auto listeners = menu_listeners_;
  for (MenuListener listener : listeners) listener(*this, event);
}

Result<void> App::check_access(std::string_view name, const CallOrigin& origin) const {
  auto access =
      config::resolveAccess(context_.grants, name, origin.window, origin.webview, origin.local);
  if (!access) return fail(access.error());
  return {};
}

void App::dispatch(Call call) {
  const std::string name = call.name();
  answer_guarded(call, [&] {
    // Before any command reads it: what follows may go down the nesting on the stack.
    if (!call.raw() && nested_deeper_than(call.body(), kMaxJsonDepth)) {
      return call.reject(json("command " + name + too_deep_text()));
    }
    if (name.starts_with(kPluginPrefix)) {
      std::string_view key = std::string_view(name).substr(kPluginPrefix.size());
      size_t bar = key.find('|');
      if (bar != std::string_view::npos) {
        std::string_view service_name = key.substr(0, bar);
        for (const auto& service : services_) {
          if (service->name() != service_name) continue;
          if (service->handle(*this, key.substr(bar + 1), call)) return;
          break;
        }
      }
    } else if (handler_ && handler_(call)) {
      return;
    }
    call.reject(json("command " + name + " not found"));
  });
}

}  // namespace kestrolin::webview
