/*
 * Checks the event hub: which event names are accepted, how a named event fans out to each webview
 * subscription as a callback script, how subscriptions are dropped one at a time or per webview,
 * and in what order host listeners are called. Each test builds its own EventHub, so the tests
 * share no state.
 */
#include "webview/events.h"

#include <gtest/gtest.h>

namespace kestrolin::webview {
namespace {

TEST(EventsTest, EventNames) {
  for (const char* ok : {"show-about", "show-settings", "a", "kestrolin://drag-drop", "A_9/b:c"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "show about", "show.about", "é", "a\n", "a*"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
  EXPECT_EQ(check_event_name("a b").error(),
            "invalid event name: \"a b\" (only letters, digits, \"-\", \"/\", \":\" and \"_\" are "
            "allowed)");
}

TEST(EventsTest, DeliversToEverySubscriptionOfTheName) {
  EventHub hub;
  auto a = hub.listen("main", "show-about", 7);
  auto b = hub.listen("other", "show-about", 3);
  auto c = hub.listen("main", "show-settings", 9);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // There is one delivery per subscription of that exact name, in the order the subscriptions were
  // made. Its script passes the callback number given to listen (7), the subscription's id and the
  // payload.
  auto d = hub.deliveries("show-about", nullptr);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].webview, "main");
  EXPECT_EQ(d[0].script,
            "window.__KESTROLIN__&&window.__KESTROLIN__.runCallback(7,{\"event\":\"show-about\","
            "\"id\":" +
                std::to_string(a) + ",\"payload\":null})");
  EXPECT_EQ(d[1].webview, "other");
  // Names are matched exactly, so a trailing space finds no subscription.
  EXPECT_TRUE(hub.deliveries("show-about ", nullptr).empty());

  hub.unlisten("show-settings", a);  // wrong name: kept
  EXPECT_EQ(hub.deliveries("show-about", nullptr).size(), 2u);
  hub.unlisten("show-about", a);
  ASSERT_EQ(hub.deliveries("show-about", nullptr).size(), 1u);
  // Forgetting a webview drops each subscription it held, here b, which leaves none for
  // show-about.
  hub.forget_webview("other");
  EXPECT_TRUE(hub.deliveries("show-about", nullptr).empty());
  EXPECT_EQ(hub.deliveries("show-settings", {{"x", 1}}).size(), 1u);
  // Ids are never reused.
  EXPECT_GT(hub.listen("main", "show-about", 7), c);
}

TEST(EventsTest, HostListeners) {
  EventHub hub;
  std::vector<std::string> seen;
  hub.listen_host("e", [&](const nlohmann::json& p) { seen.push_back("1:" + p.dump()); });
  hub.listen_host("f", [&](const nlohmann::json&) { seen.push_back("f"); });
  hub.listen_host("e", [&](const nlohmann::json& p) { seen.push_back("2:" + p.dump()); });
  // Listeners of the name run in the order they were added, and the listener for f is not called.
  hub.notify_host("e", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:null", "2:null"}));
}

}  // namespace
}  // namespace kestrolin::webview
