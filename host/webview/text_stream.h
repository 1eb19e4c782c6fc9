#pragma once
// A text answer that the page takes in pieces while it is still being made: the thread that
// makes it puts each piece, the page asks for the next one whenever it has taken one (see
// docs/channel.md, "Answers in pieces").

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrolin::webview {

class TextStream {
 public:
  // What one ask of the page gets: a piece of the text, the end of it, or the answer's failure
  // (its JSON text) instead of the text.
  struct Item {
    enum class Kind { piece, end, failure };
    Kind kind;
    std::string text;
  };
  using Taker = std::function<void(Item)>;

  // What may wait to be taken, at most: the maker waits beyond it.
  static constexpr size_t kHeldBytes = size_t{16} << 20;

  // `wake` is called on the making thread when an item has come for a taker that waits; it has
  // serve() run on the taking thread.
  explicit TextStream(std::function<void()> wake, size_t held_most = kHeldBytes);
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // What became of a piece put: taken, held back (the most is held: the piece stays with the
  // maker, who may put it again), or refused because nobody takes the pieces any more (drop).
  enum class Put { taken, later, gone };
  // The making thread. While the most is held, put waits up to `patience` for a take.
  Put put(std::string& piece, std::chrono::milliseconds patience = std::chrono::milliseconds(20));
  void end();
  void fail(std::string json_text);

  // The taking thread: `taker` gets the next item, at once or from serve(), in the order asked.
  void take(Taker taker);
  // Gives the waiting takers what has come.
  void serve();
  // Nobody will take the rest: the maker is told by put, and no taker gets anything more.
  void drop();
  // The last item (the end or the failure) has been given, or the stream was dropped.
  bool finished() const;

 private:
  void add(Item item);

  const std::function<void()> wake_;
  const size_t held_most_;
  mutable std::mutex mutex_;
  std::condition_variable taken_;
  std::deque<Item> items_;
  std::deque<Taker> takers_;
  size_t held_ = 0;
  bool closed_ = false;    // the end or the failure was put
  bool finished_ = false;  // ... and given, or dropped
  bool dropped_ = false;
};

// The streams being taken by the pages, each under a token of its own that the page is given
// with the answer's start; a page takes only its own web view's streams.

// How the taking thread is reached: `post` runs a job there. Until it is set, jobs run at once.
void set_taking_thread(std::function<void(std::function<void()>)> post);
// Any thread: a new stream for the web view `owner`, and its token.
std::shared_ptr<TextStream> open_stream(const std::string& owner, std::string* token);
// The taking thread: the stream of `owner` under `token`; none when there is no such stream.
std::shared_ptr<TextStream> stream_of(const std::string& owner, const std::string& token);
// The taking thread: the stream is no longer asked for (finished); it is dropped.
void forget_stream(const std::string& token);
// The taking thread: the web view's document went; its streams are dropped.
void forget_streams_of(const std::string& owner);

}  // namespace kestrolin::webview
