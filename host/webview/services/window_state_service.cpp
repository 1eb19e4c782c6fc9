/*
 * Keeps one geometry record per window label, skipping denylisted windows. start loads the records
 * from the state file, and window_created restores a saved record and hooks configure-event. That
 * handler folds each later move and resize into the record; closing and exiting take a final
 * snapshot, and exiting writes every record back. The records are shared by the GTK handlers and
 * the restore_state command under mutex_. Geometry is stored in device pixels, multiplied by the
 * scale factor on the way in and divided on the way back to GTK.
 */
#include "webview/services/window_state_service.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "common/app_data_dir.h"
#include "webview/app.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

bool listed(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Clamped to at least 1 so the divisions in apply never divide by zero.
int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

WindowSnapshot snapshot(GtkWindow* window) {
  int scale = scale_of(window);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  WindowSnapshot s;
  // A negative size clamps to 0 before the unsigned cast; for example, 800×600 at scale 2 is
  // stored as 1600×1200.
  s.width = static_cast<std::uint32_t>(std::max(0, width * scale));
  s.height = static_cast<std::uint32_t>(std::max(0, height * scale));
  s.x = x * scale;
  s.y = y * scale;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealised window has no GdkWindow, so its state counts as empty and only GTK's own
  // maximised flag applies.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.maximized = gtk_window_is_maximized(window) || (state & GDK_WINDOW_STATE_MAXIMIZED);
  s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  return s;
}

std::vector<Rect> monitors_of(GtkWindow* window) {
  std::vector<Rect> out;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    // Each monitor uses its own scale; a 1920×1080 monitor at (1920, 0) with scale 2 becomes
    // (3840, 0, 3840, 2160).
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back({g.x * scale, g.y * scale, g.width * scale, g.height * scale});
  }
  return out;
}

class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "window-state"; }

  Result<void> start(App& app) override {
    auto roaming = roaming_app_data_dir();
    if (!roaming) return {};  // nowhere to keep the file: nothing restored or saved
    folder_ = roaming.value() + "/" + app.context().config.identifier;
    gchar* text = nullptr;
    gsize length = 0;
    std::string path = folder_ + "/" + options_.file_name;
    // A missing or unreadable file leaves records_ empty; the error is discarded.
    if (g_file_get_contents(path.c_str(), &text, &length, nullptr)) {
      records_ = parse_state_file(std::string_view(text, length));
      g_free(text);
    }
    return {};
  }

  void window_created(App&, Window& window) override {
    if (listed(options_.denylist, window.label())) return;
    GtkWindow* gtk = window.gtk_window();
    // The static configure handler finds the Window through this object data and the service
    // through its user data.
    g_object_set_data(G_OBJECT(gtk), "kestrolin-window", &window);
    g_signal_connect(gtk, "configure-event", G_CALLBACK(on_configure), this);
    bool restore = !listed(options_.skip_restore, window.label());
    std::lock_guard lock(mutex_);
    auto it = records_.find(window.label());
    // skip_restore windows are still followed and saved, only not restored; an all-default record
    // is never applied.
    if (restore && it != records_.end() && it->second != GeometryRecord{}) {
      apply(gtk, plan_restore(it->second, options_.flags, monitors_of(gtk)));
    }
  }

  void window_close_requested(App&, Window& window) override { update_on_close(window); }

  void exiting(App& app) override {
    for (Window* window : app.windows()) update_on_close(*window);
    if (folder_.empty()) return;
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = format_state_file(records_);
    }
    // If the folder cannot be created, the save is dropped; a failed write is ignored as well.
    if (g_mkdir_with_parents(folder_.c_str(), 0755) != 0) return;
    std::string path = folder_ + "/" + options_.file_name;
    g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command != "restore_state") return false;
    restore_state(app, call);
    return true;
  }

 private:
  void restore_state(App& app, Call& call) {
    auto label = call.take_string("label");
    if (!label) return call.reject(label.error());
    auto flags = call.take_value("flags");
    // flags must be a JSON unsigned integer that fits in 32 bits, so 4294967296 and -1 are both
    // refused.
    if (!flags.value() || !flags.value()->is_number_unsigned() ||
        flags.value()->get<std::uint64_t>() > 0xffffffff) {
      return call.reject("command " + call.name() +
                         ": argument flags must be a non-negative integer bit set");
    }
    Window* window = app.window(label.value());
    if (!window) return call.reject("window " + label.value() + " not found");
    GeometryRecord record;
    {
      std::lock_guard lock(mutex_);
      auto it = records_.find(label.value());
      // A label with no record gets a default GeometryRecord, which is still passed to
      // plan_restore.
      if (it != records_.end()) record = it->second;
    }
    auto wanted = static_cast<std::uint32_t>(flags.value()->get<std::uint64_t>());
    GtkWindow* gtk = window->gtk_window();
    // Only parts that are both requested and configured are restored; for example, wanted 5 with
    // configured 4 restores 4.
    apply(gtk, plan_restore(record, wanted & options_.flags, monitors_of(gtk)));
    call.resolve(nullptr);
  }

  void apply(GtkWindow* gtk, const RestorePlan& plan) {
    restoring_ = true;
    int scale = scale_of(gtk);
    if (plan.resize) {
      // Converts device pixels back to GTK units, with a minimum of 1; at scale 2, 1601 becomes
      // 800.
      gtk_window_resize(gtk, std::max(1, static_cast<int>(plan.width) / scale),
                        std::max(1, static_cast<int>(plan.height) / scale));
    }
    if (plan.move) gtk_window_move(gtk, plan.x / scale, plan.y / scale);
    if (plan.maximize) gtk_window_maximize(gtk);
    restoring_ = false;
  }

  void update_on_close(Window& window) {
    if (listed(options_.denylist, window.label())) return;
    WindowSnapshot now = snapshot(window.gtk_window());
    std::lock_guard lock(mutex_);
    // On a window's first sighting, the whole present geometry is recorded before the closing
    // rules apply.
    auto [it, added] = records_.try_emplace(window.label());
    if (added) it->second = record_present(options_.flags, now);
    record_close(it->second, options_.flags, now);
  }

  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& self = *static_cast<WindowStateService*>(data);
    auto* window = static_cast<Window*>(g_object_get_data(G_OBJECT(widget), "kestrolin-window"));
    // on_configure ignores events while restoring_ is set; returning FALSE lets other handlers see
    // the event.
    if (self.restoring_ || !window) return FALSE;
    WindowSnapshot now = snapshot(GTK_WINDOW(widget));
    std::lock_guard lock(self.mutex_);
    auto [it, added] = self.records_.try_emplace(window->label());
    GeometryRecord& record = it->second;
    // The first configure event for a label only seeds its record.
    if (added) {
      record = record_present(self.options_.flags, now);
      return FALSE;
    }
    // Size and position are compared separately, so a pure move never calls record_resize.
    if (now.width != record.width || now.height != record.height) {
      record_resize(record, self.options_.flags, now);
    }
    if (now.x != record.x || now.y != record.y) record_move(record, self.options_.flags, now);
    return FALSE;
  }

  WindowStateOptions options_;
  std::string folder_;  // empty: no roaming application-data folder
  std::mutex mutex_;
  GeometryRecords records_;  // guarded by mutex_
  // Not guarded by mutex_.
  bool restoring_ = false;
};

}  // namespace

std::unique_ptr<Service> window_state_service(WindowStateOptions options) {
  return std::make_unique<WindowStateService>(std::move(options));
}

}  // namespace kestrolin::webview
