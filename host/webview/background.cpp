/*
 * Runs jobs off the main thread in three ways: a thread per job, one lazily started thread
 * draining a queue in posting order, and counters that let the end wait. InFlight counts live
 * tokens and wakes waiters when the last one goes. ByteBudget serves leases in ticket order, so a
 * small job never overtakes a large one that is waiting.
 */
#include "webview/background.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace kestrolin::webview {

void run_detached(Task task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    // The task went with the thread that could not start.
  }
}

void SerialWorker::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (started_) {
    ready_.notify_one();
    return;
  }
  try {
    std::thread([this] { run(); }).detach();
    started_ = true;
  } catch (const std::system_error&) {
    // started_ stays false, so the next post tries to start the thread again.
    tasks_.pop_back();  // its Call rejects itself
  }
}

void SerialWorker::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !tasks_.empty(); });
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is dropped while the task runs, so posts from other threads do not block on it.
    lock.unlock();
    task();
  }
}

InFlight::Token InFlight::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
  return Token(this);
}

InFlight::Token::~Token() {
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  if (--owner_->count_ == 0) owner_->idle_.notify_all();
}

bool InFlight::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
}

std::shared_ptr<const void> ByteBudget::take(size_t bytes) {
  std::unique_lock lock(mutex_);
  const uint64_t mine = next_turn_++;
  changed_.wait(lock, [&] {
    // Strict ticket order: a job waits for its turn even if it would fit. held_ == 0 lets an
    // oversized job in alone; min keeps the subtraction from wrapping while such a job holds more
    // than limit_. Example: limit 10, held 8, take 3: 3 <= 2 fails, so it waits.
    return turn_ == mine && (held_ == 0 || bytes <= limit_ - std::min(held_, limit_));
  });
  held_ += bytes;
  ++turn_;
  changed_.notify_all();  // the next in turn may fit too
  return std::shared_ptr<const void>(this,
                                     [bytes](ByteBudget* budget) { budget->give_back(bytes); });
}

void ByteBudget::give_back(size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
  changed_.notify_all();
}

}  // namespace kestrolin::webview
