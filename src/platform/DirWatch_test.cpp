// Tests of the recursive change listening: watch bookkeeping, new trees, overflow, limit, stop.
#include "platform/DirWatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "support/TempDir.hpp"
#include "support/WatchLimit.hpp"

namespace dovrin::platform {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

TDirChange Created(std::string APath) { return {TDirAction::Created, std::move(APath)}; }
TDirChange Modified(std::string APath) { return {TDirAction::Modified, std::move(APath)}; }
TDirChange Deleted(std::string APath) { return {TDirAction::Deleted, std::move(APath)}; }

std::string Describe(const std::vector<TDirChange>& AChanges) {
  std::string text;
  for (const TDirChange& change : AChanges) {
    text += change.Action == TDirAction::Created    ? "C "
            : change.Action == TDirAction::Modified ? "M "
                                                    : "D ";
    text += change.RelPath + "\n";
  }
  return text;
}

class TDirWatchTest : public testing::Test {
 protected:
  // Creates a marker file and reads until it is reported. Records of one queue arrive in order,
  // so everything caused before the marker is in the result (the marker itself is not).
  // Consecutive repeats are collapsed: one write may arrive as several records.
  std::vector<TDirChange> ReadUntilFence(TDirWatch& AWatch, const TTempDir& ARoot) {
    const std::string fence = "fence-" + std::to_string(++FFences);
    ARoot.WriteFile(fence, "");
    std::vector<TDirChange> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      AWatch.WaitForChanges(100);
      for (TDirChange& change : AWatch.ReadChanges().Changes) {
        if (change == Created(fence)) return seen;
        if (seen.empty() || !(seen.back() == change)) seen.push_back(std::move(change));
      }
    }
    ADD_FAILURE() << "the marker " << fence << " was never reported";
    return seen;
  }

 private:
  int FFences = 0;
};

struct TFolderCase {
  const char* Name;
  std::vector<std::string> Folders;  // made before the watch starts
  std::function<void(const TTempDir& ARoot, const TTempDir& AOutside)> Act;
  std::vector<TDirChange> Expected;
  size_t Watched;  // root included
  // A follow-up step, showing that the watches sit under the right names afterwards.
  std::function<void(const TTempDir& ARoot, const TTempDir& AOutside)> Then;
  std::vector<TDirChange> ThenExpected;
};

TEST_F(TDirWatchTest, WatchesFollowFoldersMadeMovedAndRemoved) {
  const auto none = [](const TTempDir&, const TTempDir&) {};
  const TFolderCase cases[] = {
      {"tree present at the start",
       {"a/b/c", "d"},
       none,
       {},
       5,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("a/b/c/f", "1"); },
       {Created("a/b/c/f"), Modified("a/b/c/f")}},
      {"new folder",
       {},
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.MakeDir("new"); },
       {Created("new")},
       2,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("new/f", "1"); },
       {Created("new/f"), Modified("new/f")}},
      {"tree moved in from outside",
       {},
       [](const TTempDir& ARoot, const TTempDir& AOutside) {
         AOutside.WriteFile("m/s/t/f", "1");
         fs::rename(AOutside / "m", ARoot / "m");
       },
       {Created("m"), Created("m/s"), Created("m/s/t"), Created("m/s/t/f")},
       4,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("m/s/t/f", "2"); },
       {Modified("m/s/t/f")}},
      {"tree moved out",
       {"s/t"},
       [](const TTempDir& ARoot, const TTempDir& AOutside) {
         fs::rename(ARoot / "s", AOutside / "s");
       },
       {Deleted("s")},
       1,
       [](const TTempDir&, const TTempDir& AOutside) { AOutside.WriteFile("s/t/f", "1"); },
       {}},
      {"tree removed",
       {"s/t"},
       [](const TTempDir& ARoot, const TTempDir&) { fs::remove_all(ARoot / "s"); },
       {Deleted("s/t"), Deleted("s")},
       1,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.MakeDir("s"); },
       {Created("s")}},
      {"folder renamed inside the tree",
       {"a/b"},
       [](const TTempDir& ARoot, const TTempDir&) { fs::rename(ARoot / "a", ARoot / "c"); },
       {Deleted("a"), Created("c"), Created("c/b")},
       3,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("c/b/f", "1"); },
       {Created("c/b/f"), Modified("c/b/f")}},
      {"folder moved over an empty one",
       {"a/b", "c"},
       [](const TTempDir& ARoot, const TTempDir&) { fs::rename(ARoot / "a", ARoot / "c"); },
       {Deleted("a"), Created("c"), Created("c/b")},
       3,
       [](const TTempDir& ARoot, const TTempDir&) { ARoot.WriteFile("c/f", "1"); },
       {Created("c/f"), Modified("c/f")}},
      {"link to a folder is not followed",
       {"real"},
       [](const TTempDir& ARoot, const TTempDir&) {
         fs::create_directory_symlink(ARoot / "real", ARoot / "link");
       },
       {Created("link")},
       2,
       nullptr,
       {}},
  };
  for (const TFolderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir root;
    for (const std::string& folder : c.Folders) root.MakeDir(folder);
    TTempDir outside;
    TDirWatch watch(root.Path());
    ASSERT_TRUE(watch.Valid());
    c.Act(root, outside);
    EXPECT_EQ(Describe(ReadUntilFence(watch, root)), Describe(c.Expected));
    EXPECT_EQ(watch.WatchedFolders(), c.Watched);
    if (c.Then) {
      c.Then(root, outside);
      EXPECT_EQ(Describe(ReadUntilFence(watch, root)), Describe(c.ThenExpected));
    }
    EXPECT_EQ(watch.UnwatchedFolders(), 0u);
  }
}

// Folders made while the watcher is adding watches below their parents: each path must be
// reported exactly once, whether the walk of a new folder or its new watch saw it first.
TEST_F(TDirWatchTest, TreeBuiltWhileWatchingIsReportedOnceAndWatched) {
  TTempDir root;
  TDirWatch watch(root.Path());
  ASSERT_TRUE(watch.Valid());
  constexpr int kTrees = 40;
  constexpr int kFilesPerFolder = 20;  // keeps files coming while a new folder is being walked
  const std::vector<std::string> levels = {"a", "a/b", "a/b/c"};
  std::map<std::string, int> created;
  {
    std::jthread builder([&] {
      for (int tree = 0; tree < kTrees; ++tree)
        for (const std::string& level : levels)
          for (int file = 0; file < kFilesPerFolder; ++file)
            root.WriteFile("t" + std::to_string(tree) + "/" + level + "/f" + std::to_string(file),
                           "x");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (created.size() < kTrees * levels.size() * (kFilesPerFolder + 1) + kTrees &&
           std::chrono::steady_clock::now() < deadline) {
      watch.WaitForChanges(100);
      for (const TDirChange& change : watch.ReadChanges().Changes)
        if (change.Action == TDirAction::Created) ++created[change.RelPath];
    }
  }
  for (const TDirChange& change : ReadUntilFence(watch, root))
    if (change.Action == TDirAction::Created) ++created[change.RelPath];
  for (int tree = 0; tree < kTrees; ++tree) {
    const std::string top = "t" + std::to_string(tree);
    EXPECT_EQ(created[top], 1) << top;
    for (const std::string& level : levels) {
      EXPECT_EQ(created[top + "/" + level], 1) << top << "/" << level;
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string path = top + "/" + level + "/f" + std::to_string(file);
        EXPECT_EQ(created[path], 1) << path;
      }
    }
  }
  EXPECT_EQ(watch.WatchedFolders(), 1u + kTrees * (1 + levels.size()));
}

TEST_F(TDirWatchTest, RootThatIsNoFolderGivesAnIdleWatch) {
  TTempDir dir;
  dir.WriteFile("file", "x");
  for (const std::string& root : {dir / "missing", dir / "file"}) {
    SCOPED_TRACE(root);
    TDirWatch watch(root);
    EXPECT_FALSE(watch.Valid());
    EXPECT_EQ(watch.WaitForChanges(0), TDirWaitResult::Failed);
    EXPECT_TRUE(watch.ReadChanges().Changes.empty());
    EXPECT_EQ(watch.WatchedFolders(), 0u);
    watch.SignalStop();
  }
}

TEST_F(TDirWatchTest, StopWakesWaitsAtOnceAndForGood) {
  TTempDir root;
  TDirWatch watch(root.Path());
  ASSERT_TRUE(watch.Valid());
  EXPECT_EQ(watch.WaitForChanges(0), TDirWaitResult::TimedOut);
  EXPECT_TRUE(watch.PauseUnlessStopped(1));

  const auto started = std::chrono::steady_clock::now();
  {
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      watch.SignalStop();
    });
    // Far longer than the test may take: only the stop can end these waits in time.
    EXPECT_EQ(watch.WaitForChanges(600000), TDirWaitResult::Stopped);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  watch.SignalStop();
  EXPECT_FALSE(watch.PauseUnlessStopped(600000));
  root.WriteFile("late", "x");
  EXPECT_EQ(watch.WaitForChanges(600000), TDirWaitResult::Stopped);
}

TEST_F(TDirWatchTest, PauseEndsWhenStopArrivesDuringIt) {
  TTempDir root;
  TDirWatch watch(root.Path());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.SignalStop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch.PauseUnlessStopped(600000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

size_t QueueLimit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  in >> limit;
  return limit;
}

// Records beyond the queue's limit are lost; folders made or moved meanwhile must still end
// up watched under their true names, and folders moved away must not stay watched.
TEST_F(TDirWatchTest, OverflowIsFlaggedAndWatchesAreWalkedAgain) {
  const size_t limit = QueueLimit();
  if (limit == 0 || limit > 1000000) GTEST_SKIP() << "queue limit " << limit;
  TTempDir root;
  TTempDir outside;
  root.MakeDir("old/inner");
  root.MakeDir("leaving");
  TDirWatch watch(root.Path());
  ASSERT_TRUE(watch.Valid());
  {
    // Alternating files, because the system merges a record with an identical one before it.
    std::ofstream first(root / "first"), second(root / "second");
    for (size_t i = 0; i < limit / 2 + 100; ++i) {
      first << 'x' << std::flush;
      second << 'x' << std::flush;
    }
  }
  root.MakeDir("late/deep");
  fs::rename(root / "old", root / "renamed");
  fs::rename(root / "leaving", outside / "leaving");

  bool overflow = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!overflow && std::chrono::steady_clock::now() < deadline) {
    watch.WaitForChanges(100);
    overflow = watch.ReadChanges().Overflow;
  }
  ASSERT_TRUE(overflow);
  EXPECT_EQ(watch.WatchedFolders(), 5u);  // root, late, late/deep, renamed, renamed/inner
  ReadUntilFence(watch, root);
  root.WriteFile("late/deep/f", "1");
  root.WriteFile("renamed/inner/f", "1");
  outside.WriteFile("leaving/f", "1");
  EXPECT_EQ(Describe(ReadUntilFence(watch, root)),
            Describe({Created("late/deep/f"), Modified("late/deep/f"), Created("renamed/inner/f"),
                      Modified("renamed/inner/f")}));
}

// The limit is lowered in a user namespace of a child process; the machine's stays untouched.
TEST(TDirWatchLimit, FoldersBeyondTheLimitAreCountedAndTheRestStillWatched) {
  TTempDir root;
  for (const char* folder : {"a/a1/a2", "b", "c", "d", "e", "f", "g"}) root.MakeDir(folder);
  const test::TChildRun run = test::RunWithWatchLimit(4, [&] {
    TDirWatch watch(root.Path());
    std::printf("valid=%d watched=%zu unwatched=%zu\n", watch.Valid() ? 1 : 0,
                watch.WatchedFolders(), watch.UnwatchedFolders());
    root.MakeDir("h");
    root.WriteFile("top", "x");
    std::vector<TDirChange> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::find(seen.begin(), seen.end(), Modified("top")) == seen.end() &&
           std::chrono::steady_clock::now() < deadline) {
      watch.WaitForChanges(100);
      for (TDirChange& change : watch.ReadChanges().Changes) seen.push_back(std::move(change));
    }
    std::printf("%sunwatched=%zu\n", Describe(seen).c_str(), watch.UnwatchedFolders());
  });
  if (!run.Supported) GTEST_SKIP() << "no user namespaces here";
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "valid=1 watched=4 unwatched=6\nC h\nC top\nM top\nunwatched=7\n");
}

}  // namespace
}  // namespace dovrin::platform
