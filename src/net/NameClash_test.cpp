// The same-name check against a made-up list of own addresses that changes as a test goes.
#include "net/NameClash.hpp"

#include <gtest/gtest.h>

namespace dovrin {
namespace {

constexpr uint32_t kOwnA = 0xC6120101;       // 198.18.1.1
constexpr uint32_t kOwnB = 0xC6120701;       // 198.18.7.1, an interface that comes up later
constexpr uint32_t kOther = 0xC6120102;      // 198.18.1.2
constexpr uint32_t kThird = 0xC6120103;      // 198.18.1.3
constexpr uint32_t kLoopback2 = 0x7F000002;  // 127.0.0.2

TEST(NameClashCheck, ReportsEachForeignAddressOnceAndRefreshesOwnAddresses) {
  std::vector<uint32_t> own{kOwnA};
  int listings = 0;
  TNameClashCheck check([&] {
    ++listings;
    return own;
  });
  struct Case {
    const char* What;
    uint32_t From;
    std::vector<uint32_t> Own;  // this computer's addresses at that moment
    bool Clash;
  };
  const Case cases[] = {
      {"own broadcast", kOwnA, {kOwnA}, false},
      {"loopback", kLoopback2, {kOwnA}, false},
      {"another computer", kOther, {kOwnA}, true},
      {"the same one again", kOther, {kOwnA}, false},
      {"a new interface of ours", kOwnB, {kOwnA, kOwnB}, false},
      {"a second other computer", kThird, {kOwnA, kOwnB}, true},
      {"the new interface again", kOwnB, {kOwnA, kOwnB}, false},
  };
  for (const Case& c : cases) {
    own = c.Own;
    EXPECT_EQ(check.IsNewClash(c.From), c.Clash) << c.What;
  }
  // Known own addresses and loopback cost no listing; each unknown address one.
  EXPECT_EQ(listings, 4);
}

TEST(NameClashCheck, NoListMeansNoWarning) {
  std::vector<uint32_t> own;
  TNameClashCheck check([&] { return own; });
  EXPECT_FALSE(check.IsNewClash(kOther));  // the system could not list its addresses
  own = {kOwnA};
  EXPECT_TRUE(check.IsNewClash(kOther));  // tried again once it can
  EXPECT_FALSE(TNameClashCheck(nullptr).IsNewClash(kOther));
}

}  // namespace
}  // namespace dovrin
