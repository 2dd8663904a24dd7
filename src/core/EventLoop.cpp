// The event loop: a queue of posted tasks and a table of timers, served by one thread.
#include "core/EventLoop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace dovrin {

namespace {
// Without a due timer the loop still wakes now and then: a manual clock moves without a post.
constexpr uint64_t kIdleWaitMs = 1000;
}  // namespace

TEventLoop::TEventLoop(const TLoopClock* AClock)
    : FClock(AClock != nullptr ? AClock : &FSteady), FOwner(std::this_thread::get_id()) {}

bool TEventLoop::Post(TTask ATask) {
  {
    std::lock_guard guard(FLock);
    if (FQuit) return false;
    FPosted.push_back(std::move(ATask));
  }
  FWake.notify_one();
  return true;
}

TTimerId TEventLoop::RunAfter(uint64_t ADelayMs, TTask ATask) {
  AssertInLoopThread();
  return AddTimer(NowMs() + ADelayMs, 0, std::move(ATask));
}

TTimerId TEventLoop::RunEvery(uint64_t AEveryMs, TTask ATask) {
  AssertInLoopThread();
  return AddTimer(NowMs() + AEveryMs, AEveryMs == 0 ? 1 : AEveryMs, std::move(ATask));
}

TTimerId TEventLoop::AddTimer(uint64_t ADueMs, uint64_t AEveryMs, TTask ATask) {
  const TTimerId id = FNextId++;
  FTimers.emplace(TTimerKey{ADueMs, id}, TTimer{std::move(ATask), AEveryMs});
  FDueOf.emplace(id, ADueMs);
  return id;
}

void TEventLoop::Cancel(TTimerId AId) {
  AssertInLoopThread();
  const auto found = FDueOf.find(AId);
  if (found == FDueOf.end()) return;
  FTimers.erase(TTimerKey{found->second, AId});
  FDueOf.erase(found);
}

bool TEventLoop::RunOneDueTimer() {
  if (FTimers.empty() || FTimers.begin()->first.first > NowMs()) return false;
  auto node = FTimers.extract(FTimers.begin());
  const TTimerId id = node.key().second;
  FDueOf.erase(id);
  TTimer& timer = node.mapped();
  if (timer.EveryMs != 0) {
    // Re-armed before it runs, so the task may cancel its own timer.
    const uint64_t due = NowMs() + timer.EveryMs;
    FTimers.emplace(TTimerKey{due, id}, TTimer{timer.Task, timer.EveryMs});
    FDueOf.emplace(id, due);
  }
  timer.Task();
  return true;
}

bool TEventLoop::RunOnePosted() {
  TTask task;
  {
    std::lock_guard guard(FLock);
    if (FPosted.empty() || FQuit) return false;
    task = std::move(FPosted.front());
    FPosted.pop_front();
  }
  task();
  return true;
}

void TEventLoop::BindToCallingThread() {
  std::lock_guard guard(FLock);
  FOwner = std::this_thread::get_id();
}

void TEventLoop::Run() {
  BindToCallingThread();
  while (!Quitting()) {
    if (RunOnePosted() || RunOneDueTimer()) continue;
    uint64_t waitMs = kIdleWaitMs;
    if (!FTimers.empty()) {
      const uint64_t due = FTimers.begin()->first.first;
      const uint64_t now = NowMs();
      waitMs = due > now ? std::min(due - now, kIdleWaitMs) : 0;
    }
    std::unique_lock guard(FLock);
    FWake.wait_for(guard, std::chrono::milliseconds(waitMs),
                   [this] { return FQuit || !FPosted.empty(); });
  }
  std::lock_guard guard(FLock);
  FPosted.clear();  // their owners may be gone once Run returns
}

size_t TEventLoop::RunPending() {
  BindToCallingThread();
  size_t ran = 0;
  while (RunOnePosted() || RunOneDueTimer()) ++ran;
  return ran;
}

void TEventLoop::Quit() {
  {
    std::lock_guard guard(FLock);
    FQuit = true;
  }
  FWake.notify_all();
}

bool TEventLoop::Quitting() const {
  std::lock_guard guard(FLock);
  return FQuit;
}

bool TEventLoop::IsInLoopThread() const {
  std::lock_guard guard(FLock);
  return FOwner == std::this_thread::get_id();
}

void TEventLoop::AssertInLoopThread() const {
  if (IsInLoopThread()) return;
  std::fputs("dovrin: loop-owned state touched off the loop thread\n", stderr);
  std::abort();
}

}  // namespace dovrin
