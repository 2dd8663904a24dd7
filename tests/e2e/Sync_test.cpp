// The whole system between real copies on a test network: initial sync, changes, deletions,
// renames, bursts, late joiners, and who may delete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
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
    EXPECT_TRUE(program.WaitForOutput([](const std::string& AOutput) {
      return ReceivedInAll(AOutput) >= 5;
    })) << program.Output();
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
  // Taken before any copy runs: a snapshot taken later may catch a pull's partial file.
  TTree expected = Snapshot(cluster.Folder(0).Path());
  expected["shared.txt"] = {"newer copy!", base + 100};
  cluster.Start(0);
  std::this_thread::sleep_for(2s);
  cluster.Start(1);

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

TEST_F(SyncEndToEnd, AFolderRenamedOnOneHostIsRenamedEverywhere) {
  TCluster cluster(3);
  const TTempDir& origin = cluster.Folder(0);
  origin.WriteFile("proj/a.txt", "a");
  origin.WriteFile("proj/sub/b.txt", "b");
  origin.WriteFile("other.txt", "o");
  for (const char* path : {"proj/a.txt", "proj/sub/b.txt", "other.txt"})
    origin.SetModified(path, 1700000000);
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();

  stdfs::rename(origin / "proj", origin / "proj-renamed");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();
  // A later change on a peer makes the origin sync with it: the old folder stays gone.
  cluster.Folder(1).WriteFile("later.txt", "later");
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(1).Path()))) << cluster.Report();
  for (int host = 0; host < cluster.Hosts(); ++host)
    EXPECT_FALSE(stdfs::exists(cluster.Folder(host) / "proj")) << cluster.Report();
}

TEST_F(SyncEndToEnd, ATreeRemovedAtOnceGoesWithItsFoldersButNotWhatStillHoldsAFile) {
  TCluster cluster(2);
  const TTempDir& origin = cluster.Folder(0);
  for (const char* path : {"tree/a/b/c.txt", "tree/a/d.txt", "tree/e/f.txt", "keep.txt"}) {
    origin.WriteFile(path, path);
    origin.SetModified(path, 1700000000);
  }
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();
  // Never listed: a partial download's name. Its folder is not empty, so it stays.
  cluster.Folder(1).WriteFile("tree/e/unlisted.dovrintmp", "x");

  stdfs::remove_all(origin / "tree");
  TTree expected = Snapshot(origin.Path());
  expected["tree/e/unlisted.dovrintmp"] = {"x", 0};
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        TTree there = Snapshot(cluster.Folder(1).Path());
        if (there.count("tree/e/unlisted.dovrintmp")) there["tree/e/unlisted.dovrintmp"] = {"x", 0};
        return there == expected;
      },
      kConverge))
      << cluster.Report();
  ASSERT_TRUE(test::WaitUntil([&] { return !stdfs::exists(cluster.Folder(1) / "tree/a"); }, 10s))
      << cluster.Report();
  EXPECT_TRUE(stdfs::exists(cluster.Folder(1) / "tree/e/unlisted.dovrintmp"));
}

TEST_F(SyncEndToEnd, APeersDeletionInASubFolderIsNotEchoed) {
  TCluster cluster(2);
  cluster.Folder(0).WriteFile("sub/inner.txt", "x");
  cluster.Folder(0).SetModified("sub/inner.txt", 1700000000);
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  for (int round = 0; round < 3; ++round) {
    const std::string path = "sub/inner" + std::to_string(round) + ".txt";
    cluster.Folder(0).WriteFile(path, "x");
    ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
    stdfs::remove(cluster.Folder(0) / path);
    ASSERT_TRUE(cluster.Program(1).WaitForOutput("  ✕ " + path)) << cluster.Report();
  }
  std::this_thread::sleep_for(3s);  // past any batching of the peer's watcher
  const std::string output = cluster.Program(1).Output();
  EXPECT_EQ(output.find("] ✕ sub/"), std::string::npos) << "echoed: " << output;
}

TEST_F(SyncEndToEnd, DeletingAndWritingAgainAtOnceKeepsEveryNewFile) {
  TCluster cluster(2);
  cluster.StartAll();
  ASSERT_TRUE(cluster.Program(0).WaitForOutput("● 1 online")) << cluster.Report();
  for (int i = 0; i < 15; ++i) {
    const std::string path = "again" + std::to_string(i) + ".txt";
    cluster.Folder(0).WriteFile(path, "first");
    std::this_thread::sleep_for(100ms);
    stdfs::remove(cluster.Folder(0) / path);
    cluster.Folder(0).WriteFile(path, "second " + std::to_string(i));
  }
  std::this_thread::sleep_for(3s);  // past the quiet times and any late report
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  for (int i = 0; i < 15; ++i)
    for (int host : {0, 1})
      EXPECT_EQ(cluster.Folder(host).ReadFile("again" + std::to_string(i) + ".txt"),
                "second " + std::to_string(i))
          << host << cluster.Report();
}

TEST_F(SyncEndToEnd, DeletionsMadeWhileAPeerWasAwayDoNotComeBack) {
  TCluster cluster(2);
  const TTempDir& origin = cluster.Folder(0);
  for (const char* path : {"gone.txt", "kept.txt", "old/x.txt", "old/y/z.txt"}) {
    origin.WriteFile(path, path);
    origin.SetModified(path, 1700000000);
  }
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path()))) << cluster.Report();
  for (int round = 0; round < 2; ++round) {
    cluster.Stop(1);
    if (round == 0) {
      stdfs::remove(origin / "gone.txt");
      stdfs::rename(origin / "old", origin / "new");
    } else {
      stdfs::remove(origin / "kept.txt");
    }
    std::this_thread::sleep_for(1s);  // the deletions are seen before the peer returns
    cluster.Start(1);
    ASSERT_TRUE(cluster.ConvergesTo(Snapshot(origin.Path())))
        << "round " << round << cluster.Report();
  }
  EXPECT_FALSE(stdfs::exists(cluster.Folder(1) / "gone.txt"));
  EXPECT_FALSE(stdfs::exists(origin / "old"));
}

TEST_F(SyncEndToEnd, AFolderNamedAfterTheProgramBelowTheTopIsSynced) {
  TCluster cluster(2);
  cluster.Folder(0).WriteFile("projects/Dovrin/plan.txt", "plan");
  cluster.Folder(0).WriteFile("projects/dovrin", "a file of that name below the top");
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  EXPECT_EQ(cluster.Folder(1).ReadFile("projects/Dovrin/plan.txt"), "plan");
}

TEST_F(SyncEndToEnd, IgnoreRulesHoldOnEveryCopyAndApplyAsSoonAsTheyChange) {
  TCluster cluster(2);
  const TTempDir& origin = cluster.Folder(0);
  origin.WriteFile(".dovrinignore", "# build output\n*.o\nbuild/\n");
  origin.WriteFile("main.c", "int main;");
  origin.WriteFile("main.o", "object");
  origin.WriteFile("build/out.bin", "binary");
  cluster.Folder(1).WriteFile("local.o", "mine");  // ignored there too once the rules arrive
  cluster.StartAll();
  ASSERT_TRUE(test::WaitUntil([&] {
    return cluster.Folder(1).ReadFile("main.c") == "int main;" &&
           cluster.Folder(1).ReadFile(".dovrinignore") == origin.ReadFile(".dovrinignore");
  }, kConverge)) << cluster.Report();
  EXPECT_FALSE(stdfs::exists(cluster.Folder(1) / "main.o"));
  EXPECT_FALSE(stdfs::exists(cluster.Folder(1) / "build"));

  // A change to an ignored file is not passed on; a peer's delete notice for one changes nothing.
  origin.WriteFile("main.o", "object 2");
  cluster.Net().RunInHost(0, [&] { SendDeleteNotify(cluster.Net().Address(1), 7732, "local.o"); });
  // A rule added while running takes effect at once: new.tmp stays where it is.
  origin.WriteFile(".dovrinignore", "*.o\nbuild/\n*.tmp\n");
  std::this_thread::sleep_for(1s);
  origin.WriteFile("new.tmp", "scratch");
  origin.WriteFile("after.txt", "synced");
  ASSERT_TRUE(test::WaitUntil([&] { return stdfs::exists(cluster.Folder(1) / "after.txt"); },
                              kConverge))
      << cluster.Report();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(stdfs::exists(cluster.Folder(1) / "new.tmp")) << cluster.Report();
  EXPECT_FALSE(stdfs::exists(cluster.Folder(1) / "main.o"));
  EXPECT_EQ(cluster.Folder(1).ReadFile("local.o"), "mine");
  EXPECT_EQ(cluster.Program(0).Output().find("△ main.o"), std::string::npos)
      << cluster.Program(0).Output();
}

// More files than a machine has ephemeral ports: a sync that used a connection per file and kept
// each in TIME_WAIT stopped near 28,000 files for good.
TEST_F(SyncEndToEnd, AFolderOfFortyThousandFilesSyncsCompletely) {
  constexpr int kFiles = 40000;
  TCluster cluster(2);
  const std::string line(63, 'x');
  for (int i = 0; i < kFiles; ++i)
    cluster.Folder(0).WriteFile("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
                                line + "\n");
  cluster.StartAll();
  const auto countFiles = [&](int AHost) {
    size_t count = 0;
    for (const auto& item : stdfs::recursive_directory_iterator(cluster.Folder(AHost).Path()))
      count += item.is_regular_file() ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(test::WaitUntil([&] { return countFiles(1) >= kFiles; }, 240s))
      << countFiles(1) << " files arrived";
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << countFiles(1);
  EXPECT_TRUE(cluster.Program(1).WaitForOutput(
      [](const std::string& AOutput) { return ReceivedInAll(AOutput) >= kFiles; }));
}

// A seeded random workload on three hosts: files made, grown and deleted, folders renamed and
// deleted, each on a host picked at random; after every step all copies hold what it left.
TEST_F(SyncEndToEnd, ASeededRandomWorkloadOfFolderRenamesAndDeletionsEndsEqualEverywhere) {
  TCluster cluster(3);
  for (int folder = 0; folder < 3; ++folder)
    for (int file = 0; file < 3; ++file) {
      const std::string path = "f" + std::to_string(folder) + "/n" + std::to_string(file) + ".txt";
      cluster.Folder(0).WriteFile(path, path);
      cluster.Folder(0).SetModified(path, 1700000000);
    }
  cluster.StartAll();
  ASSERT_TRUE(cluster.ConvergesTo(Snapshot(cluster.Folder(0).Path()))) << cluster.Report();
  std::mt19937 random(20261216);
  int made = 0;
  const auto pick = [&](size_t ACount) { return static_cast<size_t>(random() % ACount); };
  for (int step = 0; step < 14; ++step) {
    const TTempDir& host =
        cluster.Folder(static_cast<int>(pick(static_cast<size_t>(cluster.Hosts()))));
    std::vector<std::string> folders;
    std::vector<std::string> files;
    for (const auto& item : stdfs::recursive_directory_iterator(host.Path())) {
      const std::string relative = stdfs::relative(item.path(), host.Path()).generic_string();
      (item.is_directory() ? folders : files).push_back(relative);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    std::string what;
    switch (pick(5)) {
      case 0:  // a new file in a folder, new or not
        what = (folders.empty() ? "g" + std::to_string(step) : folders[pick(folders.size())]) +
               "/m" + std::to_string(++made) + ".txt";
        host.WriteFile(what, "made in step " + std::to_string(step));
        break;
      case 1:  // a file grows
        if (files.empty()) continue;
        what = files[pick(files.size())];
        host.WriteFile(what, host.ReadFile(what) + " and step " + std::to_string(step));
        break;
      case 2:  // a file goes
        if (files.empty()) continue;
        what = files[pick(files.size())];
        stdfs::remove(host / what);
        break;
      case 3:  // a folder is renamed
        if (folders.empty()) continue;
        what = folders[pick(folders.size())];
        stdfs::rename(host / what, host / (what + "-r" + std::to_string(step)));
        break;
      default:  // a folder goes, with all it holds
        if (folders.empty()) continue;
        what = folders[pick(folders.size())];
        stdfs::remove_all(host / what);
        break;
    }
    const TTree expected = Snapshot(host.Path());
    ASSERT_TRUE(cluster.ConvergesTo(expected)) << "step " << step << ": " << what << "\n"
                                               << cluster.Report();
  }
}

}  // namespace
}  // namespace dovrin
