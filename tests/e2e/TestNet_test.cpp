// The test LAN itself: hosts reach each other by unicast and limited broadcast, and vanish after.
#include "support/TestNet.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/UdpSocket.hpp"
#include "support/Process.hpp"

namespace dovrin::test {
namespace {

using platform::TIp4Endpoint;
using platform::TUdpSocket;

constexpr uint16_t kPort = 40123;

// A socket bound to 0.0.0.0:kPort inside the host, with broadcast allowed.
TUdpSocket SocketIn(const TTestNet& ANet, int AHost) {
  TUdpSocket socket;
  ANet.RunInHost(AHost, [&] {
    socket = TUdpSocket::Open();
    if (!socket.Bind({platform::kIp4Any, kPort}) || !socket.EnableBroadcast())
      throw std::runtime_error("cannot bind in host " + std::to_string(AHost));
  });
  return socket;
}

// The next datagram's text and source address; "" after a generous wait without one.
std::string Receive(const TUdpSocket& ASocket, std::string& AFrom) {
  if (ASocket.WaitReadable(10000, nullptr) != platform::TWaitResult::Readable) return "";
  uint8_t buffer[256];
  TIp4Endpoint from;
  const int count = ASocket.ReceiveFrom(buffer, sizeof buffer, from);
  if (count <= 0) return "";
  AFrom = platform::DottedText(from.Address);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
}

TEST(TestNet, HostsHaveTheirAddressAndDefaultRoute) {
  DOVRIN_REQUIRE_TEST_NET();
  TTestNet net(2);
  for (int host = 0; host < 2; ++host) {
    const TRunResult addresses = net.Run(host, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
    EXPECT_EQ(addresses.ExitCode, 0);
    EXPECT_NE(addresses.Output.find(net.Address(host) + "/24"), std::string::npos)
        << addresses.Output;
    const TRunResult routes = net.Run(host, {"ip", "route", "show", "default"});
    EXPECT_NE(routes.Output.find("dev eth0"), std::string::npos) << routes.Output;
  }
}

TEST(TestNet, HostsExchangeUnicastAndBroadcast) {
  DOVRIN_REQUIRE_TEST_NET();
  TTestNet net(3);
  TUdpSocket sockets[3] = {SocketIn(net, 0), SocketIn(net, 1), SocketIn(net, 2)};
  uint32_t address1 = 0;
  ASSERT_TRUE(platform::ParseDottedText(net.Address(1), address1));

  ASSERT_TRUE(sockets[0].SendTo("unicast", {address1, kPort}));
  std::string from;
  EXPECT_EQ(Receive(sockets[1], from), "unicast");
  EXPECT_EQ(from, net.Address(0));

  // One broadcast from host 2 reaches both others; the same port is free in every host.
  ASSERT_TRUE(sockets[2].SendTo("broadcast", {platform::kIp4Broadcast, kPort}));
  for (int host : {0, 1}) {
    EXPECT_EQ(Receive(sockets[host], from), "broadcast") << "host " << host;
    EXPECT_EQ(from, net.Address(2));
  }
}

TEST(TestNet, NamespacesAreRemovedWithTheNet) {
  DOVRIN_REQUIRE_TEST_NET();
  std::vector<std::string> names;
  {
    TTestNet net(2);
    for (int host = 0; host < net.HostCount(); ++host) names.push_back(net.Namespace(host));
    for (const std::string& name : names)
      EXPECT_TRUE(std::filesystem::exists("/run/netns/" + name)) << name;
  }
  for (const std::string& name : names)
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

}  // namespace
}  // namespace dovrin::test
