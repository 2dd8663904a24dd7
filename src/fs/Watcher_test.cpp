// Tests of the change watcher: reports on real folders, filtering, suppression, stop, limits.
#include "fs/Watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/ConsoleReport.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"
#include "support/WatchLimit.hpp"
#include "support/Wine.hpp"

namespace dovrin {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::WaitUntil;

constexpr uint32_t kShortBatchDelayMs = 20;

std::string Line(TFileAction AAction, const std::string& APath) {
  const char* names[] = {"C ", "M ", "D ", "R "};
  return names[AAction] + APath + "\n";
}

// Collects the reports of one watcher, safe to read from the test thread.
class TRecorder {
 public:
  TWatcherHandlers Handlers() {
    return {[this](TFileAction AAction, const RawUtf8& APath) {
              std::lock_guard guard(FLock);
              FSeen += Line(AAction, APath);
            },
            [this] {
              std::lock_guard guard(FLock);
              ++FOverflows;
            },
            {}};
  }
  std::string Seen() const {
    std::lock_guard guard(FLock);
    return FSeen;
  }
  int Overflows() const {
    std::lock_guard guard(FLock);
    return FOverflows;
  }
  bool Has(TFileAction AAction, const std::string& APath) const {
    return Seen().find(Line(AAction, APath)) != std::string::npos;
  }
  // Writes a marker file and waits for its report; returns what came before it and forgets it.
  // One queue delivers in order, so everything caused before the marker is included.
  std::string UntilFence(const TTempDir& ARoot) {
    const std::string fence = "fence-" + std::to_string(++FFences);
    ARoot.WriteFile(fence, "");
    EXPECT_TRUE(WaitUntil([&] { return Has(faCreated, fence); })) << fence;
    std::lock_guard guard(FLock);
    std::string before = FSeen.substr(0, FSeen.find(Line(faCreated, fence)));
    FSeen.clear();
    return before;
  }

 private:
  mutable std::mutex FLock;
  std::string FSeen;
  int FOverflows = 0;
  int FFences = 0;
};

using TAction = std::function<void(const TTempDir& ARoot, const TTempDir& AOutside)>;

struct TStep {
  TAction Act;
  std::string Expected;  // Line()s in order
};

struct TScenario {
  const char* Name;
  std::vector<std::string> Files;  // made before the watcher starts ("x/" for a folder)
  std::vector<TStep> Steps;
  // Changes inside a sub-folder that existed before the watcher started (or before it was moved
  // in). Wine listens only to the top folder and to folders made while it listens.
  bool InOlderSubFolders = false;
};

// One write(2) and no truncation: exactly one modification record. Rewriting a file would give
// two (truncate, write), which may fall into two batches and be reported twice.
void Append(const TTempDir& ARoot, const std::string& APath, std::string_view AText) {
  std::ofstream out(ARoot / APath, std::ios::binary | std::ios::app);
  out << AText;
}

std::string Lines(std::initializer_list<std::pair<TFileAction, std::string>> AReports) {
  std::string text;
  for (const auto& [action, path] : AReports) text += Line(action, path);
  return text;
}

// The systems differ in two ways that the reports pass on unchanged. Windows reports a new
// file's first write (even of nothing, under Wine) as a modification right after its
// creation; reports are compared with such a pair folded into the creation there.
std::string Comparable(const std::string& ALines) {
#if defined(_WIN32)
  std::string folded;
  std::string previous;
  for (size_t at = 0; at < ALines.size();) {
    const size_t end = ALines.find('\n', at) + 1;
    const std::string line = ALines.substr(at, end - at);
    at = end;
    if (line[0] == 'M' && previous.size() == line.size() && previous[0] == 'C' &&
        previous.compare(1, std::string::npos, line, 1) == 0)
      continue;
    folded += line;
    previous = line;
  }
  return folded;
#else
  return ALines;
#endif
}

// And inotify watches folder by folder, so a folder that appears is walked and its content
// reported; a listener on the whole tree (Windows) reports the folder alone, and the rescan that
// its creation causes finds what is inside.
#if defined(_WIN32)
constexpr bool kNewFolderContentReported = false;
#else
constexpr bool kNewFolderContentReported = true;
#endif

TEST(TFileWatcher, ReportsChangesInOrder) {
  const TScenario scenarios[] = {
      {"rename",
       {"a.txt"},
       {{[](const TTempDir& ARoot, const TTempDir&) {
           fs::rename(ARoot / "a.txt", ARoot / "b.txt");
         },
         Lines({{faDeleted, "a.txt"}, {faCreated, "b.txt"}})}}},
      {"deletion",
       {"a.txt"},
       {{[](const TTempDir& ARoot, const TTempDir&) { fs::remove(ARoot / "a.txt"); },
         Lines({{faDeleted, "a.txt"}})}}},
      {"new last-write time alone",
       {"a.txt"},
       {{[](const TTempDir& ARoot, const TTempDir&) { ARoot.SetModified("a.txt", 1000000000); },
         Lines({{faModified, "a.txt"}})}}},
      {"new folder, a file in it, a write to it",
       {},
       {{[](const TTempDir& ARoot, const TTempDir&) { ARoot.MakeDir("new"); },
         Lines({{faCreated, "new"}})},
        {[](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("new/file.txt", ""); },
         Lines({{faCreated, "new/file.txt"}})},
        {[](const TTempDir& ARoot, const TTempDir&) { Append(ARoot, "new/file.txt", "text"); },
         Lines({{faModified, "new/file.txt"}})}}},
      {"folder moved in from outside",
       {},
       {{[](const TTempDir& ARoot, const TTempDir& AOutside) {
           AOutside.WriteFile("in/sub/deep.txt", "1");
           fs::rename(AOutside / "in", ARoot / "in");
         },
         Lines({{faCreated, "in"}}) +
             (kNewFolderContentReported
                  ? Lines({{faCreated, "in/sub"}, {faCreated, "in/sub/deep.txt"}})
                  : "")},
        {[](const TTempDir& ARoot, const TTempDir&) { Append(ARoot, "in/sub/deep.txt", "2"); },
         Lines({{faModified, "in/sub/deep.txt"}})}},
       true},
      {"removed folder made again",
       {"gone/f.txt"},
       {{[](const TTempDir& ARoot, const TTempDir&) { fs::remove_all(ARoot / "gone"); },
         Lines({{faDeleted, "gone/f.txt"}, {faDeleted, "gone"}})},
        {[](const TTempDir& ARoot, const TTempDir&) { ARoot.MakeDir("gone"); },
         Lines({{faCreated, "gone"}})},
        {[](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("gone/g.txt", ""); },
         Lines({{faCreated, "gone/g.txt"}})}}},
      {"ignored paths",
       {"tools/", "deep/er/"},
       {{[](const TTempDir& ARoot, const TTempDir&) {
           for (const char* path : {"x.dovrintmp", "deep/er/x.DovrinTmp", "dovrin.exe", "DOVRIN",
                                    "Dovrin.Exe", "notes..txt", "deep/a..b/c.txt"})
             ARoot.WriteFile(path, "x");
           ARoot.WriteFile("tools/dovrin.exe", "");
           ARoot.WriteFile("tools/dovrin", "");  // only at the top is that the program
         },
         Lines({{faCreated, "tools/dovrin"}})}},
       true},
  };
  for (const TScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    if (scenario.InOlderSubFolders && test::RunsUnderWine()) {
      std::printf("skipped under Wine (older sub-folders are not listened to): %s\n",
                  scenario.Name);
      continue;
    }
    TTempDir root;
    TTempDir outside;
    for (const std::string& path : scenario.Files)
      path.back() == '/' ? root.MakeDir(path) : root.WriteFile(path, "0");
    TRecorder recorder;
    TFileWatcher watcher(root.Path(), recorder.Handlers(), kShortBatchDelayMs);
    for (const TStep& step : scenario.Steps) {
      step.Act(root, outside);
      EXPECT_EQ(Comparable(recorder.UntilFence(root)), Comparable(step.Expected));
    }
  }
}

// Holds the watcher thread inside its handler until the test lets it go.
class TGate {
 public:
  void Pass() {
    std::unique_lock guard(FLock);
    FEntered = true;
    FChanged.notify_all();
    FChanged.wait(guard, [&] { return FOpen; });
  }
  bool WaitEntered() {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, std::chrono::seconds(20), [&] { return FEntered; });
  }
  void Open() {
    std::lock_guard guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEntered = false;
  bool FOpen = false;
};

// Opens the gate when the test leaves early, before the watcher (declared earlier) is joined.
class TOpenOnExit {
 public:
  explicit TOpenOnExit(TGate& AGate) : FGate(AGate) {}
  ~TOpenOnExit() { FGate.Open(); }
  TOpenOnExit(const TOpenOnExit&) = delete;
  TOpenOnExit& operator=(const TOpenOnExit&) = delete;

 private:
  TGate& FGate;
};

// The recorder's handlers, each report first passing the gate (which may hold the handler).
TWatcherHandlers GatedHandlers(TRecorder& ARecorder, TGate& AGate) {
  TWatcherHandlers handlers = ARecorder.Handlers();
  handlers.OnChange = [&AGate, record = handlers.OnChange](TFileAction AAction,
                                                           const RawUtf8& APath) {
    AGate.Pass();
    record(AAction, APath);
  };
  return handlers;
}

// Records that pile up while the handler is busy make one batch: in order, repeats collapsed.
TEST(TFileWatcher, BatchKeepsOrderAndCollapsesRepeats) {
  TTempDir root;
  TRecorder recorder;
  TGate gate;
  const TWatcherHandlers handlers = GatedHandlers(recorder, gate);
  TFileWatcher watcher(root.Path(), handlers, 1);
  const TOpenOnExit openOnExit(gate);
  root.WriteFile("start", "");
  ASSERT_TRUE(gate.WaitEntered());
  root.WriteFile("a.txt", "1");
  root.SetModified("a.txt", 1000000000);  // content, then time: two records, one report
  fs::rename(root / "a.txt", root / "b.txt");
  root.WriteFile("b.txt", "2");
  gate.Open();
  EXPECT_EQ(Comparable(recorder.UntilFence(root)), Comparable(Lines({{faCreated, "start"},
                                                                     {faCreated, "a.txt"},
                                                                     {faModified, "a.txt"},
                                                                     {faDeleted, "a.txt"},
                                                                     {faCreated, "b.txt"},
                                                                     {faModified, "b.txt"}})));
}

TEST(TFileWatcher, SuppressionIsCountedAndMatchesAnyLetterCase) {
  enum TOp { opSuppress, opUnsuppress };
  const struct {
    const char* Name;
    std::vector<std::pair<TOp, const char*>> Ops;
    const char* Query;
    bool Suppressed;
  } cases[] = {
      {"never suppressed", {}, "a.txt", false},
      {"once", {{opSuppress, "a.txt"}}, "a.txt", true},
      {"once, released", {{opSuppress, "a.txt"}, {opUnsuppress, "a.txt"}}, "a.txt", false},
      {"twice, released once",
       {{opSuppress, "a.txt"}, {opSuppress, "a.txt"}, {opUnsuppress, "a.txt"}},
       "a.txt",
       true},
      {"twice, released twice",
       {{opSuppress, "a.txt"},
        {opSuppress, "a.txt"},
        {opUnsuppress, "a.txt"},
        {opUnsuppress, "a.txt"}},
       "a.txt",
       false},
      {"release before suppress changes nothing",
       {{opUnsuppress, "a.txt"}, {opSuppress, "a.txt"}},
       "a.txt",
       true},
      {"release of another path changes nothing",
       {{opSuppress, "a.txt"}, {opUnsuppress, "b.txt"}},
       "a.txt",
       true},
      {"other letter case matches", {{opSuppress, "Docs/A.TXT"}}, "docs/a.txt", true},
      {"released in other letter case",
       {{opSuppress, "docs/a.txt"}, {opUnsuppress, "DOCS/A.txt"}},
       "docs/a.txt",
       false},
      {"another path", {{opSuppress, "a.txt"}}, "b.txt", false},
      {"the folder only, not what is in it", {{opSuppress, "docs"}}, "docs/a.txt", false},
  };
  TTempDir root;
  for (const bool stopped : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (stopped ? ", after stop" : ""));
      TFileWatcher watcher(root.Path(), {}, kShortBatchDelayMs);
      if (stopped) watcher.SignalStop();
      for (const auto& [op, path] : c.Ops)
        op == opSuppress ? watcher.SuppressPath(path) : watcher.UnsuppressPath(path);
      EXPECT_EQ(watcher.IsSuppressed(c.Query), c.Suppressed);
    }
  }
}

TEST(TFileWatcher, SuppressedPathsAreNotReportedUntilReleased) {
  TTempDir root;
  TRecorder recorder;
  TFileWatcher watcher(root.Path(), recorder.Handlers(), kShortBatchDelayMs);
  root.MakeDir("docs");  // made while listened to, which every system follows
  EXPECT_EQ(recorder.UntilFence(root), Lines({{faCreated, "docs"}}));
  watcher.SuppressPath("Docs/A.txt");
  watcher.SuppressPath("docs/a.TXT");
  watcher.UnsuppressPath("docs/a.txt");
  root.WriteFile("docs/a.txt", "1");
  root.WriteFile("docs/b.txt", "1");
  EXPECT_EQ(Comparable(recorder.UntilFence(root)),
            Comparable(Lines({{faCreated, "docs/b.txt"}, {faModified, "docs/b.txt"}})));
  watcher.UnsuppressPath("DOCS/A.TXT");
  Append(root, "docs/a.txt", "2");
  EXPECT_EQ(recorder.UntilFence(root), Lines({{faModified, "docs/a.txt"}}));
}

// A download holds back only the writes to its path: the user's deletion of it still counts.
TEST(TFileWatcher, AWritesSuppressionLetsADeletionThrough) {
  TTempDir root;
  root.WriteFile("pulled.txt", "from a peer");
  TRecorder recorder;
  TFileWatcher watcher(root.Path(), recorder.Handlers(), kShortBatchDelayMs);
  watcher.SuppressPath("pulled.txt", TSuppression::Writes);
  EXPECT_TRUE(watcher.IsSuppressed("pulled.txt", faModified));
  EXPECT_FALSE(watcher.IsSuppressed("pulled.txt", faDeleted));
  Append(root, "pulled.txt", " and more");
  std::filesystem::remove(root / "pulled.txt");
  EXPECT_EQ(recorder.UntilFence(root), Lines({{faDeleted, "pulled.txt"}}));
  watcher.UnsuppressPath("pulled.txt", TSuppression::AllChanges);  // another kind: no effect
  EXPECT_TRUE(watcher.IsSuppressed("pulled.txt", faCreated));
  watcher.UnsuppressPath("pulled.txt", TSuppression::Writes);
  EXPECT_FALSE(watcher.IsSuppressed("pulled.txt", faCreated));
}

// Workers suppress and release paths while the watcher thread checks them.
TEST(TFileWatcher, SuppressionIsSafeFromOtherThreads) {
  TTempDir root;
  TRecorder recorder;
  TFileWatcher watcher(root.Path(), recorder.Handlers(), 1);
  {
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < 2; ++worker) {
      workers.emplace_back([&watcher, worker] {
        const std::string path = "held-" + std::to_string(worker);
        for (int i = 0; i < 2000; ++i) {
          watcher.SuppressPath(path);
          watcher.UnsuppressPath(path);
        }
      });
    }
    for (int i = 0; i < 50; ++i) root.WriteFile("written-" + std::to_string(i), "x");
  }
  EXPECT_FALSE(watcher.IsSuppressed("held-0"));
  EXPECT_FALSE(watcher.IsSuppressed("held-1"));
  EXPECT_TRUE(WaitUntil([&] { return recorder.Has(faModified, "written-49"); }));
}

// The pause before a batch is handled far outlasts the test: only a working stop ends it.
TEST(TFileWatcher, StopEndsTheThreadAtOnceAndTwiceIsHarmless) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "during the pause" : "while waiting");
    TTempDir root;
    TRecorder recorder;
    TFileWatcher watcher(root.Path(), recorder.Handlers(), 600000);
    if (changed) {
      root.WriteFile("a.txt", "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto started = std::chrono::steady_clock::now();
    watcher.SignalStop();
    watcher.SignalStop();
    watcher.WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    watcher.SignalStop();
    EXPECT_EQ(recorder.Seen(), "");  // a stop drops the batch that was waiting
  }
}

TEST(TFileWatcher, MissingFolderReportsNothing) {
  TTempDir parent;
  TRecorder recorder;
  TFileWatcher watcher(parent / "missing", recorder.Handlers(), 1);
  parent.WriteFile("missing/a.txt", "x");
  parent.WriteFile("missing/b.txt", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.Seen(), "");
  watcher.SignalStop();
  watcher.WaitFor();
}

TEST(TFileWatcher, HandlerErrorEndsTheWatcherQuietly) {
  TTempDir root;
  std::atomic<int> calls{0};
  TWatcherHandlers handlers;
  handlers.OnChange = [&](TFileAction, const RawUtf8&) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  TFileWatcher watcher(root.Path(), handlers, 1);
  root.WriteFile("a.txt", "x");  // created and modified: two records, one call
  ASSERT_TRUE(WaitUntil([&] { return calls.load() > 0; }));
  root.WriteFile("b.txt", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(calls.load(), 1);
}

// The kernel's inotify queue length; 0 where changes are not queued by inotify.
size_t QueueLimit() {
#ifdef _WIN32
  return 0;  // Wine would show the Linux host's file: not the queue of the Windows backend
#endif
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  in >> limit;
  return limit;
}

// A handler busy for long lets the system's queue overflow; the owner hears of it, and a folder
// made meanwhile is watched afterwards all the same.
TEST(TFileWatcher, OverflowIsPassedOnAndWatchingGoesOn) {
  const size_t limit = QueueLimit();
  if (limit == 0 || limit > 1000000) GTEST_SKIP() << "queue limit " << limit;
  TTempDir root;
  TRecorder recorder;
  TGate gate;
  const TWatcherHandlers handlers = GatedHandlers(recorder, gate);
  TFileWatcher watcher(root.Path(), handlers, 1);
  const TOpenOnExit openOnExit(gate);
  root.WriteFile("start", "");
  ASSERT_TRUE(gate.WaitEntered());
  {
    // Alternating files, because the system merges a record with an identical one before it.
    std::ofstream first(root / "first"), second(root / "second");
    for (size_t i = 0; i < limit / 2 + 100; ++i) {
      first << 'x' << std::flush;
      second << 'x' << std::flush;
    }
  }
  root.MakeDir("late");
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return recorder.Overflows() == 1; }));
  recorder.UntilFence(root);
  root.WriteFile("late/f.txt", "");
  EXPECT_EQ(recorder.UntilFence(root), Lines({{faCreated, "late/f.txt"}}));
}

// A stream of records longer than the system's queue, all within one batch's pause (a pull of
// thousands of files), is read as it comes rather than left to overflow the queue.
TEST(TFileWatcher, RecordsDuringTheBatchPauseAreReadAsTheyCome) {
  const size_t limit = QueueLimit();
  if (limit == 0 || limit > 1000000) GTEST_SKIP() << "queue limit " << limit;
  TTempDir root;
  TRecorder recorder;
  constexpr uint32_t kLongPauseMs = 3000;
  TFileWatcher watcher(root.Path(), recorder.Handlers(), kLongPauseMs);
  root.WriteFile("start", "");  // the batch and its pause begin
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    // Alternating files, because the system merges a record with an identical one before it;
    // in 40 pieces a little apart, so that no piece comes near the queue's size alone.
    std::ofstream first(root / "first"), second(root / "second");
    constexpr size_t kPieces = 40;
    for (size_t piece = 0; piece < kPieces; ++piece) {
      for (size_t i = 0; i < (limit + 2000) / 2 / kPieces; ++i) {
        first << 'x' << std::flush;
        second << 'x' << std::flush;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string seen = recorder.UntilFence(root);
  EXPECT_EQ(recorder.Overflows(), 0);
  EXPECT_NE(seen.find(Line(faModified, "first")), std::string::npos) << seen;
  EXPECT_NE(seen.find(Line(faModified, "second")), std::string::npos) << seen;
}

// The limit is lowered in a user namespace of a child process; the machine's stays untouched.
TEST(TFileWatcher, WatchLimitIsReportedOnceWithTheUnwatchedCount) {
  TTempDir root;
  for (const char* folder : {"a/a1/a2", "b", "c", "d", "e", "f", "g"}) root.MakeDir(folder);
  const test::TChildRun run = test::RunWithWatchLimit(4, [&] {
    TRecorder recorder;
    TWatcherHandlers handlers = recorder.Handlers();
    handlers.OnWatchLimit = [](size_t AUnwatched) { TConsoleReport().WatchLimit(AUnwatched); };
    TFileWatcher watcher(root.Path(), handlers, 1);
    root.MakeDir("h");  // one more folder past the limit: no second line
    if (!WaitUntil([&] { return recorder.Has(faCreated, "h"); }))
      throw std::runtime_error("h never reported");
    std::printf("end\n");
  });
  if (!run.Supported)
    GTEST_SKIP() << "no per-folder watch limit to lower here (Windows, or no user namespaces)";
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string caption = "Watch limit reached: 6 folders are not watched";
  const size_t first = run.Output.find(caption);
  ASSERT_NE(first, std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Watch limit", first + 1), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_NE(run.Output.find("end\n"), std::string::npos);
}

}  // namespace
}  // namespace dovrin
