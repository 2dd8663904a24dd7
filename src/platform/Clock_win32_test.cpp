// The Windows clocks: the UTC clock against the C++ one, local time against GetLocalTime.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/Clock.hpp"

namespace dovrin::platform {
namespace {

TEST(Clock, UtcMillisecondsFollowTheSystemClock) {
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  EXPECT_LT(std::llabs(UnixTimeMs() - expected), 5000);
}

TEST(Clock, TickCountNeverGoesBackAndAdvancesAcrossSleeps) {
  const uint64_t start = TickCount64();
  uint64_t last = start;
  // Generous: only that the counter moves on, never how fast.
  for (int step = 0; step < 2000 && last < start + 50; ++step) {
    SleepMs(5);
    const uint64_t now = TickCount64();
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GE(last, start + 50);
}

TEST(Clock, LocalTimeOfNowIsTheLocalWallClock) {
  // Read both twice so that a second boundary between the reads cannot fail the test.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME wall;
    ::GetLocalTime(&wall);
    const TLocalTime local = LocalTimeOf(UnixTimeMs());
    if (local.Second != wall.wSecond) continue;
    EXPECT_EQ(local.Hour, wall.wHour);
    EXPECT_EQ(local.Minute, wall.wMinute);
    return;
  }
  ADD_FAILURE() << "local time never matched GetLocalTime";
}

}  // namespace
}  // namespace dovrin::platform
