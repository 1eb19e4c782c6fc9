// What other threads hand to the main thread: work, and the release of GObjects.

#include "webview/main_thread.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace kestrolin::webview {
namespace {

// Runs the default main context until `done` holds (a few seconds at most).
template <class F>
void iterate_until(F done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

TEST(MainThreadTest, ObjectsDroppedOnWorkersAreReleasedOnTheMainThread) {
  const std::thread::id main = std::this_thread::get_id();
  std::optional<std::thread::id> finalized_on;
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object,
      +[](gpointer data, GObject*) {
        *static_cast<std::optional<std::thread::id>*>(data) = std::this_thread::get_id();
      },
      &finalized_on);
  auto held = std::make_shared<MainThreadRef>(object);
  g_object_unref(object);  // the holder's reference is the last one now

  // The worker holds the last holder, as a worker answering a call does, and lets it go.
  std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
  EXPECT_FALSE(finalized_on) << "released on the worker";
  iterate_until([&] { return finalized_on.has_value(); });
  ASSERT_TRUE(finalized_on);
  EXPECT_EQ(*finalized_on, main);
}

TEST(MainThreadTest, WorkRunsFromTheLoopNeverOnTheAskingThread) {
  // No loop is running here, so a worker could take the context and run the work itself.
  const std::thread::id main = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  std::thread([&] {
    on_main_thread(
        +[](gpointer data) -> gboolean {
          *static_cast<std::optional<std::thread::id>*>(data) = std::this_thread::get_id();
          return G_SOURCE_REMOVE;
        },
        &ran_on, nullptr);
  }).join();
  EXPECT_FALSE(ran_on);
  iterate_until([&] { return ran_on.has_value(); });
  ASSERT_TRUE(ran_on);
  EXPECT_EQ(*ran_on, main);
}

}  // namespace
}  // namespace kestrolin::webview
