// The shared helpers: size text, clock text, date-time conversion and the light lock.
#include "core/Types.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedEnv.hpp"

namespace dovrin {
namespace {

TEST(SizeText, UnitsAndBoundaries) {
  const struct {
    int64_t Size;
    const char* Text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // rounded only when printed
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{5} << 40, "5120.0 GB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.Size), c.Text) << c.Size;
}

// Switches the C library's locale for one test and restores it afterwards.
class TScopedLocale {
 public:
  TScopedLocale() : FSaved(std::setlocale(LC_ALL, nullptr)) {}
  ~TScopedLocale() { std::setlocale(LC_ALL, FSaved.c_str()); }
  bool TrySet(const char* AName) { return std::setlocale(LC_ALL, AName) != nullptr; }

 private:
  std::string FSaved;
};

TEST(SizeText, PointEvenUnderADecimalCommaLocale) {
  TScopedLocale locale;
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8", "fr_FR.utf8",
                              "nl_NL.UTF-8", "ru_RU.UTF-8", "de_DE",       "fr_FR"};
  bool found = false;
  for (const char* name : candidates) {
    if (locale.TrySet(name) && *std::localeconv()->decimal_point == ',') {
      found = true;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(SizeText(1536), "1.5 KB");
  EXPECT_EQ(SizeText(int64_t{5} << 40), "5120.0 GB");
}

TEST(ClockText, TwentyFourHoursWithLeadingZeros) {
  test::TScopedEnv zone("TZ", "UTC");
  constexpr int64_t kDay = 19000LL * 86400 * 1000;  // a midnight, UTC
  const struct {
    int64_t UnixMs;
    const char* Text;
  } cases[] = {
      {kDay + ((21 * 60 + 5) * 60 + 3) * 1000LL + 999, "21:05:03"},  // milliseconds dropped
      {kDay + ((9 * 60 + 5) * 60 + 3) * 1000LL, "09:05:03"},
      {kDay, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockTextOf(c.UnixMs), c.Text);
}

TEST(ClockText, FollowsTheTimeZone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the time zone from the system settings, not from TZ";
#endif
  test::TScopedEnv zone("TZ", "XST-3");  // three hours east of UTC, no summer time
  EXPECT_EQ(ClockTextOf((21 * 60 + 5) * 60 * 1000LL), "00:05:00");
}

TEST(DateTime, UnixMillisecondsToDays) {
  EXPECT_EQ(UnixMsToDateTime(0), 25569.0);
  EXPECT_EQ(UnixMsToDateTime(12LL * 3600 * 1000), 25569.5);
  EXPECT_EQ(UnixMsToDateTime(-86400000), 25568.0);
}

TEST(DateTime, UtcNowFollowsTheSystemClock) {
  const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const double expected = static_cast<double>(unixMs) / 86400000.0 + 25569.0;
  EXPECT_NEAR(UtcNow(), expected, 60.0 / 86400.0);  // a minute: generous, but not a day off
}

TEST(LightLock, TryLockSeesAHeldLock) {
  TLightLock lock;
  EXPECT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  lock.UnLock();
  EXPECT_TRUE(lock.TryLock());
  lock.UnLock();
}

TEST(LightLock, ExcludesUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  TLightLock lock;
  int64_t counter = 0;  // deliberately plain: only the lock keeps the increments whole
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          std::lock_guard guard(lock);
          counter = counter + 1;
        }
      });
  }
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace dovrin
