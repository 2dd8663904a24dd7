// The debouncer on a manual clock: what passes at once, what is gathered, when it is flushed.
#include "core/QuietBatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovrin {
namespace {

// One step of a scenario: move the clock, then add a key ("" for none, "*" for Touch), then
// the flushes expected so far, each written "keys|held" like "a,b|1".
struct Step {
  uint64_t AdvanceMs;
  const char* Event;
  std::vector<std::string> Flushes;
};

struct Case {
  const char* Name;
  std::vector<Step> Steps;
};

std::string Describe(const std::vector<std::string>& AKeys, bool AHeldBack) {
  std::string text;
  for (const std::string& key : AKeys) text += (text.empty() ? "" : ",") + key;
  return text + "|" + (AHeldBack ? "1" : "0");
}

const Case kCases[] = {
    {"first change passes at once", {{0, "a", {"a|0"}}}},
    {"a change inside the quiet time waits for its end",
     {{0, "a", {"a|0"}}, {500, "b", {"a|0"}}, {1499, "", {"a|0"}}, {1, "", {"a|0", "b|1"}}}},
    {"several changes coalesce, each key once, in order seen",
     {{0, "a", {"a|0"}},
      {100, "b", {"a|0"}},
      {100, "c", {"a|0"}},
      {100, "b", {"a|0"}},
      {1700, "", {"a|0", "b,c|1"}}}},
    {"a change outside the quiet time passes at once",
     {{0, "a", {"a|0"}}, {2000, "b", {"a|0", "b|0"}}, {2500, "c", {"a|0", "b|0", "c|0"}}}},
    {"a held-back flush starts a new quiet time",
     {{0, "a", {"a|0"}},
      {1000, "b", {"a|0"}},
      {1000, "", {"a|0", "b|1"}},
      {1000, "c", {"a|0", "b|1"}},
      {1000, "", {"a|0", "b|1", "c|1"}}}},
    {"touch with nothing running flushes on the next turn",
     {{0, "*", {"|1"}}, {10, "a", {"|1"}}, {1990, "", {"|1", "a|1"}}}},
    {"touch inside the quiet time joins the flush at its end",
     {{0, "a", {"a|0"}}, {300, "*", {"a|0"}}, {300, "b", {"a|0"}}, {1400, "", {"a|0", "b|1"}}}},
};

TEST(QuietBatch, Scenarios) {
  for (const Case& c : kCases) {
    TManualClock clock;
    TEventLoop loop(&clock);
    std::vector<std::string> flushes;
    TQuietBatch batch(loop, 2000, [&](std::vector<std::string> AKeys, bool AHeldBack) {
      flushes.push_back(Describe(AKeys, AHeldBack));
    });
    for (const Step& step : c.Steps) {
      clock.Advance(step.AdvanceMs);
      loop.RunPending();
      const std::string event = step.Event;
      if (event == "*")
        batch.Touch();
      else if (!event.empty())
        batch.Add(event);
      loop.RunPending();
      EXPECT_EQ(flushes, step.Flushes) << c.Name << ", at event " << step.Event;
    }
  }
}

TEST(QuietBatch, CancelDropsAPendingFlush) {
  TManualClock clock;
  TEventLoop loop(&clock);
  int flushes = 0;
  {
    TQuietBatch batch(loop, 2000, [&](std::vector<std::string>, bool) { ++flushes; });
    batch.Add("a");
    batch.Add("b");
    EXPECT_TRUE(batch.Pending());
    batch.Cancel();
    EXPECT_FALSE(batch.Pending());
    clock.Advance(5000);
    loop.RunPending();
    EXPECT_EQ(flushes, 1);
    batch.Add("c");  // its quiet time is over: passes at once
    batch.Add("d");  // gathered; the batch is released with it pending
  }
  clock.Advance(5000);
  loop.RunPending();  // the released batch's timer is gone
  EXPECT_EQ(flushes, 2);
}

}  // namespace
}  // namespace dovrin
