// Failures that mend themselves between real copies: files the serving copy cannot read for a
// while, and a receiving copy whose disk is full.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Transfer.hpp"
#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/TestNet.hpp"
#include "support/TreeSnapshot.hpp"
#include "support/WaitFor.hpp"
#include "sync/Decision.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using test::Describe;
using test::Snapshot;
using test::TProcess;
using test::TTempDir;
using test::TTestNet;

// Retries pause 2, 4, 8, 16 ... s: this leaves room for several after a failure has gone.
constexpr auto kMended = 90s;
constexpr auto kFirstFailure = 60s;
const std::string kServer = "host-0";

std::vector<std::string> Dovrin(const std::string& AFolder, const std::string& AName) {
  return {DOVRIN_BINARY, "--folder", AFolder, "--name", AName};
}

// AArgs as a root that must keep to the permission bits: root reads a file of mode 000 otherwise.
std::vector<std::string> WithoutReadOverride(const std::vector<std::string>& AArgs) {
  std::vector<std::string> command{"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                                   "--inh-caps", "-dac_override,-dac_read_search"};
  command.insert(command.end(), AArgs.begin(), AArgs.end());
  return command;
}

// AArgs in a mount namespace of their own, with a tmpfs of ASize over AFolder: a small disk that
// only this program sees (the test looks in through /proc/<pid>/root). exec keeps the PID.
std::vector<std::string> OnSmallDisk(const std::string& AFolder, const std::string& ASize,
                                     const std::vector<std::string>& AArgs) {
  std::vector<std::string> command{
      "unshare",
      "-m",
      "sh",
      "-c",
      "mount -t tmpfs -o size=" + ASize + " tmpfs \"$0\" && exec \"$@\"",
      AFolder};
  command.insert(command.end(), AArgs.begin(), AArgs.end());
  return command;
}

struct TPullFailure {
  int Count = 0;
  std::string FirstPath;
  int RetrySeconds = 0;
};

// The number at the start of AText; -1 when there is none.
int LeadingNumber(std::string_view AText) {
  int number = -1;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), number);
  return error == std::errc() && end != AText.data() ? number : -1;
}

constexpr std::string_view kRetryMark = "; trying again in ";

// One "⚠ N files could not be pulled from APeer (first: PATH, REASON); trying again in Ns".
std::optional<TPullFailure> ParsePullFailure(std::string_view ALine, const std::string& APeer) {
  const std::string_view warning = "⚠ ";
  const std::string middle = " files could not be pulled from " + APeer + " (first: ";
  const size_t mark = ALine.find(warning);
  const size_t at = ALine.find(middle);
  const size_t tail = ALine.rfind(kRetryMark);
  if (mark == std::string_view::npos || at == std::string_view::npos ||
      tail == std::string_view::npos || tail <= at || ALine[tail - 1] != ')')
    return std::nullopt;
  // "PATH, REASON": the reason holds no comma, the path may.
  const std::string_view first = ALine.substr(at + middle.size(), tail - 1 - at - middle.size());
  const size_t comma = first.rfind(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  return TPullFailure{LeadingNumber(ALine.substr(mark + warning.size())),
                      std::string(first.substr(0, comma)),
                      LeadingNumber(ALine.substr(tail + kRetryMark.size()))};
}

std::vector<std::string_view> LinesOf(std::string_view AOutput) {
  std::vector<std::string_view> lines;
  for (size_t begin = 0; begin < AOutput.size();) {
    const size_t end = std::min(AOutput.find('\n', begin), AOutput.size());
    lines.push_back(AOutput.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::vector<TPullFailure> PullFailures(const std::string& AOutput, const std::string& APeer) {
  std::vector<TPullFailure> failures;
  for (const std::string_view line : LinesOf(AOutput))
    if (const std::optional<TPullFailure> failure = ParsePullFailure(line, APeer))
      failures.push_back(*failure);
  return failures;
}

// Lines that say a sync with APeer ended short of complete and will be tried again: files not
// pulled, a local error ("sync stopped") or no list.
size_t TroubleLines(const std::string& AOutput, const std::string& APeer) {
  size_t count = 0;
  for (const std::string_view line : LinesOf(AOutput))
    if (line.find(kRetryMark) != std::string_view::npos &&
        (ParsePullFailure(line, APeer) ||
         line.find("⚠ " + APeer + " - ") != std::string_view::npos))
      ++count;
  return count;
}

// True when a sync with APeer began after the last line that announced a retry, and ended with
// a success line ("✓ N received ..." or "✓ Up to date").
bool CompleteSyncAfterLastTrouble(const std::string& AOutput, const std::string& APeer) {
  const size_t trouble = AOutput.rfind(kRetryMark);
  const size_t began =
      AOutput.find("⇄ " + APeer + "...", trouble == std::string::npos ? 0 : trouble);
  return began != std::string::npos && AOutput.find("] ✓ ", began) != std::string::npos;
}

// Partial downloads anywhere below ARoot.
std::vector<std::string> PartialDownloads(const std::string& ARoot) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(ARoot, error);
       it != stdfs::recursive_directory_iterator(); it.increment(error))
    if (it->path().filename().string().ends_with(kDownloadTempSuffix))
      found.push_back(it->path().string());
  return found;
}

uint64_t FreeBytes(const std::string& APath) {
  struct statvfs info {};
  EXPECT_EQ(::statvfs(APath.c_str(), &info), 0) << APath;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

void SetMode(const std::string& APath, mode_t AMode) {
  ASSERT_EQ(::chmod(APath.c_str(), AMode), 0) << APath;
}

bool StillRuns(TProcess& AProgram) { return !AProgram.WaitExit(0ms).has_value(); }

std::string Report(TProcess& AServer, TProcess& AReceiver, const std::string& AServed,
                   const std::string& AReceived) {
  return "--- served\n" + Describe(Snapshot(AServed)) + AServer.Output() + "--- received\n" +
         Describe(Snapshot(AReceived)) + AReceiver.Output();
}

class RecoveryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { DOVRIN_REQUIRE_TEST_NET(); }
};

// Host 0 serves files it cannot read (mode 000, and a folder closed after it was listed); host 1
// says so, keeps trying on its own and has them all once they are readable, with no restart.
// Small files travel in batches, big ones one to a connection: both ways are covered.
TEST_F(RecoveryEndToEnd, FilesTheServerCannotReadArriveOnceItCan) {
  TTestNet net(2);
  TTempDir served;
  TTempDir received;
  TTempDir staging;  // where a file is locked before it is moved into the served folder
  const std::vector<std::string> lockedFiles = {"locked.txt", "deep/locked.bin", "big-locked.bin"};
  served.WriteFile("open.txt", "readable all along");
  served.WriteFile("locked.txt", "not readable at first");
  served.WriteFile("deep/locked.bin", std::string(5000, 'd'));
  served.WriteFile("big-locked.bin", std::string(BigFileThreshold + 1, 'b'));
  served.WriteFile("closed/inner.txt", "in a folder closed after the start");
  for (const char* path :
       {"open.txt", "locked.txt", "deep/locked.bin", "big-locked.bin", "closed/inner.txt"})
    served.SetModified(path, 1700000000);
  // Locked before the start: listed all the same, since listing a file needs no read of it.
  for (const std::string& path : lockedFiles) SetMode(served / path, 0);

  TProcess server(net.CommandIn(0, WithoutReadOverride(Dovrin(served.Path(), kServer))));
  ASSERT_TRUE(server.WaitForOutput("Ready")) << server.Output();
  // Closed once listed: a folder closed at the start would not be listed at all.
  SetMode(served / "closed", 0);
  TProcess receiver(net.CommandIn(1, Dovrin(received.Path(), "host-1")));
  const auto report = [&] { return Report(server, receiver, served.Path(), received.Path()); };

  struct TRound {
    std::vector<std::string> Files;  // mode 000 until the round mends them
    std::vector<std::string> Folders;
    std::vector<std::string> Unreadable;  // what the receiver cannot pull meanwhile
  };
  std::vector<std::string> unreadableAtFirst = lockedFiles;
  unreadableAtFirst.push_back("closed/inner.txt");
  const TRound rounds[] = {
      {lockedFiles, {"closed"}, unreadableAtFirst},
      // Made while both run: the server lists it and tells the receiver, which cannot have it.
      {{"later-locked.txt"}, {}, {"later-locked.txt"}},
  };
  for (size_t round = 0; round < std::size(rounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TRound& what = rounds[round];
    if (round == 1) {
      staging.WriteFile("later-locked.txt", "locked while both run");
      SetMode(staging / "later-locked.txt", 0);
      stdfs::rename(staging / "later-locked.txt", served / "later-locked.txt");
    }
    const size_t failuresBefore = PullFailures(receiver.Output(), kServer).size();
    // Two failures in a row: the receiver tries again by itself, with a longer pause.
    ASSERT_TRUE(receiver.WaitForOutput(
        [&](const std::string& AOutput) {
          return PullFailures(AOutput, kServer).size() >= failuresBefore + 2;
        },
        kFirstFailure))
        << report();
    EXPECT_TRUE(PartialDownloads(received.Path()).empty()) << report();
    const std::vector<TPullFailure> failures = PullFailures(receiver.Output(), kServer);
    const TPullFailure& first = failures[failuresBefore];
    EXPECT_EQ(first.Count, static_cast<int>(what.Unreadable.size())) << report();
    EXPECT_NE(std::find(what.Unreadable.begin(), what.Unreadable.end(), first.FirstPath),
              what.Unreadable.end())
        << first.FirstPath;
    EXPECT_LT(first.RetrySeconds, failures[failuresBefore + 1].RetrySeconds) << report();
    EXPECT_TRUE(StillRuns(server)) << report();
    EXPECT_EQ(received.ReadFile("open.txt"), "readable all along") << report();

    for (const std::string& path : what.Files) SetMode(served / path, 0644);
    for (const std::string& path : what.Folders) SetMode(served / path, 0755);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Snapshot(received.Path()) == Snapshot(served.Path()); }, kMended))
        << report();
    EXPECT_TRUE(receiver.WaitForOutput(
        [](const std::string& AOutput) { return CompleteSyncAfterLastTrouble(AOutput, kServer); },
        20s))
        << report();
    EXPECT_TRUE(PartialDownloads(received.Path()).empty()) << report();
  }

  ASSERT_TRUE(server.SendSignal(SIGINT));
  EXPECT_EQ(server.WaitExit(), 0) << server.Output();
  ASSERT_TRUE(receiver.SendSignal(SIGINT));
  EXPECT_EQ(receiver.WaitExit(), 0) << receiver.Output();
}

// Host 1's folder is a 2 MiB disk of its own; host 0 makes a file bigger than that. Host 1 says
// so, leaves no partial file and no space taken, runs on, and once the big file is gone or small
// again, what host 0 makes next arrives.
TEST_F(RecoveryEndToEnd, AFullDiskIsReportedAndSyncGoesOnOnceThereIsRoom) {
  TTestNet net(2);
  TTempDir served;
  TTempDir mountPoint;
  TTempDir staging;
  served.WriteFile("hello.txt", "before the disk was full");
  TProcess server(net.CommandIn(0, Dovrin(served.Path(), kServer)));
  ASSERT_TRUE(server.WaitForOutput("Ready")) << server.Output();
  TProcess receiver(
      net.CommandIn(1, OnSmallDisk(mountPoint.Path(), "2m", Dovrin(mountPoint.Path(), "host-1"))));
  ASSERT_TRUE(receiver.WaitForOutput("Ready")) << receiver.Output();
  const std::string received =
      "/proc/" + std::to_string(receiver.Pid()) + "/root" + mountPoint.Path();
  const auto report = [&] { return Report(server, receiver, served.Path(), received); };
  ASSERT_TRUE(
      test::WaitUntil([&] { return Snapshot(received) == Snapshot(served.Path()); }, kMended))
      << report();
  ASSERT_TRUE(stdfs::is_empty(mountPoint.Path())) << "the small disk is not private";
  const uint64_t freeBefore = FreeBytes(received);
  constexpr uint64_t kSlackBytes = 64 * 1024;  // the small files that arrive meanwhile

  // Room again: true, the big file goes; false, it is written again, small.
  const bool removeBig[] = {true, false, true};
  for (size_t round = 0; round < std::size(removeBig); ++round) {
    const std::string tag = std::to_string(round);
    SCOPED_TRACE("round " + tag);
    const size_t troublesBefore = TroubleLines(receiver.Output(), kServer);
    const std::string big = "big" + tag + ".bin";
    // More than the receiver's disk holds, moved in whole so that it is never listed half-written.
    staging.WriteFile(big, std::string(3 << 20, 'f'));
    stdfs::rename(staging / big, served / big);
    // Two failures in a row: a retry on a full disk ends as cleanly as the first try.
    ASSERT_TRUE(receiver.WaitForOutput(
        [&](const std::string& AOutput) {
          return TroubleLines(AOutput, kServer) >= troublesBefore + 2;
        },
        kFirstFailure))
        << report();
    EXPECT_TRUE(PartialDownloads(received).empty()) << report();
    EXPECT_GE(FreeBytes(received) + kSlackBytes, freeBefore) << "space still taken\n" << report();
    EXPECT_TRUE(StillRuns(receiver)) << report();

    if (removeBig[round])
      stdfs::remove(served / big);
    else
      served.WriteFile(big, "small again");
    served.WriteFile("after" + tag + ".txt", "made once there was room again");
    ASSERT_TRUE(
        test::WaitUntil([&] { return Snapshot(received) == Snapshot(served.Path()); }, kMended))
        << report();
    EXPECT_TRUE(PartialDownloads(received).empty()) << report();
  }
  EXPECT_TRUE(StillRuns(receiver)) << report();
  ASSERT_TRUE(receiver.SendSignal(SIGINT));
  EXPECT_EQ(receiver.WaitExit(), 0) << receiver.Output();
  ASSERT_TRUE(server.SendSignal(SIGINT));
  EXPECT_EQ(server.WaitExit(), 0) << server.Output();
}

}  // namespace
}  // namespace dovrin
