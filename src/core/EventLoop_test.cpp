// The event loop: order of posted work and timers, cancelling, quitting, the owner thread.
#include "core/EventLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

TEST(EventLoop, RunsPostedWorkInOrderThenDueTimersByDueTime) {
  TManualClock clock;
  TEventLoop loop(&clock);
  std::string trace;
  loop.RunAfter(20, [&] { trace += "t20 "; });
  loop.RunAfter(10, [&] { trace += "t10 "; });
  loop.RunAfter(10, [&] { trace += "t10b "; });
  loop.Post([&] { trace += "p1 "; });
  loop.Post([&] { trace += "p2 "; });
  EXPECT_EQ(loop.RunPending(), 2u);
  EXPECT_EQ(trace, "p1 p2 ");
  clock.Advance(10);
  loop.RunPending();
  EXPECT_EQ(trace, "p1 p2 t10 t10b ");
  clock.Advance(10);
  loop.RunPending();
  EXPECT_EQ(trace, "p1 p2 t10 t10b t20 ");
}

TEST(EventLoop, RepeatingTimerRunsEveryPeriodUntilCancelled) {
  TManualClock clock;
  TEventLoop loop(&clock);
  int runs = 0;
  const TTimerId id = loop.RunEvery(100, [&] { ++runs; });
  struct Step {
    uint64_t Advance;
    int Runs;
  };
  for (const Step step : {Step{99, 0}, Step{1, 1}, Step{50, 1}, Step{50, 2}, Step{100, 3}}) {
    clock.Advance(step.Advance);
    loop.RunPending();
    EXPECT_EQ(runs, step.Runs) << "after " << step.Advance;
  }
  loop.Cancel(id);
  clock.Advance(1000);
  loop.RunPending();
  EXPECT_EQ(runs, 3);
  loop.Cancel(id);  // twice is harmless
}

TEST(EventLoop, ATimerMayCancelItselfAndAnother) {
  TManualClock clock;
  TEventLoop loop(&clock);
  int self = 0;
  bool otherRan = false;
  TTimerId selfId = 0;
  const TTimerId other = loop.RunAfter(10, [&] { otherRan = true; });
  selfId = loop.RunEvery(5, [&] {
    ++self;
    loop.Cancel(selfId);
    loop.Cancel(other);
  });
  clock.Advance(20);
  loop.RunPending();
  EXPECT_EQ(self, 1);
  EXPECT_FALSE(otherRan);
}

TEST(EventLoop, RunServesPostsFromOtherThreadsUntilQuit) {
  TEventLoop loop;
  std::atomic<int> sum{0};
  std::thread runner([&] { loop.Run(); });
  std::vector<std::thread> posters;
  for (int i = 1; i <= 4; ++i)
    posters.emplace_back([&, i] {
      for (int n = 0; n < 100; ++n) loop.Post([&, i] { sum += i; });
    });
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(test::WaitUntil([&] { return sum.load() == 1000; }));
  loop.Quit();
  runner.join();
  EXPECT_FALSE(loop.Post([] {}));  // dropped once the loop has quit
}

TEST(EventLoop, RealClockTimerFiresWhileRunning) {
  TEventLoop loop;
  std::atomic<bool> fired{false};
  std::thread runner([&] {
    loop.BindToCallingThread();
    loop.RunAfter(30, [&] {
      fired = true;
      loop.Quit();
    });
    loop.Run();
  });
  runner.join();
  EXPECT_TRUE(fired);
}

TEST(EventLoop, KnowsItsOwnerThread) {
  TEventLoop loop;
  EXPECT_TRUE(loop.IsInLoopThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = loop.IsInLoopThread(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_DEATH(std::thread([&] { loop.AssertInLoopThread(); }).join(), "off the loop thread");
}

}  // namespace
}  // namespace dovrin
