// The controller's event loop: one owner thread runs posted work and due timers in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/LoopClock.hpp"

namespace dovrin {

using TTimerId = uint64_t;

class TEventLoop {
 public:
  using TTask = std::function<void()>;

  // AClock must outlive the loop; the real clock when null. The constructing thread is the loop
  // thread until Run or RunPending is called on another.
  explicit TEventLoop(const TLoopClock* AClock = nullptr);
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Any thread. Runs ATask on the loop thread after what was posted before; dropped (false)
  // once the loop has quit.
  bool Post(TTask ATask);
  // Loop thread only. Runs ATask once ADelayMs of the loop's clock have passed.
  TTimerId RunAfter(uint64_t ADelayMs, TTask ATask);
  // Loop thread only. Runs ATask every AEveryMs, the first time after AEveryMs.
  TTimerId RunEvery(uint64_t AEveryMs, TTask ATask);
  // Loop thread only; a timer that has run or was cancelled is ignored.
  void Cancel(TTimerId AId);

  // Runs tasks and timers on the calling thread, which becomes the loop thread, until Quit.
  void Run();
  // Any thread: Run returns after the task in progress; later posts are dropped.
  void Quit();
  bool Quitting() const;

  // For tests with a manual clock: takes the calling thread as the loop thread and runs what is
  // posted and due now, until nothing is left; returns how many tasks and timers ran.
  size_t RunPending();

  // Makes the calling thread the loop thread, for set-up before Run on a thread of its own.
  void BindToCallingThread();
  bool IsInLoopThread() const;
  // Aborts when called off the loop thread: state owned by the loop is touched elsewhere.
  void AssertInLoopThread() const;

  uint64_t NowMs() const { return FClock->NowMs(); }

 private:
  struct TTimer {
    TTask Task;
    uint64_t EveryMs = 0;  // 0: once
  };
  using TTimerKey = std::pair<uint64_t, TTimerId>;  // due time, id (keeps order of adding)

  TTimerId AddTimer(uint64_t ADueMs, uint64_t AEveryMs, TTask ATask);
  bool RunOneDueTimer();
  bool RunOnePosted();

  const TLoopClock* FClock;
  TSteadyClock FSteady;

  mutable std::mutex FLock;  // FPosted, FQuit and FOwner; timers are the loop thread's alone
  std::condition_variable FWake;
  std::deque<TTask> FPosted;
  bool FQuit = false;
  std::thread::id FOwner;

  std::map<TTimerKey, TTimer> FTimers;
  std::map<TTimerId, uint64_t> FDueOf;
  TTimerId FNextId = 1;
};

}  // namespace dovrin
