// Timer queue and worker group: ordering, stopping and joining.
#include "core/TimerQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/WorkerGroup.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, RunsJobsByDueTime) {
  TTimerQueue timers;
  std::mutex lock;
  std::vector<int> order;
  auto record = [&](int AValue) {
    return [&, AValue] {
      std::lock_guard guard(lock);
      order.push_back(AValue);
    };
  };
  ASSERT_TRUE(timers.After(120ms, record(3)));
  ASSERT_TRUE(timers.After(0ms, record(1)));
  ASSERT_TRUE(timers.After(60ms, record(2)));
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard guard(lock);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TimerQueue, StopDropsPendingJobsAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  TTimerQueue timers;
  timers.After(60s, [&] { ++ran; });
  timers.Stop();
  EXPECT_FALSE(timers.After(0ms, [&] { ++ran; }));
  timers.Stop();  // twice is harmless
  EXPECT_EQ(ran, 0);
}

TEST(TimerQueue, AFailingJobDoesNotEndTheQueue) {
  TTimerQueue timers;
  std::atomic<bool> ran{false};
  timers.After(0ms, [] { throw std::runtime_error("job failed"); });
  timers.After(10ms, [&] { ran = true; });
  EXPECT_TRUE(test::WaitUntil([&] { return ran.load(); }));
}

TEST(WorkerGroup, JoinsEveryWorkerAndRefusesNewOnesWhenClosed) {
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};
  TWorkerGroup workers;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(workers.Start([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ++finished;
    }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  workers.CloseAndJoin();
  releaser.join();
  EXPECT_EQ(finished, 5);  // every worker ran to its end before CloseAndJoin returned
  EXPECT_FALSE(workers.Start([&] { ++finished; }));
  EXPECT_EQ(finished, 5);
}

TEST(WorkerGroup, AThrowingWorkerEndsOnlyItself) {
  std::atomic<int> finished{0};
  TWorkerGroup workers;
  workers.Start([] { throw std::runtime_error("sync failed"); });
  for (int i = 0; i < 50; ++i) workers.Start([&] { ++finished; });  // also reaps ended ones
  workers.CloseAndJoin();
  EXPECT_EQ(finished, 50);
}

}  // namespace
}  // namespace dovrin
