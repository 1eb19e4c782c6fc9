#pragma once
// For tests of work that must not block: the work runs on a thread of its own, and a test that
// would otherwise hang for ever fails instead.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace kestrolin::testing {

// The work's result, or none when it has not ended within ten seconds (it is then left
// blocked on its thread).
template <class F>
auto unless_blocked(F work) -> std::optional<decltype(work())> {
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace kestrolin::testing
