#pragma once
// Work and GObject releases handed to the main thread (the one that runs the default main
// context's loop), from any thread.

#include <glib.h>

namespace kestrolin::webview {

// Runs `function(data)` from the main loop, whichever thread asks, and then `destroy(data)`.
// Never on the asking thread: once the loop has ended it does not run at all.
void on_main_thread(GSourceFunc function, gpointer data, GDestroyNotify destroy);

// A reference to a GObject that may travel between threads: it is released on the main thread,
// wherever the holder goes.
class MainThreadRef {
 public:
  explicit MainThreadRef(gpointer object);  // takes a reference of its own
  ~MainThreadRef();
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  gpointer get() const { return object_; }

 private:
  gpointer object_;
};

}  // namespace kestrolin::webview
