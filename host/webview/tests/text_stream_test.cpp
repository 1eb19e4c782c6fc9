#include "webview/text_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace kestrolin::webview {
namespace {

using Kind = TextStream::Item::Kind;
using Put = TextStream::Put;

Put put(TextStream& stream, std::string piece) { return stream.put(piece); }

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
    EXPECT_EQ(put(stream, "a\n"), Put::taken);
    EXPECT_EQ(put(stream, "b"), Put::taken);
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

TEST(TextStreamTest, PiecesBeyondTheMostAreHeldBackUntilTakenAndRefusedOnceDropped) {
  TextStream stream([] {}, 4);
  EXPECT_EQ(put(stream, "1234"), Put::taken);
  // Held at the most: the second piece stays with the maker until the first is taken.
  std::string second = "5678";
  EXPECT_EQ(stream.put(second, std::chrono::milliseconds(0)), Put::later);
  EXPECT_EQ(second, "5678");
  Seen seen;
  stream.take(seen.taker());
  EXPECT_EQ(stream.put(second, std::chrono::milliseconds(0)), Put::taken);
  // The third waits for a take; the drop ends its wait (or comes first): it is refused.
  auto third = std::async(std::launch::async, [&] {
    std::string piece = "9abc";
    return stream.put(piece, std::chrono::hours(1));
  });
  stream.drop();
  EXPECT_EQ(third.get(), Put::gone);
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
  EXPECT_EQ(put(*stream, "x"), Put::gone);
  EXPECT_EQ(put(*second, "x"), Put::gone);
}

}  // namespace
}  // namespace kestrolin::webview
