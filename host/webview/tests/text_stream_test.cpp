#include "webview/text_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace kestrolin::webview {
namespace {

using Kind = TextStream::Item::Kind;

// What the takes got, in order: the piece's text, "<end>" or "<failure TEXT>".
struct Seen {
  std::vector<std::string> items;
  TextStream::Taker taker() {
    return [this](TextStream::Item item) {
      if (item.kind == Kind::piece) items.push_back(item.text);
      if (item.kind == Kind::end) items.push_back("<end>");
      if (item.kind == Kind::failure) items.push_back("<failure " + item.text + ">");
    };
  }
};

TEST(TextStreamTest, TakersGetTheItemsInOrderWhetherAskedBeforeOrAfter) {
  struct Case {
    const char* name;
    bool ask_first;
    bool fails;
  };
  for (const Case& c : {Case{"asked after", false, false}, Case{"asked before", true, false},
                        Case{"failed", true, true}}) {
    std::atomic<int> wakes = 0;
    TextStream* self = nullptr;
    TextStream stream([&] {
      ++wakes;
      self->serve();
    });
    self = &stream;
    Seen seen;
    if (c.ask_first) {
      for (int i = 0; i < 3; ++i) stream.take(seen.taker());
    }
    EXPECT_TRUE(stream.put("a\n"));
    EXPECT_TRUE(stream.put("b"));
    EXPECT_FALSE(stream.finished());
    if (c.fails) {
      stream.fail("\"too large\"");
    } else {
      stream.end();
    }
    if (!c.ask_first) {
      for (int i = 0; i < 3; ++i) stream.take(seen.taker());
    }
    const std::string last = c.fails ? "<failure \"too large\">" : "<end>";
    EXPECT_EQ(seen.items, (std::vector<std::string>{"a\n", "b", last})) << c.name;
    EXPECT_TRUE(stream.finished()) << c.name;
    EXPECT_EQ(wakes > 0, c.ask_first) << c.name;
  }
}

TEST(TextStreamTest, TheMakerWaitsForTakesAndStopsOnceDropped) {
  TextStream stream([] {}, 4);
  EXPECT_TRUE(stream.put("1234"));
  auto second = std::async(std::launch::async, [&] { return stream.put("5678"); });
  // Held at the most: the second piece waits for the first to be taken.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  Seen seen;
  stream.take(seen.taker());
  EXPECT_TRUE(second.get());
  auto third = std::async(std::launch::async, [&] { return stream.put("9"); });
  stream.drop();
  EXPECT_FALSE(third.get());
  stream.take(seen.taker());
  EXPECT_EQ(seen.items, std::vector<std::string>{"1234"});
  EXPECT_TRUE(stream.finished());
}

TEST(TextStreamTest, AStreamIsFoundByItsOwnWebViewAndTokenOnly) {
  std::string token;
  auto stream = open_stream("main", &token);
  std::string other;
  auto second = open_stream("main", &other);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, other);
  EXPECT_EQ(stream_of("main", token), stream);
  EXPECT_EQ(stream_of("other", token), nullptr);
  EXPECT_EQ(stream_of("main", ""), nullptr);
  // The web view's document went: its streams are gone, and their makers told so.
  forget_streams_of("main");
  EXPECT_EQ(stream_of("main", token), nullptr);
  EXPECT_FALSE(stream->put("x"));
  EXPECT_FALSE(second->put("x"));
}

}  // namespace
}  // namespace kestrolin::webview
