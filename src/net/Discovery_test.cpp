// Peer discovery: the peer table with explicit ticks, and the real thread played against by a test
// socket over loopback.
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

#include "net/DiscoveryTestHelpers.hpp"
#include "net/PeerTable.hpp"
#include "net/Protocol.hpp"
#include "platform/UdpSocket.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using platform::TIp4Endpoint;
using platform::TUdpSocket;
using platform::TWaitResult;
using test::FreeUdpPort;
using test::kOwnTcpPort;
using test::TEventLog;
using test::TFakeDiscoveryPeer;
using test::WaitUntil;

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

class DiscoveryThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDiscoveryThread> Start(TDiscoveryHandlers AHandlers,
                                          TDiscoveryTimings ATimings = {}) {
    return std::make_unique<TDiscoveryThread>("self", FPort, kOwnTcpPort, std::move(AHandlers),
                                              ATimings);
  }
  TFakeDiscoveryPeer Peer() const { return TFakeDiscoveryPeer({platform::kIp4Loopback, FPort}); }
  // Once a fresh socket's announcement is answered, everything sent to the service before has
  // been handled: it reads its socket in order, and loopback delivers at once. A fresh socket,
  // so that a late answer to an earlier announcement cannot pass for this one.
  void Barrier() const {
    const TFakeDiscoveryPeer fresh = Peer();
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
  const TFakeDiscoveryPeer peer = Peer();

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

  const TFakeDiscoveryPeer replier = Peer();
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
    const TFakeDiscoveryPeer sender = Peer();
    sender.SendRaw(c.Bytes);
    Barrier();
    EXPECT_TRUE(sender.Idle()) << c.What;
  }
  EXPECT_EQ(service->PeerCount(), 1);
  EXPECT_EQ(FLog.Discovered().size(), 1u);
  // The own name from loopback is this computer itself, not another one of that name.
  EXPECT_TRUE(FLog.Clashes().empty());
  EXPECT_TRUE(service->Bound());
  EXPECT_FALSE(service->BindError().Failed());
}

TEST_F(DiscoveryThreadTest, GoodbyeReportsTheStoredPeer) {
  auto service = Start(FLog.Handlers());
  const TFakeDiscoveryPeer peer = Peer();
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
  // Known as soon as the constructor returns, so the owner can say so before "Ready".
  EXPECT_FALSE(service->Bound());
  EXPECT_EQ(service->BindError().Kind, platform::TSocketErrorKind::InUse);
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
  const TFakeDiscoveryPeer peer = Peer();
  ASSERT_TRUE(peer.AnnounceUntilAnswered("calm-wren").has_value());

  auto stopped = std::async(std::launch::async, [&] {
    service->Terminate();
    service->WaitFor();
  });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(service->PeerCount(), 1);
  EXPECT_TRUE(FLog.Lost().empty());
}

}  // namespace
}  // namespace dovrin
