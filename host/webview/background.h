#pragma once
// Work kept off the main thread. A job runs on a thread of its own and answers its Call from
// there; the answer reaches the main thread by itself (see Call).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "webview/call.h"

namespace kestrolin::webview {

// A job that may own what cannot be copied (a Call).
class Task {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Task>)
  Task(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}  // NOLINT: converts on purpose
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl : Base {
    explicit Impl(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Runs the task on a new thread. When no thread can be started the task is dropped, and a Call
// it holds rejects itself.
void run_detached(Task task);

// Runs tasks one after another in the order posted, on one thread named `name` (at most 15
// bytes), started with the first task. Its threads are never joined: keep the object for the
// life of the process.
class SerialWorker {
 public:
  explicit SerialWorker(std::string name) : name_(std::move(name)) {}
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  void post(Task task);

 private:
  void run();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool started_ = false;
};

// Counts the jobs in flight, so that the program can wait for them before it ends.
class InFlight {
 public:
  class Token {
   public:
    explicit Token(InFlight* owner) : owner_(owner) {}
    Token(Token&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    InFlight* owner_;
  };
  Token enter();
  // True when none is left in flight within `limit`.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

// Bytes held by work in flight, bounded: a job waits until what it takes fits beside what the
// others hold (alone it always fits), in the order the jobs asked.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;
  // Waits for the turn, then holds `bytes` until the last copy of the lease is gone. The budget
  // must outlive its leases.
  std::shared_ptr<const void> take(size_t bytes);

 private:
  void give_back(size_t bytes);
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t held_ = 0;
  uint64_t next_turn_ = 0;  // of the next job that asks
  uint64_t turn_ = 0;       // of the job served next
};

// Runs `command` for the call; an exception it lets out rejects the call with its text.
// (A call that the command has handed on is answered there; rejecting it here does nothing.)
template <class F>
void answer_guarded(Call& call, F&& command) {
  const std::string name = call.name();
  try {
    command();
  } catch (const std::exception& e) {
    call.reject(json("command " + name + " failed: " + e.what()));
  } catch (...) {
    call.reject(json("command " + name + " failed"));
  }
}

}  // namespace kestrolin::webview
