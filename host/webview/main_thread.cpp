#include "webview/main_thread.h"

#include <glib-object.h>

namespace kestrolin::webview {

void on_main_thread(GSourceFunc function, gpointer data, GDestroyNotify destroy) {
  // Unlike g_main_context_invoke, which runs the function at once on a thread that can take
  // the context (any thread, once the loop has ended).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, function, data, destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

MainThreadRef::MainThreadRef(gpointer object) : object_(g_object_ref(object)) {}

MainThreadRef::~MainThreadRef() {
  on_main_thread(
      +[](gpointer object) -> gboolean {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
      },
      object_, nullptr);
}

}  // namespace kestrolin::webview
