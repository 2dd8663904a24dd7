// Pull decisions, time rounding, the progress text and the folded path key.
#include "sync/Decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dovrin {
namespace {

constexpr TDateTime kBase = 45000.0;  // an arbitrary day
constexpr double kSecond = 1.0 / kSecondsPerDay;

TEST(DecidePull, FollowsTheTimeSizeAndDigestRules) {
  struct Case {
    const char* Name;
    double RemoteOffsetSeconds;  // remote time − local time
    int64_t RemoteSize;
    int64_t LocalSize;
    TPullDecision Expected;
  };
  const Case cases[] = {
      {"peer newer by 2 s", 2, 10, 10, TPullDecision::Pull},
      {"peer newer by 1.6 s rounds to 2", 1.6, 10, 10, TPullDecision::Pull},
      {"peer newer by 1 s, same size", 1, 10, 10, TPullDecision::Skip},
      {"peer newer by 1.4 s rounds to 1", 1.4, 10, 10, TPullDecision::Skip},
      {"local newer by 2 s", -2, 10, 99, TPullDecision::Skip},
      {"local newer by an hour", -3600, 10, 99, TPullDecision::Skip},
      {"same time, different size", 0, 10, 11, TPullDecision::CompareDigest},
      {"local newer by 1 s, different size", -1, 10, 11, TPullDecision::CompareDigest},
      {"same time, same size, maybe other content", 0, 10, 10, TPullDecision::Skip},
  };
  for (const Case& c : cases) {
    const TFileEntry local{"a.txt", c.LocalSize, kBase, ""};
    const TFileEntry remote{"a.txt", c.RemoteSize, kBase + c.RemoteOffsetSeconds * kSecond, ""};
    EXPECT_EQ(DecidePull(remote, &local), c.Expected) << c.Name;
  }
}

// Copies of this program list milliseconds; a copy built to list whole seconds, files pulled
// from it and file systems with one-second times give whole seconds.
TEST(DecidePull, ComparesClosely_OnlyWhenBothTimesCarryAFraction) {
  constexpr TDateTime kFine = kBase + 0.25 * kSecond;  // a time with a fraction
  constexpr double kMs = kSecond / 1000;
  struct Case {
    const char* Name;
    TDateTime Remote;
    TDateTime Local;
    int64_t RemoteSize;
    TPullDecision Expected;
  };
  const Case cases[] = {
      {"same-size rewrite 0.5 s later", kFine + 500 * kMs, kFine, 10, TPullDecision::Pull},
      {"rewrite 11 ms later", kFine + 11 * kMs, kFine, 10, TPullDecision::Pull},
      {"10 ms apart: a file system of hundredths", kFine + 10 * kMs, kFine, 10,
       TPullDecision::Skip},
      {"the same time", kFine, kFine, 10, TPullDecision::Skip},
      {"a rounding error of the time's way", kFine + 0.0004 * kMs, kFine, 10, TPullDecision::Skip},
      {"local newer by 0.5 s", kFine, kFine + 500 * kMs, 10, TPullDecision::Skip},
      {"local newer by 0.5 s, other size", kFine, kFine + 500 * kMs, 11, TPullDecision::Skip},
      {"same time, other size", kFine + 2 * kMs, kFine, 11, TPullDecision::CompareDigest},
      // One side whole: the one-second rule of a copy that keeps whole seconds.
      {"peer keeps whole seconds, 0.25 s apart", kBase, kFine, 10, TPullDecision::Skip},
      {"peer keeps whole seconds, rounded up", kBase + 1 * kSecond, kFine + 500 * kMs, 10,
       TPullDecision::Skip},
      {"peer keeps whole seconds, other size", kBase, kFine, 11, TPullDecision::CompareDigest},
      {"peer keeps whole seconds, 2 s later", kBase + 2 * kSecond, kFine, 10, TPullDecision::Pull},
      {"local whole second, peer 0.75 s later", kBase + 750 * kMs, kBase, 10, TPullDecision::Skip},
      {"peer time unreadable (0.0)", 0.0, kFine, 10, TPullDecision::Skip},
  };
  for (const Case& c : cases) {
    const TFileEntry local{"a.txt", 10, c.Local, ""};
    const TFileEntry remote{"a.txt", c.RemoteSize, c.Remote, ""};
    EXPECT_EQ(DecidePull(remote, &local), c.Expected) << c.Name;
  }
}

// What a copy built to list whole seconds does with one of our times: it stamps a pulled file
// with the rounded second and lists that. Neither side may then pull the file back.
TEST(DecidePull, APeerThatKeepsWholeSecondsAndWeNeverPullFromEachOther) {
  const double fractions[] = {0.001, 0.25, 0.4995, 0.5, 0.5005, 0.75, 0.999};
  for (const double fraction : fractions) {
    const TDateTime ours = kBase + (7 + fraction) * kSecond;
    const TDateTime theirs =
        kUnixEpochDays + static_cast<double>(DateTimeToUnixSeconds(ours)) / kSecondsPerDay;
    ASSERT_TRUE(IsWholeSecond(theirs)) << fraction;
    const TFileEntry ourEntry{"a.txt", 10, ours, ""};
    const TFileEntry theirEntry{"a.txt", 10, theirs, ""};
    EXPECT_EQ(DecidePull(theirEntry, &ourEntry), TPullDecision::Skip) << fraction;
    // Their own rule: rounded seconds apart at most 1 means the same time.
    EXPECT_LE(RoundedSecondsApart(ours, theirs), kTimeToleranceSeconds) << fraction;
  }
}

TEST(TimeRounding, WholeSecondsAndMillisecondsOfTimes) {
  struct Case {
    TDateTime Value;
    int64_t UnixMs;
    bool Whole;
  };
  const Case cases[] = {
      {kUnixEpochDays, 0, true},
      {0.0, -2209161600000, true},  // "no time"
      {UnixMsToDateTime(1704067200000), 1704067200000, true},
      {UnixMsToDateTime(1704067200001), 1704067200001, false},
      {UnixMsToDateTime(1704067200999), 1704067200999, false},
      {UnixMsToDateTime(1704067201000), 1704067201000, true},
      {UnixMsToDateTime(-1500), -1500, false},
      {kUnixEpochDays + 0.0004 / kMillisecondsPerDay, 0, true},  // rounds to the millisecond
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToUnixMs(c.Value), c.UnixMs) << c.UnixMs;
    EXPECT_EQ(IsWholeSecond(c.Value), c.Whole) << c.UnixMs;
  }
  EXPECT_EQ(RoundedMillisecondsApart(kBase, kBase + 1.5 * kSecond), 1500);
}

TEST(TimeRounding, OddTimesFromAPeerStayInRange) {
  struct Case {
    double Value;
    int Sign;  // of the result: NaN gives 0, the rest the edge of the range on their side
  };
  const Case cases[] = {
      {std::nan(""), 0}, {1e300, 1}, {-1e300, -1}, {std::numeric_limits<double>::infinity(), 1}};
  for (const Case& c : cases) {
    for (const int64_t converted : {DateTimeToUnixMs(c.Value), DateTimeToUnixSeconds(c.Value)}) {
      EXPECT_EQ((converted > 0) - (converted < 0), c.Sign) << c.Value;
      if (c.Sign != 0) {
        EXPECT_GT(converted > 0 ? converted : -converted, int64_t{1} << 62) << c.Value;
      }
    }
    EXPECT_GE(RoundedMillisecondsApart(c.Value, kBase), 0) << c.Value;
  }
}

TEST(DecidePull, PullsAMissingFileWhateverItsTimeOrSize) {
  EXPECT_EQ(DecidePull(TFileEntry{"x", 0, 0.0, ""}, nullptr), TPullDecision::Pull);
  EXPECT_EQ(DecidePull(TFileEntry{"x", 5, kBase, "ab"}, nullptr), TPullDecision::Pull);
}

TEST(DigestCallsForPull, PullsUnlessThePeerAdvertisesTheSameDigest) {
  const RawUtf8 digest(64, 'a');
  EXPECT_TRUE(DigestCallsForPull("", digest));
  EXPECT_TRUE(DigestCallsForPull("", ""));  // no digest advertised: pull
  EXPECT_TRUE(DigestCallsForPull(RawUtf8(64, 'b'), digest));
  EXPECT_TRUE(DigestCallsForPull(digest, ""));  // local file unreadable
  EXPECT_FALSE(DigestCallsForPull(digest, digest));
}

TEST(TimeRounding, RoundsToTheNearestSecond) {
  EXPECT_EQ(DateTimeToUnixSeconds(kUnixEpochDays), 0);
  EXPECT_EQ(DateTimeToUnixSeconds(kUnixEpochDays + 0.5), 43200);
  EXPECT_EQ(DateTimeToUnixSeconds(kUnixEpochDays + 2.4 / kSecondsPerDay), 2);
  EXPECT_EQ(DateTimeToUnixSeconds(kUnixEpochDays + 2.6 / kSecondsPerDay), 3);
  EXPECT_EQ(DateTimeToUnixSeconds(kUnixEpochDays - 2.6 / kSecondsPerDay), -3);
  EXPECT_EQ(RoundedSecondsApart(kBase, kBase + 1.4 * kSecond), 1);
  EXPECT_EQ(RoundedSecondsApart(kBase + 1.6 * kSecond, kBase), 2);
}

}  // namespace
}  // namespace dovrin
