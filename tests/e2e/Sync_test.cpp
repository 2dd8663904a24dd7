// The whole system between real copies on a test network: initial sync, changes, deletions,
// renames, bursts, late joiners, and who may delete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "net/Transfer.hpp"
#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/TestNet.hpp"
#include "support/TreeSnapshot.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using test::TProcess;
using test::TTempDir;
using test::TTestNet;

constexpr auto kConverge = 60s;

using test::Describe;
using test::Snapshot;
using test::TTree;

// N copies of the program, one per host of a test network, each in a folder of its own.
class TCluster {
 public:
  explicit TCluster(int AHosts) : FNet(AHosts + 1), FFolders(static_cast<size_t>(AHosts)) {}

  void Start(int AHost) {
    FPrograms.resize(FFolders.size());
    FPrograms[static_cast<size_t>(AHost)] = std::make_unique<TProcess>(FNet.CommandIn(
        AHost, {DOVRIN_BINARY, "--folder", Folder(AHost).Path(), "--name", Name(AHost)}));
    ASSERT_TRUE(Program(AHost).WaitForOutput("Ready")) << Program(AHost).Output();
  }
  void StartAll() {
    for (int host = 0; host < Hosts(); ++host) Start(host);
  }
  void Stop(int AHost) {
    Program(AHost).SendSignal(SIGINT);
    EXPECT_EQ(Program(AHost).WaitExit(), 0);
  }

  int Hosts() const { return static_cast<int>(FFolders.size()); }
  const TTempDir& Folder(int AHost) const { return FFolders[static_cast<size_t>(AHost)]; }
  TProcess& Program(int AHost) { return *FPrograms[static_cast<size_t>(AHost)]; }
  static std::string Name(int AHost) { return "host-" + std::to_string(AHost); }
  const TTestNet& Net() const { return FNet; }
  // A host of the network that runs no copy of the program.
  int Stranger() const { return Hosts(); }

  // True once every host's folder equals AExpected (content and last-write second).
  bool ConvergesTo(const TTree& AExpected, std::chrono::milliseconds ATimeout = kConverge) {
    return test::WaitUntil(
        [&] {
          for (int host = 0; host < Hosts(); ++host)
            if (Snapshot(Folder(host).Path()) != AExpected) return false;
          return true;
        },
        ATimeout);
  }
  std::string Report() {
    std::string text;
    for (int host = 0; host < Hosts(); ++host)
      text += "--- " + Name(host) + "\n" + Describe(Snapshot(Folder(host).Path())) +
              (FPrograms.size() > static_cast<size_t>(host) && FPrograms[static_cast<size_t>(host)]
                   ? Program(host).Output()
                   : "");
    return text;
  }

 private:
  TTestNet FNet;
  std::vector<TTempDir> FFolders;
  std::vector<std::unique_ptr<TProcess>> FPrograms;
};

// The files counted by every "✓ N received, M sent" line of a program's output.
int ReceivedInAll(const std::string& AOutput) {
  int total = 0;
  const std::string mark = "✓ ";
  for (size_t at = AOutput.find(mark); at != std::string::npos; at = AOutput.find(mark, at + 1)) {
    const size_t number = at + mark.size();
    const size_t end = AOutput.find(" received", number);
    if (end == std::string::npos || end == number) continue;
    const std::string digits = AOutput.substr(number, end - number);
    if (digits.find_first_not_of("0123456789") == std::string::npos) total += std::stoi(digits);
  }
  return total;
}

class SyncEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { DOVRIN_REQUIRE_TEST_NET(); }
};

TEST_F(SyncEndToEnd, ThreeHostsStayIdenticalThroughChangesDeletionsAndRenames) {
  TCluster cluster(3);
  const TTempDir& origin = cluster.Folder(0);
  origin.WriteFile("readme.txt", "hello");
  origin.WriteFile("empty.txt", "");
  origin.WriteFile("docs/2024/report.txt", "nested report");
  origin.WriteFile("media/big.bin", std::string(300000, 'x'));
  origin.WriteFile("grüße/ñandú.txt", "non-ASCII names");
  // Older than any edit below: an edit within a second of its file's time and of another size
  // would lose to a peer's copy, as the one-second tolerance has it.
  for (const char* path :
       {"readme.txt", "empty.txt", "docs/2024/report.txt", "media/big.bin", "grüße/ñandú.txt"})
    origin.SetModified(path, 1700000000);
  cluster.StartAll();

  // Initial sync: the two empty hosts pull the whole tree.
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();
  // A file is in place a moment before its line is printed; a host may have pulled part of
  // the tree from the other empty host once that one had it, so the counts are added up.
  for (int host : {1, 2}) {
    TProcess& program = cluster.Program(host);
    EXPECT_TRUE(program.WaitForOutput("● host-0 (198.18.1.1)")) << program.Output();
    EXPECT_TRUE(program.WaitForOutput("⇄ host-0...")) << program.Output();
    EXPECT_TRUE(program.WaitForOutput("  ↓ media/big.bin (293.0 KB)")) << program.Output();
    EXPECT_TRUE(program.WaitForOutput(
        [](const std::string& AOutput) { return ReceivedInAll(AOutput) >= 5; }))
        << program.Output();
  }

  // A change on one host reaches the others.
  cluster.Folder(1).WriteFile("docs/2024/report.txt", "edited on host 1");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(1).Path()))) << cluster.Report();
  EXPECT_EQ(origin.ReadFile("docs/2024/report.txt"), "edited on host 1");

  // A deletion reaches the others and is not passed on again by them.
  stdfs::remove(cluster.Folder(2) / "readme.txt");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(2).Path()))) << cluster.Report();
  EXPECT_FALSE(stdfs::exists(origin / "readme.txt"));
  for (int host : {0, 1}) {
    TProcess& program = cluster.Program(host);
    // The file goes a moment before its line is printed.
    EXPECT_TRUE(program.WaitForOutput("\n  ✕ readme.txt\r\n")) << program.Output();
    const std::string output = program.Output();
    EXPECT_EQ(output.find("] ✕ readme.txt"), std::string::npos) << "echoed: " << output;
  }

  // A rename ends with the same tree everywhere.
  stdfs::rename(origin / "empty.txt", origin / "renamed.txt");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();
  EXPECT_TRUE(stdfs::exists(cluster.Folder(2) / "renamed.txt"));
  EXPECT_FALSE(stdfs::exists(cluster.Folder(2) / "empty.txt"));
}

TEST_F(SyncEndToEnd, NothingIsLostToAQuietTime) {
  TCluster cluster(3);
  cluster.StartAll();
  ASSERT_TRUE(cluster.Program(0).WaitForOutput("● 2 online")) << cluster.Report();

  // Twenty files copied in over most of a second: most of them land inside the quiet time.
  for (int i = 0; i < 20; ++i) {
    cluster.Folder(0).WriteFile("burst/file" + std::to_string(i) + ".txt", std::to_string(i));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();

  // A second change one second after a first one on the same host.
  cluster.Folder(1).WriteFile("first.txt", "one");
  std::this_thread::sleep_for(1s);
  cluster.Folder(1).WriteFile("second.txt", "two");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(1).Path()))) << cluster.Report();
}

TEST_F(SyncEndToEnd, ALateJoinerCatchesUpAndANewerLocalCopyIsKept) {
  TCluster cluster(2);
  const int64_t base = 1700000000;
  cluster.Folder(0).WriteFile("shared.txt", "older copy");
  cluster.Folder(0).SetModified("shared.txt", base);
  cluster.Folder(0).WriteFile("only-on-0.txt", "zero");
  cluster.Folder(1).WriteFile("shared.txt", "newer copy!");
  cluster.Folder(1).SetModified("shared.txt", base + 100);
  cluster.Start(0);
  std::this_thread::sleep_for(2s);
  cluster.Start(1);

  TTree expected = Snapshot(cluster.Folder(0).Path());
  expected["shared.txt"] = {"newer copy!", base + 100};
  ASSERT_TRUE(cluster.ConvergesTo(expected)) << cluster.Report();
}

// The last-write time of a file to the nanosecond, as the file system holds it.
timespec ModifiedOf(const std::string& APath) {
  struct stat info {};
  EXPECT_EQ(::stat(APath.c_str(), &info), 0) << APath;
  return info.st_mtim;
}

void SetModifiedMs(const std::string& APath, int64_t AUnixMs) {
  const timespec written{static_cast<time_t>(AUnixMs / 1000),
                         static_cast<long>(AUnixMs % 1000 * 1000000)};
  const timespec times[2] = {written, written};
  ASSERT_EQ(::utimensat(AT_FDCWD, APath.c_str(), times, 0), 0) << APath;
}

// A rewrite of the same size within a second of the last version still reaches the peer, and
// the peer's copy takes the time to the millisecond.
TEST_F(SyncEndToEnd, ASameSizeRewriteHalfASecondLaterReachesThePeer) {
  TCluster cluster(2);
  const int64_t firstMs = 1700000000250;  // a time with a fraction of a second
  const std::string origin = cluster.Folder(0) / "note.txt";
  cluster.Folder(0).WriteFile("note.txt", "version 1");
  SetModifiedMs(origin, firstMs);
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  const timespec pulled = ModifiedOf(cluster.Folder(1) / "note.txt");
  EXPECT_EQ(pulled.tv_sec, 1700000000);
  EXPECT_EQ(pulled.tv_nsec, 250000000);

  // Half a second later, as a quick second save gives it; the time set at once with the write.
  cluster.Folder(0).WriteFile("note.txt", "version 2");
  SetModifiedMs(origin, firstMs + 500);
  ASSERT_TRUE(test::WaitUntil([&] { return cluster.Folder(1).ReadFile("note.txt") == "version 2"; },
                              kConverge))
      << cluster.Report();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return ModifiedOf(cluster.Folder(1) / "note.txt").tv_nsec == 750000000; }, 20s))
      << cluster.Report();
  EXPECT_EQ(ModifiedOf(cluster.Folder(1) / "note.txt").tv_sec, 1700000000);
  // The copy that holds the newer version never pulls the older one back.
  EXPECT_EQ(cluster.Program(0).Output().find("↓ note.txt"), std::string::npos) << cluster.Report();
}

// Slows what AHost sends to a few megabytes a second, so that a transfer can be caught midway.
void LimitSendRate(const TTestNet& ANet, int AHost) {
  const test::TRunResult result =
      ANet.Run(AHost, {"tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "40mbit",
                       "burst", "64kb", "latency", "50ms"});
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
}

// A copy killed while it serves a big file leaves that connection behind on its port; started
// again at once it must still listen there and serve its files.
TEST_F(SyncEndToEnd, ACopyKilledMidTransferServesAgainWhenRestartedAtOnce) {
  TCluster cluster(2);
  cluster.Folder(0).WriteFile("big.bin", std::string(32 << 20, 'b'));
  LimitSendRate(cluster.Net(), 0);
  cluster.StartAll();
  const std::string partial = cluster.Folder(1) / "big.bin.dovrintmp";
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::error_code error;
        return stdfs::file_size(partial, error) > (1u << 20) && !error;
      },
      kConverge))
      << cluster.Report();
  ASSERT_TRUE(cluster.Program(0).SendSignal(SIGKILL));
  ASSERT_TRUE(cluster.Program(0).WaitExit().has_value());
  cluster.Start(0);

  // A new file on the restarted copy: its notice makes the peer pull from it.
  cluster.Folder(0).WriteFile("after-restart.txt", "served by the new run");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  EXPECT_EQ(cluster.Program(0).Output().find("⚠ TCP port"), std::string::npos)
      << cluster.Program(0).Output();
}

TEST_F(SyncEndToEnd, ADeleteNoticeFromAStrangerChangesNothing) {
  TCluster cluster(1);
  cluster.Folder(0).WriteFile("precious.txt", "keep me");
  cluster.Start(0);
  cluster.Net().RunInHost(cluster.Stranger(), [&] {
    SendDeleteNotify(cluster.Net().Address(0), 7732, "precious.txt");
  });
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(stdfs::exists(cluster.Folder(0) / "precious.txt"));
  EXPECT_EQ(cluster.Program(0).Output().find("✕ precious.txt"), std::string::npos);
}

}  // namespace
}  // namespace dovrin
