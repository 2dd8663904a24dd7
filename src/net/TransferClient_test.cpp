// Client calls of the transfer protocol against stand-in peers: cut, stalled and refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "net/TransferTestHelpers.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using namespace test;
namespace fs = std::filesystem;

// Whatever ends a download early, its partial file goes at once (a full disk must not stay
// full) and the target keeps its old content.
TEST(TransferClient, AFailedDownloadLeavesNoPartialFileAndTheTargetUntouched) {
  const std::string content = RandomBytes(4 * TransferChunkSize, 3);
  struct Case {
    const char* What;
    size_t BytesSent;      // of the content, after the size; then the peer closes
    bool TargetIsAFolder;  // so the finished file cannot take the target's place
  };
  const Case cases[] = {
      {"closed right after the size", 0, false},
      {"closed after one byte", 1, false},
      {"closed after half of the content", content.size() / 2, false},
      {"closed one byte short", content.size() - 1, false},
      {"whole content, target cannot be replaced", content.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeTransferPeer cutting([&](TConnection& AConnection) {
      if (ReadFileRequest(AConnection))
        SendText(AConnection,
                 Le64(static_cast<int64_t>(content.size())) + content.substr(0, c.BytesSent));
    });
    TTempDir local;
    if (c.TargetIsAFolder)
      local.WriteFile("t.bin/inside.txt", "old");
    else
      local.WriteFile("t.bin", "old");
    EXPECT_FALSE(Download(cutting.Port(), "t.bin", local / "t.bin").Result);
    EXPECT_EQ(local.ReadFile(c.TargetIsAFolder ? "t.bin/inside.txt" : "t.bin"), "old");
    EXPECT_FALSE(fs::exists(local / "t.bin.dovrintmp"));
  }
}

TEST(TransferClient, CancelAbortsABlockedDownloadAndLaterConnects) {
  std::atomic<bool> stop{false};
  // Announces 1 MiB and trickles it, so the client's receive time-out never ends the download.
  TFakeTransferPeer trickling([&](TConnection& AConnection) {
    if (!ReadFileRequest(AConnection)) return;
    SendText(AConnection, Le64(1 << 20));
    for (int i = 0; i < 3000 && !stop; ++i) {
      if (!SendAll(AConnection, "x", 1)) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  TTempDir local;
  TCancelToken token;
  auto download = std::async(std::launch::async, [&] {
    return DownloadFile(kLoopback, trickling.Port(), "t.bin", local / "t.bin", nullptr, &token);
  });
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(local / "t.bin.dovrintmp"); }));
  token.Cancel();
  const bool finished = download.wait_for(20s) == std::future_status::ready;
  stop = true;
  ASSERT_TRUE(finished);
  EXPECT_FALSE(download.get());
  EXPECT_FALSE(fs::exists(local / "t.bin"));
  EXPECT_FALSE(fs::exists(local / "t.bin.dovrintmp"));  // removed, not left with what arrived
  EXPECT_TRUE(token.Cancelled());
  EXPECT_EQ(ConnectToPeer(kLoopback, trickling.Port(), &token), nullptr);
  EXPECT_NE(ConnectToPeer(kLoopback, trickling.Port()), nullptr);
}

TEST(TransferClient, RefusedConnectionFailsEveryCallAtOnce) {
  uint16_t closedPort = 0;
  {
    platform::TTcpListener probe;
    ASSERT_TRUE(probe.Open(0));
    closedPort = probe.Port();
  }
  TTempDir local;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectToPeer(kLoopback, closedPort), nullptr);
  TFileEntries list = {{"stale", 1, 1.0, ""}};
  EXPECT_FALSE(FetchFileList(kLoopback, closedPort, list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(Download(closedPort, "a.txt", local / "a.txt").Result);
  SendDeleteNotify(kLoopback, closedPort, "a.txt");
  SendChangesNotify(kLoopback, closedPort);
  EXPECT_FALSE(fs::exists(local / "a.txt.dovrintmp"));
  // A refusal is taken as it arrives rather than waited out to the connect time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kClientTimeoutMs));
}

}  // namespace
}  // namespace dovrin
