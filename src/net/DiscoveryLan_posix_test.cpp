// Peer discovery over a test LAN: real broadcasts between network namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/Discovery.hpp"
#include "net/DiscoveryTestHelpers.hpp"
#include "support/TestNet.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using platform::TIp4Endpoint;
using platform::TUdpSocket;
using test::kOwnTcpPort;
using test::TEventLog;
using test::TFakeDiscoveryPeer;
using test::WaitUntil;

constexpr uint16_t kLanPort = 40731;

TUdpSocket BroadcastListenerIn(const test::TTestNet& ANet, int AHost) {
  TUdpSocket socket;
  ANet.RunInHost(AHost, [&] {
    socket = TUdpSocket::Open();
    if (!socket.Bind({platform::kIp4Any, kLanPort})) throw std::runtime_error("bind failed");
  });
  return socket;
}

std::unique_ptr<TDiscoveryThread> StartIn(const test::TTestNet& ANet, int AHost,
                                          const RawUtf8& AName, TDiscoveryHandlers AHandlers,
                                          TDiscoveryTimings ATimings = {}) {
  std::unique_ptr<TDiscoveryThread> service;
  // The thread is created inside the host, so its socket lives there too.
  ANet.RunInHost(AHost, [&] {
    service = std::make_unique<TDiscoveryThread>(AName, kLanPort, kOwnTcpPort, std::move(AHandlers),
                                                 ATimings);
  });
  return service;
}

TIp4Endpoint EndpointOf(const test::TTestNet& ANet, int AHost) {
  TIp4Endpoint endpoint{0, kLanPort};
  EXPECT_TRUE(platform::ParseDottedText(ANet.Address(AHost), endpoint.Address));
  return endpoint;
}

TEST(DiscoveryOnLan, AnnouncesPeriodicallyExpiresSilentPeersAndSaysGoodbye) {
  DOVRIN_REQUIRE_TEST_NET();
  test::TTestNet net(2);
  const TFakeDiscoveryPeer listener(EndpointOf(net, 0), BroadcastListenerIn(net, 1));
  TEventLog log;
  TDiscoveryTimings quick;
  quick.WaitMs = 20;
  quick.AnnounceEveryIdleWaits = 3;
  quick.PeerExpiryMs = 300;
  auto service = StartIn(net, 0, "self", log.Handlers(), quick);

  // The first announcement and at least two periodic ones, all broadcast.
  for (int i = 0; i < 3; ++i) {
    const auto announcement = listener.Receive();
    ASSERT_TRUE(announcement.has_value()) << "announcement " << i;
    EXPECT_EQ(announcement->Kind, dkAnnounce);
    EXPECT_EQ(announcement->Name, "self");
  }

  // One reply, then silence: the peer is dropped at an idle wait after the expiry time.
  listener.Send(dkReply, "quiet-peer", 5000);
  ASSERT_TRUE(WaitUntil([&] { return log.Discovered().size() == 1; }));
  EXPECT_EQ(log.Discovered()[0].IP, net.Address(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Lost().size() == 1; }));
  EXPECT_EQ(log.Lost()[0].Name, "quiet-peer");
  EXPECT_EQ(service->PeerCount(), 0);

  service->SendGoodbye();
  for (;;) {
    const auto datagram = listener.Receive();
    ASSERT_TRUE(datagram.has_value()) << "no goodbye";
    if (datagram->Kind == dkGoodbye) break;  // periodic announcements may come first
  }
}

TEST(DiscoveryOnLan, TwoServicesFindEachOtherAndPartWithGoodbye) {
  DOVRIN_REQUIRE_TEST_NET();
  test::TTestNet net(2);
  TEventLog logA, logB;
  auto a = StartIn(net, 0, "alpha", logA.Handlers());
  auto b = StartIn(net, 1, "beta", logB.Handlers());

  // beta's first announcement reaches alpha, whose reply reaches beta.
  ASSERT_TRUE(WaitUntil([&] { return a->PeerCount() == 1 && b->PeerCount() == 1; }));
  ASSERT_EQ(logA.Discovered().size(), 1u);
  EXPECT_EQ(logA.Discovered()[0].Name, "beta");
  EXPECT_EQ(logA.Discovered()[0].IP, net.Address(1));
  EXPECT_EQ(logB.Discovered()[0].Name, "alpha");
  EXPECT_EQ(logB.Discovered()[0].IP, net.Address(0));

  b->SendGoodbye();
  ASSERT_TRUE(WaitUntil([&] { return logA.Lost().size() == 1; }));
  EXPECT_EQ(logA.Lost()[0].Name, "beta");
  EXPECT_EQ(a->PeerCount(), 0);
}

// Another computer with the own name is never a peer, but the user hears of it once per
// address; the own broadcasts that come back are not such a computer.
TEST(DiscoveryOnLan, ServicesOfOneNameReportEachOtherOncePerAddress) {
  DOVRIN_REQUIRE_TEST_NET();
  test::TTestNet net(4);
  TDiscoveryTimings quick;
  quick.WaitMs = 20;
  quick.AnnounceEveryIdleWaits = 2;
  TEventLog logA, logB;
  auto a = StartIn(net, 0, "twin", logA.Handlers(), quick);
  auto b = StartIn(net, 1, "twin", logB.Handlers(), quick);
  auto silent = StartIn(net, 2, "twin", {}, quick);  // no handlers at all: harmless
  const TFakeDiscoveryPeer listener(EndpointOf(net, 0), BroadcastListenerIn(net, 3));
  ASSERT_TRUE(WaitUntil([&] { return logA.Clashes().size() == 2 && logB.Clashes().size() == 2; }))
      << logA.Clashes().size() << " " << logB.Clashes().size();
  // Many more announcements from every twin: still one line per address.
  for (int heard = 0; heard < 30;) {
    const auto datagram = listener.Receive();
    ASSERT_TRUE(datagram.has_value()) << "announcements stopped";
    if (datagram->Name == "twin") ++heard;
  }
  struct Case {
    const TEventLog& Log;
    std::vector<RawUtf8> Others;
  };
  const Case cases[] = {
      {logA, {net.Address(1), net.Address(2)}},
      {logB, {net.Address(0), net.Address(2)}},
  };
  for (const Case& c : cases) {
    std::vector<RawUtf8> clashes = c.Log.Clashes();
    std::sort(clashes.begin(), clashes.end());
    EXPECT_EQ(clashes, c.Others);
    EXPECT_TRUE(c.Log.Discovered().empty());
  }
  EXPECT_EQ(a->PeerCount() + b->PeerCount() + silent->PeerCount(), 0);
}

}  // namespace
}  // namespace dovrin
