// Timer queue: one thread sleeping until the earliest job is due.
#include "core/TimerQueue.hpp"

namespace dovrin {

TTimerQueue::TTimerQueue() : FThread([this] { Loop(); }) {}

TTimerQueue::~TTimerQueue() { Stop(); }

bool TTimerQueue::After(std::chrono::milliseconds ADelay, std::function<void()> AJob) {
  {
    std::lock_guard guard(FLock);
    if (FStopping) return false;
    FJobs.emplace(TClock::now() + ADelay, std::move(AJob));
  }
  FWake.notify_one();
  return true;
}

void TTimerQueue::Stop() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
    FJobs.clear();
  }
  FWake.notify_one();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TTimerQueue::Loop() {
  std::unique_lock guard(FLock);
  while (!FStopping) {
    if (FJobs.empty()) {
      FWake.wait(guard);
      continue;
    }
    const auto due = FJobs.begin()->first;
    if (TClock::now() < due) {
      FWake.wait_until(guard, due);
      continue;
    }
    std::function<void()> job = std::move(FJobs.begin()->second);
    FJobs.erase(FJobs.begin());
    guard.unlock();
    try {
      job();
    } catch (...) {
      // A failing job must not end the queue; the job owns its own error handling.
    }
    guard.lock();
  }
}

}  // namespace dovrin
