// Pull decisions, time rounding, the progress text and the folded path key.
#include "sync/Decision.hpp"

#include <gtest/gtest.h>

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
