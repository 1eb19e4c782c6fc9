/*
 * Implements a text stream: a making thread queues items and a taking thread queues takers, both
 * under one mutex, and serve() pairs them in order. put waits up to its patience while the held
 * bytes reach the limit. A process-wide registry maps random tokens to an owner and a stream, so a
 * lookup must name the right owner. Forgetting a stream drops it, which makes waiting and later
 * puts return gone.
 */
#include "webview/text_stream.h"

#include <sys/random.h>

#include <map>
#include <vector>
#include <utility>

namespace kestrolin::webview {

TextStream::TextStream(std::function<void()> wake, size_t held_most)
    : wake_(std::move(wake)), held_most_(held_most) {}

TextStream::Put TextStream::put(std::string& piece, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // put goes on once held_ is below the limit, so one piece may take held_ past it. With a limit
  // of 4, "1234" enters at 0 held, then "5678" waits because 4 are held. On timeout the piece is
  // not moved, so the maker still has it.
  if (!taken_.wait_for(lock, patience, [&] { return dropped_ || held_ < held_most_; })) {
    return Put::later;
  }
  // After end(), fail() or a drop, no more pieces are accepted.
  if (dropped_ || closed_) return Put::gone;
  held_ += piece.size();
  const bool waiting = !takers_.empty();
  items_.push_back({Item::Kind::piece, std::move(piece)});
  lock.unlock();
  // wake runs after unlocking. When no post is set, open_stream's wake calls serve() on this
  // thread, and serve() locks the same mutex.
  if (waiting) wake_();
  return Put::taken;
}

void TextStream::add(Item item) {
  std::unique_lock lock(mutex_);
  // Only the first end or failure is queued; later ones, and any after a drop, are ignored.
  if (dropped_ || closed_) return;
  closed_ = true;
  const bool waiting = !takers_.empty();
  items_.push_back(std::move(item));
  lock.unlock();
  if (waiting) wake_();
}

void TextStream::end() { add({Item::Kind::end, {}}); }

void TextStream::fail(std::string json_text) { add({Item::Kind::failure, std::move(json_text)}); }

void TextStream::take(Taker taker) {
  {
    std::lock_guard lock(mutex_);
    // After a drop the taker is discarded unused and never called.
    if (dropped_) return;
    takers_.push_back(std::move(taker));
  }
  serve();
}

void TextStream::serve() {
  std::unique_lock lock(mutex_);
  // Each pass pairs the oldest taker with the oldest item, so items reach takers in the order they
  // were asked for.
  while (!dropped_ && !takers_.empty() && !items_.empty()) {
    Taker taker = std::move(takers_.front());
    takers_.pop_front();
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.kind == Item::Kind::piece) {
      held_ -= item.text.size();
    } else {
      finished_ = true;
    }
    // held_ has shrunk, so puts blocked in wait_for can recheck their condition.
    taken_.notify_all();
    lock.unlock();
    // The lock is released around the taker, so the taker may call back into this stream. The
    // taker in window.cpp calls forget_stream, which drops the stream, and the loop then stops on
    // dropped_.
    taker(std::move(item));
    lock.lock();
  }
}

// Clearing the queues and zeroing held_ discards what was not taken. notify_all wakes any waiting
// put, which then sees dropped_ and returns gone.
void TextStream::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  finished_ = true;
  items_.clear();
  takers_.clear();
  held_ = 0;
  taken_.notify_all();
}

bool TextStream::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::function<void(std::function<void()>)> post;
  std::map<std::string, std::pair<std::string, std::shared_ptr<TextStream>>> streams;
};

Registry& registry() {
  static auto* one = new Registry;  // never destroyed: a maker may outlive main
  return *one;
}

// 128 random bits in hexadecimal: a page cannot guess another's token.
std::string new_token() {
  // getrandom may fill fewer bytes than asked, or fail; the loop keeps asking until all 16 bytes
  // are filled.
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high nibble comes first, then the low, so the 16 bytes give 32 lowercase hex characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

void set_taking_thread(std::function<void(std::function<void()>)> post) {
  std::lock_guard lock(registry().mutex);
  registry().post = std::move(post);
}

std::shared_ptr<TextStream> open_stream(const std::string& owner, std::string* token) {
  // Set before the stream is used; what a wake serves is the stream, if it is still there.
  auto self = std::make_shared<std::weak_ptr<TextStream>>();
  auto wake = [self] {
    std::function<void(std::function<void()>)> post;
    {
      std::lock_guard lock(registry().mutex);
      post = registry().post;
    }
    // If the stream has been released by the time the posted job runs, the job does nothing.
    std::function<void()> serve = [weak = *self] {
      if (auto stream = weak.lock()) stream->serve();
    };
    if (post) {
      post(std::move(serve));
    } else {
      serve();
    }
  };
  auto stream = std::make_shared<TextStream>(std::move(wake));
  *self = stream;
  std::lock_guard lock(registry().mutex);
  *token = new_token();
  registry().streams[*token] = {owner, stream};
  return stream;
}

std::shared_ptr<TextStream> stream_of(const std::string& owner, const std::string& token) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().streams.find(token);
  // A known token under another owner gives nullptr, exactly as an unknown token does.
  if (it == registry().streams.end() || it->second.first != owner) return nullptr;
  return it->second.second;
}

void forget_stream(const std::string& token) {
  std::shared_ptr<TextStream> gone;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().streams.find(token);
    if (it == registry().streams.end()) return;
    gone = std::move(it->second.second);
    registry().streams.erase(it);
  }
  // drop runs after the registry lock is released, so its own lock is never taken inside the
  // registry's.
  gone->drop();
}

void forget_streams_of(const std::string& owner) {
  std::vector<std::shared_ptr<TextStream>> gone;
  {
    std::lock_guard lock(registry().mutex);
    for (auto it = registry().streams.begin(); it != registry().streams.end();) {
      if (it->second.first == owner) {
        gone.push_back(std::move(it->second.second));
        // erase returns the next element, so the walk goes on past the removed entry.
        it = registry().streams.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& stream : gone) stream->drop();
}

}  // namespace kestrolin::webview
