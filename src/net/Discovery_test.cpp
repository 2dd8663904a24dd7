// Peer discovery: the peer table with explicit ticks, and the real thread played against by a test
// socket over loopback and over a test LAN.
#include "net/Discovery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/PeerTable.hpp"
#include "net/Protocol.hpp"
#include "platform/UdpSocket.hpp"
#include "support/TestNet.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using platform::TIp4Endpoint;
using platform::TUdpSocket;
using platform::TWaitResult;
using test::WaitUntil;

// The events a service fired, in order; safe to read while the service's thread adds to it.
class TEventLog {
 public:
  TDiscoveryHandlers Handlers() {
    return {[this](const TPeerInfo& APeer) { Add(FDiscovered, APeer); },
            [this](const TPeerInfo& APeer) { Add(FLost, APeer); }};
  }
  std::vector<TPeerInfo> Discovered() const { return Copy(FDiscovered); }
  std::vector<TPeerInfo> Lost() const { return Copy(FLost); }
  std::vector<std::string> LostNames() const {
    std::vector<std::string> names;
    for (const TPeerInfo& peer : Lost()) names.push_back(peer.Name);
    return names;
  }

 private:
  void Add(std::vector<TPeerInfo>& AEvents, const TPeerInfo& APeer) {
    std::lock_guard guard(FMutex);
    AEvents.push_back(APeer);
  }
  std::vector<TPeerInfo> Copy(const std::vector<TPeerInfo>& AEvents) const {
    std::lock_guard guard(FMutex);
    return AEvents;
  }

  mutable std::mutex FMutex;
  std::vector<TPeerInfo> FDiscovered;
  std::vector<TPeerInfo> FLost;
};

// ---- The peer table, ticks given explicitly.

constexpr int64_t kExpiryMs = 15000;

class PeerTableTest : public ::testing::Test {
 protected:
  TEventLog FLog;
  TPeerTable FTable{"self", kExpiryMs, FLog.Handlers()};
};

TEST_F(PeerTableTest, NewPeerIsReportedOnceAndRefreshedSilently) {
  EXPECT_TRUE(FTable.AddOrUpdate("calm-wren", "198.18.1.2", 45000.5, 7732, 1000));
  ASSERT_EQ(FLog.Discovered().size(), 1u);
  EXPECT_EQ(FLog.Discovered()[0], (TPeerInfo{"calm-wren", "198.18.1.2", 7732, 1000, 45000.5}));

  // A new IP and port do not make a known name new.
  EXPECT_FALSE(FTable.AddOrUpdate("calm-wren", "198.18.1.9", 45001.0, 8000, 2000));
  EXPECT_EQ(FLog.Discovered().size(), 1u);
  EXPECT_EQ(FTable.Snapshot(),
            (TPeerInfoDynArray{{"calm-wren", "198.18.1.9", 8000, 2000, 45001.0}}));

  // Names are compared byte for byte: another case is another peer, appended at the end.
  EXPECT_TRUE(FTable.AddOrUpdate("Calm-wren", "198.18.1.3", 45000.5, 7732, 3000));
  ASSERT_EQ(FTable.Count(), 2);
  EXPECT_EQ(FTable.Snapshot()[1].Name, "Calm-wren");
}

TEST_F(PeerTableTest, DiscoveredHandlerMayReadTheTable) {
  // The handler runs after the lock is released: with the lock still held this would spin forever.
  int32_t countSeen = -1;
  TPeerTable table("self", kExpiryMs,
                   {[&](const TPeerInfo&) { countSeen = table.Count(); }, nullptr});
  table.AddOrUpdate("bold-fox", "198.18.1.4", 1.0, 1, 0);
  EXPECT_EQ(countSeen, 1);
}

TEST_F(PeerTableTest, OwnNameNeverEnters) {
  EXPECT_FALSE(FTable.AddOrUpdate("self", "198.18.1.2", 1.0, 7732, 0));
  EXPECT_EQ(FTable.Count(), 0);
  EXPECT_TRUE(FLog.Discovered().empty());
}

TEST_F(PeerTableTest, GoodbyeRemovesAndReportsTheStoredEntry) {
  FTable.AddOrUpdate("a", "198.18.1.2", 10.0, 1001, 100);
  FTable.AddOrUpdate("b", "198.18.1.3", 20.0, 1002, 200);
  FTable.AddOrUpdate("c", "198.18.1.4", 30.0, 1003, 300);

  EXPECT_FALSE(FTable.RemoveByName("ghost"));
  EXPECT_FALSE(FTable.RemoveByName("B"));
  EXPECT_TRUE(FLog.Lost().empty());
  EXPECT_EQ(FTable.Count(), 3);

  EXPECT_TRUE(FTable.RemoveByName("b"));
  ASSERT_EQ(FLog.Lost().size(), 1u);
  EXPECT_EQ(FLog.Lost()[0], (TPeerInfo{"b", "198.18.1.3", 1002, 200, 20.0}));
  // The gap is closed and the order kept.
  const TPeerInfoDynArray left = FTable.Snapshot();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Name, "a");
  EXPECT_EQ(left[1].Name, "c");
  EXPECT_FALSE(FTable.RemoveByName("b"));
  EXPECT_EQ(FLog.Lost().size(), 1u);
}

TEST_F(PeerTableTest, ExpiryStartsAfterMoreThanTheLimit) {
  struct Case {
    int64_t SilentMs;
    bool Expires;
  } cases[] = {{0, false}, {kExpiryMs, false}, {kExpiryMs + 1, true}, {-5000, false}};
  const int64_t now = 1'000'000;
  for (const Case& c : cases) {
    TEventLog log;
    TPeerTable table("self", kExpiryMs, log.Handlers());
    table.AddOrUpdate("peer", "198.18.1.2", 1.0, 1, now - c.SilentMs);
    EXPECT_EQ(table.Expire(now), c.Expires ? 1 : 0) << c.SilentMs;
    EXPECT_EQ(table.Count(), c.Expires ? 0 : 1) << c.SilentMs;
    EXPECT_EQ(log.Lost().size(), c.Expires ? 1u : 0u) << c.SilentMs;
  }
}

TEST_F(PeerTableTest, SeveralExpireInOneCallMostRecentlyAddedFirst) {
  FTable.AddOrUpdate("a", "198.18.1.2", 1.0, 1, 0);
  FTable.AddOrUpdate("b", "198.18.1.3", 1.0, 1, 0);
  FTable.AddOrUpdate("fresh", "198.18.1.4", 1.0, 1, 10000);
  FTable.AddOrUpdate("d", "198.18.1.5", 1.0, 1, 0);
  FTable.AddOrUpdate("a", "198.18.1.2", 1.0, 1, 1);  // a refresh keeps a's place

  EXPECT_EQ(FTable.Expire(20000), 3);
  EXPECT_EQ(FLog.LostNames(), (std::vector<std::string>{"d", "b", "a"}));
  EXPECT_EQ(FLog.Lost()[2].LastSeenTick, 1);
  ASSERT_EQ(FTable.Count(), 1);
  EXPECT_EQ(FTable.Snapshot()[0].Name, "fresh");
}

TEST_F(PeerTableTest, SnapshotIsACopy) {
  FTable.AddOrUpdate("a", "198.18.1.2", 1.0, 1, 0);
  const TPeerInfoDynArray before = FTable.Snapshot();
  FTable.AddOrUpdate("b", "198.18.1.3", 1.0, 1, 0);
  FTable.RemoveByName("a");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].Name, "a");
}

// ---- The real thread over loopback: the test plays the peers with its own sockets.

constexpr uint16_t kOwnTcpPort = 7732;

// A port that nothing in this namespace holds right now.
uint16_t FreeUdpPort() {
  TUdpSocket probe = TUdpSocket::Open();
  EXPECT_TRUE(probe.Bind({platform::kIp4Any, 0}));
  return probe.LocalPort();
}

// A test socket acting as one peer.
class TFakePeer {
 public:
  // Bound to 127.0.0.1 on a free port, talking to the service at ATarget.
  explicit TFakePeer(TIp4Endpoint ATarget) : FTarget(ATarget), FSocket(TUdpSocket::Open()) {
    EXPECT_TRUE(FSocket.Bind({platform::kIp4Loopback, 0}));
  }
  // Bound as given (0.0.0.0 at the discovery port, to hear broadcasts).
  TFakePeer(TIp4Endpoint ATarget, TUdpSocket ASocket)
      : FTarget(ATarget), FSocket(std::move(ASocket)) {}

  uint16_t Port() const { return FSocket.LocalPort(); }
  void SendRaw(std::string_view ABytes) const { EXPECT_TRUE(FSocket.SendTo(ABytes, FTarget)); }
  void Send(TDiscoveryKind AKind, const RawUtf8& AName, uint16_t ATcpPort = 5000,
            TDateTime ATime = 45000.5) const {
    SendRaw(BuildDiscoveryDatagramAt(AKind, ATime, ATcpPort, AName));
  }
  // The next datagram, if one comes within ATimeout.
  std::optional<TDiscoveryDatagram> Receive(std::chrono::milliseconds ATimeout = 10s) const {
    if (FSocket.WaitReadable(static_cast<int>(ATimeout.count()), nullptr) != TWaitResult::Readable)
      return std::nullopt;
    uint8_t buffer[512];
    TIp4Endpoint from;
    const int count = FSocket.ReceiveFrom(buffer, sizeof buffer, from);
    TDiscoveryDatagram datagram;
    if (count <= 0 || !ParseDiscoveryDatagram(buffer, count, datagram)) return std::nullopt;
    return datagram;
  }
  bool Idle() const { return FSocket.WaitReadable(0, nullptr) == TWaitResult::TimedOut; }

  // Announces until the service answers: it may not have bound its port yet. The first reply.
  std::optional<TDiscoveryDatagram> AnnounceUntilAnswered(const RawUtf8& AName) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Send(dkAnnounce, AName);
      if (auto reply = Receive(200ms)) return reply;
    }
    return std::nullopt;
  }
  // Reads whatever is waiting, such as late answers to repeated announcements.
  void Drain() const {
    while (!Idle()) Receive(0ms);
  }

 private:
  TIp4Endpoint FTarget;
  TUdpSocket FSocket;
};

class DiscoveryThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDiscoveryThread> Start(TDiscoveryHandlers AHandlers,
                                          TDiscoveryTimings ATimings = {}) {
    return std::make_unique<TDiscoveryThread>("self", FPort, kOwnTcpPort, std::move(AHandlers),
                                              ATimings);
  }
  TFakePeer Peer() const { return TFakePeer({platform::kIp4Loopback, FPort}); }
  // Once a fresh socket's announcement is answered, everything sent to the service before has
  // been handled: it reads its socket in order, and loopback delivers at once. A fresh socket,
  // so that a late answer to an earlier announcement cannot pass for this one.
  void Barrier() const {
    const TFakePeer fresh = Peer();
    fresh.Send(dkAnnounce, "barrier");
    EXPECT_TRUE(fresh.Receive().has_value()) << "no answer from the service";
  }

  uint16_t FPort = FreeUdpPort();
  TEventLog FLog;
};

TEST_F(DiscoveryThreadTest, AnnouncementIsReportedOnceAndAnsweredAfterTheHandler) {
  std::atomic<bool> handlerReturned{false};
  std::atomic<int> discovered{0};
  std::vector<TPeerInfo> found;  // written by the handler before handlerReturned is set
  auto service = Start({[&](const TPeerInfo& APeer) {
                          found.push_back(APeer);
                          ++discovered;
                          // Long enough that a reply sent before the handler returned would win.
                          std::this_thread::sleep_for(200ms);
                          handlerReturned = true;
                        },
                        nullptr});
  const TFakePeer peer = Peer();

  const auto reply = peer.AnnounceUntilAnswered("calm-wren");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(handlerReturned);
  EXPECT_EQ(reply->Kind, dkReply);
  EXPECT_EQ(reply->Name, "self");
  EXPECT_EQ(reply->TcpPort, kOwnTcpPort);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Name, "calm-wren");
  EXPECT_EQ(found[0].IP, "127.0.0.1");
  EXPECT_EQ(found[0].TcpPort, 5000);
  EXPECT_EQ(found[0].UtcTime, 45000.5);

  // A known peer is refreshed without an event. (Earlier announcements may still be queued, so
  // wait for the refresh itself rather than for a reply.)
  peer.Send(dkAnnounce, "calm-wren", 6000, 45001.0);
  ASSERT_TRUE(WaitUntil([&] {
    const TPeerInfoDynArray peers = service->GetPeerList();
    return peers.size() == 1 && peers[0].TcpPort == 6000;
  }));
  EXPECT_EQ(service->GetPeerList()[0].UtcTime, 45001.0);
  EXPECT_EQ(discovered, 1);
  EXPECT_EQ(service->PeerCount(), 1);
}

TEST_F(DiscoveryThreadTest, ReplyAddsThePeerWithoutAnswer) {
  auto service = Start(FLog.Handlers());
  ASSERT_TRUE(Peer().AnnounceUntilAnswered("barrier").has_value());

  const TFakePeer replier = Peer();
  replier.Send(dkReply, "bold-fox", 4242);
  Barrier();
  EXPECT_TRUE(replier.Idle());
  EXPECT_EQ(service->PeerCount(), 2);
  ASSERT_EQ(FLog.Discovered().size(), 2u);
  EXPECT_EQ(FLog.Discovered()[1].Name, "bold-fox");
  EXPECT_EQ(FLog.Discovered()[1].TcpPort, 4242);
}

TEST_F(DiscoveryThreadTest, OwnNameAndMalformedDatagramsAreDropped) {
  auto service = Start(FLog.Handlers());
  ASSERT_TRUE(Peer().AnnounceUntilAnswered("barrier").has_value());

  std::string wrongKind = BuildDiscoveryDatagramAt(dkAnnounce, 1.0, 1, "intruder");
  wrongKind[4] = 9;
  struct Case {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"own name", BuildDiscoveryDatagramAt(dkAnnounce, 1.0, 1, "self")},
      {"own name in a reply", BuildDiscoveryDatagramAt(dkReply, 1.0, 1, "self")},
      {"too short", BuildDiscoveryDatagramAt(dkAnnounce, 1.0, 1, "intruder").substr(0, 20)},
      {"wrong kind", wrongKind},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const TFakePeer sender = Peer();
    sender.SendRaw(c.Bytes);
    Barrier();
    EXPECT_TRUE(sender.Idle()) << c.What;
  }
  EXPECT_EQ(service->PeerCount(), 1);
  EXPECT_EQ(FLog.Discovered().size(), 1u);
}

TEST_F(DiscoveryThreadTest, GoodbyeReportsTheStoredPeer) {
  auto service = Start(FLog.Handlers());
  const TFakePeer peer = Peer();
  ASSERT_TRUE(peer.AnnounceUntilAnswered("calm-wren").has_value());
  Barrier();
  peer.Drain();

  peer.Send(dkGoodbye, "ghost");
  peer.Send(dkGoodbye, "calm-wren", 9999, 1.0);
  ASSERT_TRUE(WaitUntil([&] { return FLog.Lost().size() == 1; }));
  const TPeerInfo lost = FLog.Lost()[0];
  EXPECT_EQ(lost.Name, "calm-wren");
  EXPECT_EQ(lost.TcpPort, 5000);  // as stored, not as the goodbye says
  EXPECT_EQ(lost.UtcTime, 45000.5);
  EXPECT_EQ(lost.IP, "127.0.0.1");
  Barrier();
  EXPECT_TRUE(peer.Idle());  // a goodbye is never answered
  EXPECT_EQ(FLog.Lost().size(), 1u);
  const TPeerInfoDynArray left = service->GetPeerList();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Name, "barrier");
}

TEST_F(DiscoveryThreadTest, TakenPortEndsTheThreadQuietly) {
  TUdpSocket holder = TUdpSocket::Open();
  ASSERT_TRUE(holder.Bind({platform::kIp4Any, FPort}));
  auto service = Start(FLog.Handlers());
  // The thread ends by itself; Terminate is only the way out should it not.
  auto ended = std::async(std::launch::async, [&] { service->WaitFor(); });
  const bool endedAlone = ended.wait_for(20s) == std::future_status::ready;
  service->Terminate();
  ended.wait();
  EXPECT_TRUE(endedAlone);
  service->SendGoodbye();
  EXPECT_EQ(service->PeerCount(), 0);
  EXPECT_TRUE(service->GetPeerList().empty());
  EXPECT_TRUE(FLog.Discovered().empty());
}

TEST_F(DiscoveryThreadTest, TerminateWakesTheWaitAndKeepsThePeers) {
  TDiscoveryTimings timings;
  timings.WaitMs = 60000;  // only the wake-up can end this wait within the test's patience
  auto service = Start(FLog.Handlers(), timings);
  const TFakePeer peer = Peer();
  ASSERT_TRUE(peer.AnnounceUntilAnswered("calm-wren").has_value());

  auto stopped = std::async(std::launch::async, [&] {
    service->Terminate();
    service->WaitFor();
  });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(service->PeerCount(), 1);
  EXPECT_TRUE(FLog.Lost().empty());
}

// ---- Over a test LAN: real broadcasts between namespaces.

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
  const TFakePeer listener(EndpointOf(net, 0), BroadcastListenerIn(net, 1));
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

}  // namespace
}  // namespace dovrin
