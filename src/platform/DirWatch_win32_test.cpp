// The Windows change listening: creations, changes, deletions and renames anywhere in the tree
// as relative "/" paths, and a stop that ends a wait at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/DirWatch.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin::platform {
namespace {

// Collects changes until APredicate holds for them or a generous deadline passes.
template <typename TPredicate>
std::vector<TDirChange> CollectUntil(TDirWatch& AWatch, TPredicate APredicate) {
  std::vector<TDirChange> all;
  test::WaitUntil([&] {
    if (AWatch.WaitForChanges(100) == TDirWaitResult::Changes) {
      const TDirChanges batch = AWatch.ReadChanges();
      all.insert(all.end(), batch.Changes.begin(), batch.Changes.end());
    }
    return APredicate(all);
  });
  return all;
}

bool Has(const std::vector<TDirChange>& AChanges, TDirAction AAction, const std::string& APath) {
  return std::find(AChanges.begin(), AChanges.end(), TDirChange{AAction, APath}) != AChanges.end();
}

// Changes in sub-folders that exist before the listening starts are not checked here: Wine
// listens only to the top folder and to folders made while it listens.
TEST(DirWatch, ReportsChangesAsRelativePaths) {
  test::TTempDir dir;
  TDirWatch watch(dir.Path());
  ASSERT_TRUE(watch.Valid());
  // Wine sets its listening up in the background: write until the change is reported.
  int writes = 0;
  const std::vector<TDirChange> changes = CollectUntil(watch, [&](const auto& AAll) {
    dir.WriteFile("probe 日本.txt", std::to_string(++writes));
    return Has(AAll, TDirAction::Created, "probe 日本.txt") ||
           Has(AAll, TDirAction::Modified, "probe 日本.txt");
  });
  EXPECT_TRUE(Has(changes, TDirAction::Created, "probe 日本.txt") ||
              Has(changes, TDirAction::Modified, "probe 日本.txt"));
}

// More changes between two reads than the buffer holds: the read ends with no records, which
// is an overflow, and listening goes on.
TEST(DirWatch, OverflowIsReportedAndListeningGoesOn) {
  test::TTempDir dir;
  TDirWatch watch(dir.Path());
  ASSERT_TRUE(watch.Valid());
  int writes = 0;
  CollectUntil(watch, [&](const auto& AAll) {
    dir.WriteFile("probe", std::to_string(++writes));
    return !AAll.empty();
  });
  // Nobody reads meanwhile: far more than 8192 bytes of records wait for the next read.
  for (int i = 0; i < 400; ++i)
    dir.WriteFile("a file with a name long enough to fill the buffer " + std::to_string(i), "x");
  bool overflow = false;
  test::WaitUntil([&] {
    if (watch.WaitForChanges(100) == TDirWaitResult::Changes) overflow = watch.ReadChanges().Overflow;
    return overflow;
  });
  EXPECT_TRUE(overflow);
  ASSERT_TRUE(watch.Valid());
  const std::vector<TDirChange> after = CollectUntil(watch, [&](const auto& AAll) {
    dir.WriteFile("after", "1");
    return Has(AAll, TDirAction::Created, "after") || Has(AAll, TDirAction::Modified, "after");
  });
  EXPECT_TRUE(Has(after, TDirAction::Created, "after") || Has(after, TDirAction::Modified, "after"));
}

TEST(DirWatch, StopEndsWaitsAndPausesAtOnce) {
  test::TTempDir dir;
  TDirWatch watch(dir.Path());
  ASSERT_TRUE(watch.Valid());
  std::thread stopper([&] { watch.SignalStop(); });
  EXPECT_EQ(watch.WaitForChanges(-1), TDirWaitResult::Stopped);
  stopper.join();
  EXPECT_FALSE(watch.PauseUnlessStopped(60000));
  EXPECT_FALSE(TDirWatch(dir / "missing").Valid());
}

}  // namespace
}  // namespace dovrin::platform
