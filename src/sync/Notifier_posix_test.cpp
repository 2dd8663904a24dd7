// Notices to peers: in order for each peer, and a peer that takes no connection delays no other.
#include "sync/Notifier.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;

// A real server that records the notices it gets, in order.
class TRecordingPeer {
 public:
  TRecordingPeer()
      : FServer(0, "/nonexistent", FList,
                TTransferHandlers{
                    [this](const RawUtf8& APath, const RawUtf8&) { Add("delete " + APath); },
                    [this](const RawUtf8&, uint16_t) { Add("change"); }}) {}
  TPeerInfo Info() const { return {"peer", "127.0.0.1", FServer.Port(), 0, 0.0}; }
  std::vector<std::string> Seen() {
    std::lock_guard guard(FLock);
    return FSeen;
  }

 private:
  void Add(std::string ANotice) {
    std::lock_guard guard(FLock);
    FSeen.push_back(std::move(ANotice));
  }
  std::mutex FLock;
  std::vector<std::string> FSeen;
  TPublishedFileList FList;
  TTcpServerThread FServer;
};

// A listener whose back-log is full: a connection to it waits out the client's time-out, as one
// to a computer that vanished from the network does.
class TDeadPeer {
 public:
  TDeadPeer() {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(FListener, 0);
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    for (int& filler : FFillers) {  // what the back-log holds; further attempts hang
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~TDeadPeer() {
    for (int filler : FFillers) ::close(filler);
    ::close(FListener);
  }
  TPeerInfo Info() const { return {"dead", "127.0.0.1", FPort, 0, 0.0}; }

 private:
  int FListener = -1;
  int FFillers[4] = {-1, -1, -1, -1};
  uint16_t FPort = 0;
};

// Sent in order, one connection after another; the peer's server may hand two connections to its
// handlers in either order, so what arrives is compared as a set.
TEST(PeerNotifier, EveryNoticeReachesEveryPeer) {
  TRecordingPeer first;
  TRecordingPeer second;
  TPeerNotifier notifier;
  const TPeerInfoDynArray peers = {first.Info(), second.Info()};
  notifier.NotifyDelete("a.txt", peers);
  notifier.NotifyChange(peers);
  notifier.NotifyDelete("b.txt", peers);
  notifier.WaitIdle();
  const std::vector<std::string> expected = {"change", "delete a.txt", "delete b.txt"};
  const auto sorted = [](std::vector<std::string> ASeen) {
    std::sort(ASeen.begin(), ASeen.end());
    return ASeen;
  };
  EXPECT_TRUE(test::WaitUntil([&] {
    return sorted(first.Seen()) == expected && sorted(second.Seen()) == expected;
  })) << first.Seen().size()
      << " " << second.Seen().size();
}

TEST(PeerNotifier, APeerThatTakesNoConnectionDelaysNoOther) {
  TDeadPeer dead;
  TRecordingPeer live;
  TPeerNotifier notifier;
  const auto start = std::chrono::steady_clock::now();
  notifier.NotifyChange({dead.Info(), live.Info()});
  notifier.NotifyDelete("x.txt", {dead.Info(), live.Info()});
  ASSERT_TRUE(test::WaitUntil([&] { return live.Seen().size() == 2; }));
  // Well inside the 5 s connect time-out that the dead peer holds its own sender in.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  notifier.Stop();  // cancels the hanging connect at once
}

}  // namespace
}  // namespace dovrin
