// Runs jobs later on one thread of its own: delayed suppression lifts, deferred flushes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace dovrin {

class TTimerQueue {
 public:
  using TClock = std::chrono::steady_clock;

  TTimerQueue();
  ~TTimerQueue();  // Stop
  TTimerQueue(const TTimerQueue&) = delete;
  TTimerQueue& operator=(const TTimerQueue&) = delete;

  // Runs AJob on the queue's thread once ADelay has passed; jobs due at the same time run in the
  // order given. False (and the job dropped) after Stop.
  bool After(std::chrono::milliseconds ADelay, std::function<void()> AJob);
  // Drops the jobs not yet due, waits for a running one, ends the thread. Twice is harmless.
  void Stop();

 private:
  void Loop();

  std::mutex FLock;
  std::condition_variable FWake;
  std::multimap<TClock::time_point, std::function<void()>> FJobs;
  bool FStopping = false;
  std::thread FThread;
};

}  // namespace dovrin
