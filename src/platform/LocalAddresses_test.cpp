// Local IPv4 addresses on POSIX: loopback, a test host's own address, and one added later.
#include "platform/LocalAddresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/UdpSocket.hpp"
#include "support/TestNet.hpp"

namespace dovrin::platform {
namespace {

bool Lists(const std::vector<uint32_t>& AAddresses, const std::string& ADotted) {
  uint32_t address = 0;
  EXPECT_TRUE(ParseDottedText(ADotted, address)) << ADotted;
  return std::find(AAddresses.begin(), AAddresses.end(), address) != AAddresses.end();
}

TEST(LocalIPv4Addresses, ListLoopback) { EXPECT_TRUE(Lists(LocalIPv4Addresses(), "127.0.0.1")); }

TEST(LocalIPv4Addresses, ListAHostsOwnAddressAndOneAddedLater) {
  DOVRIN_REQUIRE_TEST_NET();
  test::TTestNet net(2);
  struct Case {
    const char* Address;
    bool ListedBefore;
    bool ListedAfter;  // after 198.18.7.9 was added to host 0's eth0
  };
  const Case cases[] = {
      {"198.18.1.1", true, true},    // host 0's own
      {"198.18.7.9", false, true},   // added while running
      {"198.18.1.2", false, false},  // host 1's, never host 0's
  };
  std::vector<uint32_t> before, after;
  net.RunInHost(0, [&] { before = LocalIPv4Addresses(); });
  ASSERT_EQ(net.Run(0, {"ip", "addr", "add", "198.18.7.9/32", "dev", "eth0"}).ExitCode, 0);
  net.RunInHost(0, [&] { after = LocalIPv4Addresses(); });
  for (const Case& c : cases) {
    EXPECT_EQ(Lists(before, c.Address), c.ListedBefore) << c.Address;
    EXPECT_EQ(Lists(after, c.Address), c.ListedAfter) << c.Address;
  }
}

}  // namespace
}  // namespace dovrin::platform
