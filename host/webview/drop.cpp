/*
 * Reports files dropped on a web view to the pages once both halves of a drop are known.
 * follow_file_drops connects the view's drag-data-received and drag-drop signals to one heap
 * DropState, which the view's object data deletes when the view goes. Either signal may come
 * first: each stores its half and calls deliver. deliver acts only when both paths and a position
 * are present; it admits each path to the file scope, clears the state and emits kDropEvent.
 */
#include "webview/drop.h"

#include <gtk/gtk.h>

#include <optional>

#include "config/file_scope.h"
#include "webview/app.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

// What is known of the drag in progress: its files arrive with the data the web view asks
// for while the pointer moves, the position with the drop.
struct DropState {
  App* app;
  config::FileScope* scope;
  // The drag whose data filled paths; a drop of another drag throws those paths away.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> paths;
  bool have_paths = false;
  std::optional<std::pair<int, int>> dropped_at;
};

void deliver(DropState& state) {
  if (!state.have_paths || !state.dropped_at) return;
  json paths = json::array();
  for (const std::string& path : state.paths) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      state.scope->admit_folder(path);
    } else {
      state.scope->admit_file(path);
    }
    paths.push_back(path);
  }
  auto [x, y] = *state.dropped_at;
  // Cleared before emitting, so the next drag starts with neither half known.
  state.dropped_at.reset();
  state.have_paths = false;
  state.drag = nullptr;
  // With no local file among the URIs the state is still cleared, but no event goes out.
  if (paths.empty()) return;
  (void)state.app->emit(kDropEvent, {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void on_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                      guint, gpointer user_data) {
  auto& state = *static_cast<DropState*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
  g_strfreev(uris);
  state.drag = drag;
  state.paths = local_paths(list);
  state.have_paths = true;
  deliver(state);
}

gboolean on_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer user_data) {
  auto& state = *static_cast<DropState*>(user_data);
  // Paths received for an earlier drag are not reused for this drop.
  if (state.drag != drag) state.have_paths = false;
  state.dropped_at = {x, y};
  deliver(state);  // or once the data arrives
  return FALSE;    // the web view handles the drop as well
}

}  // namespace

void follow_file_drops(App& app, Window& window, config::FileScope& scope) {
  auto* state = new DropState{&app, &scope, nullptr, {}, false, std::nullopt};
  GtkWidget* view = GTK_WIDGET(window.web_view());
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_object_set_data_full(
      G_OBJECT(view), "kestrolin-drop-state", state,
      +[](gpointer data) { delete static_cast<DropState*>(data); });
}

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    out.emplace_back(path);
    g_free(path);
  }
  return out;
}

}  // namespace kestrolin::webview
