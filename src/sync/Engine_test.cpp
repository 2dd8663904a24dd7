// The sync engine against a real transfer server on 127.0.0.1, both on temporary folders.
#include "sync/Engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "fs/Scanner.hpp"
#include "fs/Watcher.hpp"
#include "net/Transfer.hpp"
#include "support/LetterCase.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
using test::TTempDir;

constexpr int64_t kPeerTime = 1700000000;  // seconds since 1970
constexpr TEngineTimings kFastTimings{10ms, 3, 4};

uint16_t NextPort() {
  // A random start, so that test binaries running side by side rarely pick the same ports.
  static std::atomic<uint16_t> port{
      static_cast<uint16_t>(21000 + (std::random_device{}() % 2000) * 4)};
  return port++;
}

int64_t ModifiedSeconds(const std::string& APath) {
  std::error_code error;
  // From UTF-8 explicitly: narrow path text is the ANSI code page on Windows.
  const std::filesystem::path path(std::u8string(APath.begin(), APath.end()));
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return -1;
  const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since1970).count();
}

// A peer: a folder with its own list, served by a real transfer server.
class TPeer {
 public:
  TPeer() : FPort(NextPort()) {}
  ~TPeer() { FServer.reset(); }

  void Write(const std::string& ARelPath, const std::string& AContent, int64_t ATime = kPeerTime) {
    FDir.WriteFile(ARelPath, AContent);
    FDir.SetModified(ARelPath, ATime);
  }
  // AOldCopy: the peer knows only commands 1..4, as a copy built before 5 and 6 existed.
  void Start(bool AOldCopy = false) {
    Rescan();
    TTransferServerOptions options;
    options.AnswerLaterCommands = !AOldCopy;
    FServer =
        std::make_unique<TTcpServerThread>(FPort, FDir.Path(), FList, TTransferHandlers{}, options);
    ASSERT_TRUE(test::WaitUntil([&] { return FServer->Listening(); }));
  }
  void Rescan() {
    ScanFolder(FDir.Path(), FEntries);
    Publish();
  }
  // Changes what the peer advertises for a path (its files stay as they are).
  void Advertise(const std::string& ARelPath, const std::function<void(TFileEntry&)>& AEdit) {
    for (TFileEntry& entry : FEntries)
      if (entry.RelPath == ARelPath) AEdit(entry);
    Publish();
  }
  void AdvertiseExtra(const TFileEntry& AEntry) {
    FEntries.push_back(AEntry);
    Publish();
  }

  const TTempDir& Dir() const { return FDir; }
  uint16_t Port() const { return FPort; }

 private:
  TTempDir FDir;
  uint16_t FPort;
  // As the list's owner publishes: each entry with the generation it last changed in, so that
  // the server answers "what changed since" with just that.
  void Publish() {
    auto snapshot = std::make_shared<TFileListSnapshot>();
    snapshot->RunId = 7;
    snapshot->Generation = ++FGeneration;
    snapshot->Entries = FEntries;
    std::map<RawUtf8, std::pair<TFileEntry, uint64_t>> seen;
    for (const TFileEntry& entry : FEntries) {
      const auto before = FSeen.find(entry.RelPath);
      const bool same = before != FSeen.end() && before->second.first.Size == entry.Size &&
                        before->second.first.ModifiedUtc == entry.ModifiedUtc;
      const uint64_t generation = same ? before->second.second : FGeneration;
      snapshot->EntryGenerations.push_back(generation);
      seen[entry.RelPath] = {entry, generation};
    }
    FSeen = std::move(seen);
    FList.Publish(std::move(snapshot));
  }

  TFileEntries FEntries;  // the test thread's own; the server reads the published copy
  std::map<RawUtf8, std::pair<TFileEntry, uint64_t>> FSeen;  // path → entry, its generation
  uint64_t FGeneration = 0;
  TPublishedFileList FList;
  std::unique_ptr<TTcpServerThread> FServer;
};

// Stands in for the list's owner: takes the engine's pulled files and publishes the result.
class TListOwner {
 public:
  TEngineHandlers Handlers() {
    return {[this](const std::vector<TFileEntry>& APulled) {
              std::lock_guard guard(FLock);
              for (const TFileEntry& remote : APulled) {
                if (TFileEntry* entry = FindEntry(FEntries, remote.RelPath)) {
                  entry->Size = remote.Size;
                  entry->ModifiedUtc = remote.ModifiedUtc;
                  entry->Sha256 = remote.Sha256;
                } else {
                  FEntries.push_back(remote);
                }
              }
              PublishLocked();
            },
            [](std::string_view ARelPath) { return ARelPath.starts_with("ignored/"); }};
  }
  void Scan(const std::string& AFolder) {
    std::lock_guard guard(FLock);
    ScanFolder(AFolder, FEntries);
    PublishLocked();
  }
  void Remove(const RawUtf8& ARelPath) {
    std::lock_guard guard(FLock);
    DeleteEntry(FEntries, ARelPath);
    PublishLocked();
  }
  TFileEntries Entries() {
    std::lock_guard guard(FLock);
    return FEntries;
  }
  const TPublishedFileList& List() const { return FList; }

 private:
  void PublishLocked() { FList.Publish(MakeSnapshot(1, FEntries)); }

  std::mutex FLock;
  TFileEntries FEntries;
  TPublishedFileList FList;
};

// Records what the engine reports.
class TRecordingReport final : public TReportSink {
 public:
  void PullsPlanned(int32_t AFiles, int64_t) override { Add("planned " + std::to_string(AFiles)); }
  void PullsFinished() override { Add("finished"); }
  void FilesReceived(std::span<const TFileEntry> AFiles) override {
    for (const TFileEntry& file : AFiles) Add("received " + file.RelPath);
  }
  void Progress(const RawUtf8&, int64_t, int64_t) override {}
  void ProgressEnd() override {}
  void RemoteDeleted(const RawUtf8& ARelPath) override { Add("deleted " + ARelPath); }
  void WatchLimit(size_t) override {}
  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }

 private:
  void Add(std::string ALine) {
    std::lock_guard guard(FLock);
    FLines.push_back(std::move(ALine));
  }
  std::mutex FLock;
  std::vector<std::string> FLines;
};

class SyncEngine : public ::testing::Test {
 protected:
  SyncEngine() : FEngine(FLocal.Path(), FOwner.List(), FOwner.Handlers(), FReport, kFastTimings) {}

  TSyncStats Sync() { return FEngine.SyncWithPeer("127.0.0.1", FPeer.Port(), "peer"); }
  void ScanLocal() { FOwner.Scan(FLocal.Path()); }
  TFileEntries Entries() { return FOwner.Entries(); }
  // As the controller does: the entry goes when the engine deleted the file.
  void DeleteForPeer(const RawUtf8& ARelPath) {
    if (FEngine.HandleRemoteDelete(ARelPath)) FOwner.Remove(ARelPath);
  }

  TPeer FPeer;
  TTempDir FLocal;
  TListOwner FOwner;
  TRecordingReport FReport;
  TSyncEngine FEngine;
};

TEST_F(SyncEngine, PullsAWholeTreeWithThePeersTimes) {
  const std::string big(300000, 'b');
  FPeer.Write("a.txt", "alpha");
  FPeer.Write("empty.bin", "");
  FPeer.Write("deep/er/nested.txt", "nested");
  FPeer.Write("big.bin", big);
  FPeer.Write("grüße/ñandú.txt", "utf-8 names");
  FPeer.Start();

  EXPECT_EQ(Sync().Received, 5);
  const std::vector<std::string> lines = FReport.Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.front(), "planned 5");
  EXPECT_EQ(lines.back(), "finished");
  const std::pair<const char*, std::string> expected[] = {{"a.txt", "alpha"},
                                                          {"empty.bin", ""},
                                                          {"deep/er/nested.txt", "nested"},
                                                          {"big.bin", big},
                                                          {"grüße/ñandú.txt", "utf-8 names"}};
  for (const auto& [path, content] : expected) {
    EXPECT_EQ(FLocal.ReadFile(path), content) << path;
    EXPECT_EQ(ModifiedSeconds(FLocal / path), kPeerTime) << path;
  }
  const TFileEntries entries = Entries();
  EXPECT_EQ(entries.size(), 5u);
  const TFileEntry* big_entry = FindEntry(entries, "big.bin");
  ASSERT_NE(big_entry, nullptr);
  EXPECT_EQ(big_entry->Size, 300000);
  EXPECT_FALSE(std::filesystem::exists(FLocal / "big.bin.dovrintmp"));

  // A second sync finds everything equal and pulls nothing.
  EXPECT_EQ(Sync().Received, 0);
}

TEST_F(SyncEngine, KeepsNewerAndEqualLocalCopies) {
  FPeer.Write("older-there.txt", "peer", kPeerTime);
  FPeer.Write("same.txt", "peer", kPeerTime);
  FPeer.Write("newer-there.txt", "peer copy", kPeerTime + 10);
  FPeer.Start();
  FLocal.WriteFile("older-there.txt", "local");
  FLocal.SetModified("older-there.txt", kPeerTime + 60);
  FLocal.WriteFile("same.txt", "locl");  // same size and time, other content: contents not compared
  FLocal.SetModified("same.txt", kPeerTime);
  FLocal.WriteFile("newer-there.txt", "local");
  FLocal.SetModified("newer-there.txt", kPeerTime);
  FLocal.WriteFile("only-here.txt", "mine");
  ScanLocal();

  EXPECT_EQ(Sync().Received, 1);
  EXPECT_EQ(FLocal.ReadFile("older-there.txt"), "local");
  EXPECT_EQ(FLocal.ReadFile("same.txt"), "locl");
  EXPECT_EQ(FLocal.ReadFile("newer-there.txt"), "peer copy");
  EXPECT_EQ(FLocal.ReadFile("only-here.txt"), "mine");
  EXPECT_NE(FindEntry(Entries(), "only-here.txt"), nullptr);
}

TEST_F(SyncEngine, SameTimeDifferentSizeIsDecidedByTheDigest) {
  FPeer.Write("match.txt", "peer content", kPeerTime);
  FPeer.Write("differ.txt", "peer content", kPeerTime);
  FPeer.Write("nodigest.txt", "peer content", kPeerTime);
  FPeer.Start();
  for (const char* path : {"match.txt", "differ.txt", "nodigest.txt"}) {
    FLocal.WriteFile(path, "local!");
    FLocal.SetModified(path, kPeerTime);
  }
  ScanLocal();
  const RawUtf8 localDigest = ComputeFileSha256(FLocal / "match.txt");
  FPeer.Advertise("match.txt", [&](TFileEntry& AEntry) { AEntry.Sha256 = localDigest; });
  FPeer.Advertise("differ.txt", [](TFileEntry& AEntry) { AEntry.Sha256 = RawUtf8(64, 'f'); });

  EXPECT_EQ(Sync().Received, 2);
  EXPECT_EQ(FLocal.ReadFile("match.txt"), "local!");
  EXPECT_EQ(FLocal.ReadFile("differ.txt"), "peer content");
  EXPECT_EQ(FLocal.ReadFile("nodigest.txt"), "peer content");
}

TEST_F(SyncEngine, APathInAnotherLetterCaseReplacesTheLocalFile) {
  if (test::IgnoresLetterCase(FLocal.Path()))
    GTEST_SKIP() << "the file system ignores letter case: both spellings name one file";
  FPeer.Write("docs/A.txt", "newer on the peer", kPeerTime + 100);
  FPeer.Start();
  FLocal.WriteFile("Docs/a.txt", "old");
  FLocal.SetModified("Docs/a.txt", kPeerTime);
  ScanLocal();

  EXPECT_EQ(Sync().Received, 1);
  EXPECT_EQ(FLocal.ReadFile("Docs/a.txt"), "newer on the peer");
  EXPECT_FALSE(std::filesystem::exists(FLocal / "docs"));
  const TFileEntries entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].RelPath, "Docs/a.txt");  // the entry keeps its own letter case
  EXPECT_EQ(entries[0].Size, 17);
}

TEST_F(SyncEngine, NeverTouchesAPathOutsideTheFolder) {
  FPeer.Write("ok.txt", "fine");
  FPeer.Start();
  for (const char* path :
       {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "a//b.txt", "notes..txt", ""})
    FPeer.AdvertiseExtra(TFileEntry{path, 4, kUnixEpochDays + kPeerTime / kSecondsPerDay, ""});

  EXPECT_EQ(Sync().Received, 1);
  EXPECT_FALSE(std::filesystem::exists(FLocal.Path() + "/../escape.txt"));
  EXPECT_EQ(Entries().size(), 1u);
}

// A file the peer lists but does not send is counted, whether it came as a single file or in a
// batch: there "no readable file" stands also for a file locked on the peer, which no later list
// would tell, so the sync must not pass for complete.
TEST_F(SyncEngine, AFileThePeerListsButDoesNotSendCountsAsFailed) {
  struct Case {
    const char* What;
    bool OldCopy;
    std::string Reason;
  };
  const Case cases[] = {
      {"batches", false, std::string(kPeerHasNoReadableCopy)},
      {"one file to a connection", true, "the peer did not send it after 3 attempts"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    TPeer peer;
    TTempDir local;
    TListOwner owner;
    TRecordingReport report;
    TSyncEngine engine(local.Path(), owner.List(), owner.Handlers(), report, kFastTimings);
    peer.Write("here.txt", "sent");
    peer.Start(test.OldCopy);
    peer.AdvertiseExtra(
        TFileEntry{"unsent.txt", 4, kUnixEpochDays + kPeerTime / kSecondsPerDay, ""});
    const TSyncStats stats = engine.SyncWithPeer("127.0.0.1", peer.Port(), "peer");
    EXPECT_TRUE(stats.ListFetched);
    EXPECT_EQ(stats.Received, 1);
    EXPECT_EQ(stats.Failed, 1);
    EXPECT_EQ(stats.FirstFailedPath, "unsent.txt");
    EXPECT_EQ(stats.FirstFailedReason, test.Reason);
    EXPECT_FALSE(std::filesystem::exists(local / "unsent.txt"));
    EXPECT_FALSE(std::filesystem::exists(local / "unsent.txt.dovrintmp"));
    EXPECT_EQ(local.ReadFile("here.txt"), "sent");
  }
}

// Once a sync has pulled everything the peer listed, the next ones plan from what the peer
// changed since; a sync that leaves something behind makes the next one plan from the whole
// list again. A file gone here without a report (no deletion remembered) shows which was used.
TEST_F(SyncEngine, PlansFromTheChangesAloneOnlyWhileEverythingListedIsHere) {
  FPeer.Write("a.txt", "a");
  FPeer.Write("b.txt", "b");
  FPeer.Start();
  EXPECT_EQ(Sync().Received, 2);
  std::filesystem::remove(FLocal / "a.txt");
  FOwner.Remove("a.txt");

  FPeer.Write("b.txt", "b2", kPeerTime + 60);
  FPeer.Rescan();
  TSyncStats stats = Sync();
  EXPECT_EQ(stats.Received, 1) << "b.txt only: a.txt did not change on the peer";
  EXPECT_EQ(FLocal.ReadFile("b.txt"), "b2");
  EXPECT_FALSE(std::filesystem::exists(FLocal / "a.txt"));

  // Listed but never sent: this sync fails, so the next plans from everything the peer lists.
  FPeer.AdvertiseExtra(TFileEntry{"unsent.txt", 4, kUnixEpochDays + kPeerTime / kSecondsPerDay, ""});
  stats = Sync();
  EXPECT_EQ(stats.Failed, 1);
  stats = Sync();
  EXPECT_EQ(stats.Received, 1) << "a.txt, from the whole list";
  EXPECT_EQ(stats.Failed, 1);
  EXPECT_EQ(FLocal.ReadFile("a.txt"), "a");
}

TEST_F(SyncEngine, AnUnreachablePeerYieldsNothingAndSaysSo) {
  const TSyncStats stats = Sync();  // nothing listens on the peer's port yet
  EXPECT_EQ(stats.Received, 0);
  EXPECT_FALSE(stats.ListFetched);
  EXPECT_TRUE(Entries().empty());
}

// A report of a pulled file may come late, but never before the list's owner has the file's
// entry: the owner then sees the report match its list and knows the write as its own.
TEST_F(SyncEngine, APulledFileIsListedBeforeTheWatcherCanReportIt) {
  std::mutex lock;
  std::vector<RawUtf8> reported;
  std::vector<RawUtf8> reportedBeforeListed;
  auto watcher = std::make_shared<TFileWatcher>(
      FLocal.Path(),
      TWatcherHandlers{[&](TFileAction, const RawUtf8& APath) {
                         const bool listed = FindEntry(FOwner.Entries(), APath) != nullptr;
                         std::lock_guard guard(lock);
                         reported.push_back(APath);
                         if (!listed) reportedBeforeListed.push_back(APath);
                       },
                       {},
                       {}},
      1);
  FEngine.SetWatcher(watcher);
  for (int i = 0; i < 20; ++i) FPeer.Write("pulled" + std::to_string(i) + ".txt", "from the peer");
  FPeer.Start();
  EXPECT_EQ(Sync().Received, 20);
  FLocal.WriteFile("mine.txt", "local edit");
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard guard(lock);
    return std::find(reported.begin(), reported.end(), "mine.txt") != reported.end();
  }));
  std::lock_guard guard(lock);
  std::erase(reportedBeforeListed, "mine.txt");  // the user's own file is never listed here
  EXPECT_EQ(reportedBeforeListed, std::vector<RawUtf8>{});
  FEngine.SetWatcher(nullptr);
}

class RemoteDelete : public SyncEngine {};

TEST_F(RemoteDelete, DeletesOnlyAnExistingFileInsideTheFolder) {
  FLocal.WriteFile("docs/a.txt", "x");
  FLocal.WriteFile("keep.txt", "x");
  FLocal.MakeDir("folder");
  FLocal.WriteFile("notes..txt", "x");
  ScanLocal();

  if (!test::IgnoresLetterCase(FLocal.Path())) {
    DeleteForPeer("DOCS/A.TXT");  // another case names another, missing file
    EXPECT_TRUE(std::filesystem::exists(FLocal / "docs/a.txt"));
  }
  DeleteForPeer("docs/a.txt");
  EXPECT_FALSE(std::filesystem::exists(FLocal / "docs/a.txt"));
  EXPECT_EQ(FindEntry(Entries(), "docs/a.txt"), nullptr);

  for (const char* path : {"notes..txt", "docs/../keep.txt", "folder", "missing.txt", "/keep.txt"})
    DeleteForPeer(path);
  EXPECT_TRUE(std::filesystem::exists(FLocal / "notes..txt"));
  EXPECT_TRUE(std::filesystem::exists(FLocal / "keep.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(FLocal / "folder"));
  EXPECT_EQ(Entries().size(), 2u);  // keep.txt and notes..txt
  EXPECT_EQ(FReport.Lines(), std::vector<std::string>{"deleted docs/a.txt"});
}

TEST_F(SyncEngine, CancelEndsASyncAndLaterOnesAtOnce) {
  FPeer.Write("a.txt", "alpha");
  FPeer.Start();
  FEngine.Cancel();
  EXPECT_EQ(Sync().Received, 0);
  EXPECT_FALSE(std::filesystem::exists(FLocal / "a.txt"));
}

TEST_F(SyncEngine, IgnoredPathsAreNeverPulled) {
  FPeer.Write("ignored/a.o", "x");
  FPeer.Write("kept.txt", "y");
  FPeer.Start();
  EXPECT_EQ(Sync().Received, 1);
  EXPECT_FALSE(std::filesystem::exists(FLocal / "ignored"));
}

// Many small files, with the later requests and with a peer that closes on them: the same tree,
// and a second sync that finds nothing to do.
TEST_F(SyncEngine, ManySmallFilesArriveWhetherThePeerTakesBatchesOrNot) {
  for (const bool oldCopy : {false, true}) {
    SCOPED_TRACE(oldCopy ? "a copy that knows commands 1..4 only" : "batches");
    TPeer peer;
    TTempDir local;
    TListOwner owner;
    TRecordingReport report;
    TSyncEngine engine(local.Path(), owner.List(), owner.Handlers(), report, kFastTimings);
    for (int i = 0; i < 600; ++i)
      peer.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                 std::to_string(i));
    peer.Write("big.bin", std::string(300000, 'b'));
    peer.Start(oldCopy);
    EXPECT_EQ(engine.SyncWithPeer("127.0.0.1", peer.Port(), "peer").Received, 601);
    for (int i = 0; i < 600; i += 97) {
      const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
      EXPECT_EQ(local.ReadFile(path), std::to_string(i)) << path;
      EXPECT_EQ(ModifiedSeconds(local / path), kPeerTime) << path;
    }
    EXPECT_EQ(owner.Entries().size(), 601u);
    EXPECT_EQ(engine.SyncWithPeer("127.0.0.1", peer.Port(), "peer").Received, 0);
    // A change on the peer: the next sync (a delta where the peer answers it) pulls just that.
    peer.Write("d1/f1.txt", "changed", kPeerTime + 60);
    peer.Rescan();
    const TSyncStats stats = engine.SyncWithPeer("127.0.0.1", peer.Port(), "peer");
    EXPECT_TRUE(stats.ListFetched);
    EXPECT_EQ(stats.Received, 1);
    EXPECT_EQ(local.ReadFile("d1/f1.txt"), "changed");
  }
}

}  // namespace
}  // namespace dovrin
