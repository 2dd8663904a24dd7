// Where the TIME_WAIT state of answered requests lands, read from the system's socket table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/TransferTestHelpers.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace test;

constexpr int kTimeWait = 6;  // the state's number in /proc/net/tcp

struct TTimeWaitCount {
  int OnServerSide = 0;  // local port is the server's
  int OnClientSide = 0;  // remote port is the server's
};

// IPv4 TCP sockets of this network namespace in TIME_WAIT that belong to APort's connections.
TTimeWaitCount CountTimeWait(uint16_t APort) {
  TTimeWaitCount count;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (std::stoi(state, nullptr, 16) != kTimeWait) continue;
    const auto portOf = [](const std::string& AAddress) {
      return std::stoi(AAddress.substr(AAddress.find(':') + 1), nullptr, 16);
    };
    if (portOf(local) == APort) ++count.OnServerSide;
    if (portOf(remote) == APort) ++count.OnClientSide;
  }
  return count;
}

// The server closes first once it has answered, so a puller of many files does not run out of
// ephemeral ports: each connection's TIME_WAIT stays on the server's one port.
TEST(TransferServerClosing, AnsweredRequestsLeaveTheirTimeWaitWithTheServer) {
  TTempDir served, local;
  served.WriteFile("a.txt", "a");
  TPublishedFileList list;
  list.Publish(MakeSnapshot(1, {{"a.txt", 1, 45000.0, ""}}));
  TTcpServerThread server(0, served.Path(), list, {});
  ASSERT_TRUE(server.Listening());
  constexpr int kRequests = 8;
  for (int i = 0; i < kRequests / 2; ++i) {
    TFileEntries fetched;
    ASSERT_TRUE(FetchFileList(kLoopback, server.Port(), fetched));
    ASSERT_TRUE(Download(server.Port(), "a.txt", local / "a.txt").Result);
  }
  ASSERT_TRUE(WaitUntil([&] { return CountTimeWait(server.Port()).OnServerSide >= kRequests; }))
      << CountTimeWait(server.Port()).OnServerSide;
  EXPECT_EQ(CountTimeWait(server.Port()).OnClientSide, 0);
}

}  // namespace
}  // namespace dovrin
