// Change watcher: batches the folder's change records, filters them and hands them to the owner.
#include "fs/Watcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/RelPath.hpp"
#include "fs/LeftOut.hpp"
#include "platform/DirWatch.hpp"
#include "platform/TextCase.hpp"

namespace dovrin {

namespace {
constexpr int64_t kReadEveryMs = 20;  // within a batch's pause

TFileAction ToFileAction(platform::TDirAction AAction) {
  switch (AAction) {
    case platform::TDirAction::Created:
      return faCreated;
    case platform::TDirAction::Deleted:
      return faDeleted;
    case platform::TDirAction::Modified:
      break;
  }
  return faModified;
}

}  // namespace

bool IsIgnoredPath(std::string_view ARelPath) {
  // The kind of a deleted path is unknown; taken as a file, as the program itself is one.
  return IsLeftOut(ARelPath, false);
}

struct TFileWatcher::TImpl {
  TImpl(const std::string& ARootDir, TWatcherHandlers AHandlers, uint32_t ABatchDelayMs)
      : FHandlers(std::move(AHandlers)), FBatchDelayMs(ABatchDelayMs), FDirWatch(ARootDir) {}

  void Execute();
  void ReportWatchLimitOnce();
  // One batch: the records read now and through the pause after them; false once stopped.
  bool GatherBatch(platform::TDirChanges& ABatch);
  void HandleBatch(const platform::TDirChanges& ABatch);
  void HandleChange(const platform::TDirChange& AChange);
  bool IsSuppressed(const RawUtf8& ARelPath, TFileAction AAction) const;

  const TWatcherHandlers FHandlers;
  const uint32_t FBatchDelayMs;
  platform::TDirWatch FDirWatch;  // used by the thread alone, apart from SignalStop
  std::atomic<bool> FTerminated{false};
  bool FLimitReported = false;
  mutable TLightLock FSuppressLock;
  // Folded path → suppressions in force. A hash table, because a sync of many files keeps
  // thousands of paths held back at once and every reported change is looked up here.
  // One table per TSuppression kind.
  std::unordered_map<std::string, uint32_t> FSuppressed[2];
  std::thread FThread;
};

void TFileWatcher::TImpl::Execute() {
  try {
    if (!FDirWatch.Valid()) return;  // a missing folder: nothing to report, ever
    ReportWatchLimitOnce();
    while (!FTerminated.load()) {
      // No time-out needed: the stop event stays signalled once set.
      if (FDirWatch.WaitForChanges(-1) != platform::TDirWaitResult::Changes) return;
      platform::TDirChanges batch;
      if (!GatherBatch(batch)) return;
      HandleBatch(batch);
    }
  } catch (...) {
    // A handler's error ends the watcher; the program runs on without local change reports.
  }
}

// Reads now, so that new folders get their watches at once, and goes on reading through the
// pause: a burst (a pull of thousands of files makes five records each) would otherwise fill
// the system's queue, which drops records once full and forces a walk of the whole folder.
bool TFileWatcher::TImpl::GatherBatch(platform::TDirChanges& ABatch) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point end = TClock::now() + std::chrono::milliseconds(FBatchDelayMs);
  for (bool more = true; more;) {
    platform::TDirChanges read = FDirWatch.ReadChanges();
    ReportWatchLimitOnce();
    ABatch.Overflow = ABatch.Overflow || read.Overflow;
    // What a pull writes is held back while it writes: checked as the records are read, while
    // the hold is most likely still in force, and again when they are handled.
    for (platform::TDirChange& change : read.Changes)
      if (!IsSuppressed(change.RelPath, ToFileAction(change.Action)))
        ABatch.Changes.push_back(std::move(change));
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - TClock::now()).count();
    if (left <= 0) return !FTerminated.load();
    // Records come in a stream during a pull; taking them some at a time costs fewer reads,
    // and the system's queue holds far more than arrive meanwhile.
    if (!FDirWatch.PauseUnlessStopped(static_cast<uint32_t>(std::min<int64_t>(left, kReadEveryMs))))
      return false;
    left = std::chrono::ceil<std::chrono::milliseconds>(end - TClock::now()).count();
    if (left <= 0) continue;  // read what came during the pause, then hand the batch over
    switch (FDirWatch.WaitForChanges(static_cast<int>(left))) {
      case platform::TDirWaitResult::Changes:
        break;
      case platform::TDirWaitResult::TimedOut:
        more = false;
        break;
      case platform::TDirWaitResult::Stopped:
      case platform::TDirWaitResult::Failed:
        return false;
    }
  }
  return !FTerminated.load();
}

void TFileWatcher::TImpl::ReportWatchLimitOnce() {
  const size_t unwatched = FDirWatch.UnwatchedFolders();
  if (FLimitReported || unwatched == 0) return;
  FLimitReported = true;
  if (FHandlers.OnWatchLimit) FHandlers.OnWatchLimit(unwatched);
}

void TFileWatcher::TImpl::HandleBatch(const platform::TDirChanges& ABatch) {
  const platform::TDirChange* previous = nullptr;
  for (const platform::TDirChange& change : ABatch.Changes) {
    if (FTerminated.load()) return;
    // A long write arrives as a run of identical records; the owner needs to hear it once.
    if (previous != nullptr && *previous == change) continue;
    previous = &change;
    HandleChange(change);
  }
  if (ABatch.Overflow && FHandlers.OnOverflow && !FTerminated.load()) FHandlers.OnOverflow();
}

void TFileWatcher::TImpl::HandleChange(const platform::TDirChange& AChange) {
  if (IsIgnoredPath(AChange.RelPath) || ContainsDotDot(AChange.RelPath)) return;

  const TFileAction action = ToFileAction(AChange.Action);
  if (IsSuppressed(AChange.RelPath, action)) return;
  if (FHandlers.OnChange) FHandlers.OnChange(action, AChange.RelPath);
}

bool TFileWatcher::TImpl::IsSuppressed(const RawUtf8& ARelPath, TFileAction AAction) const {
  const std::string key = FoldedPathKey(ARelPath);
  std::lock_guard guard(FSuppressLock);
  if (FSuppressed[static_cast<size_t>(TSuppression::AllChanges)].contains(key)) return true;
  return AAction != faDeleted &&
         FSuppressed[static_cast<size_t>(TSuppression::Writes)].contains(key);
}

TFileWatcher::TFileWatcher(std::string ARootDir, TWatcherHandlers AHandlers, uint32_t ABatchDelayMs)
    : FImpl(std::make_unique<TImpl>(ARootDir, std::move(AHandlers), ABatchDelayMs)) {
  FImpl->FThread = std::thread([impl = FImpl.get()] { impl->Execute(); });
}

TFileWatcher::~TFileWatcher() {
  SignalStop();
  WaitFor();
}

void TFileWatcher::SignalStop() {
  FImpl->FTerminated.store(true);
  FImpl->FDirWatch.SignalStop();
}

void TFileWatcher::WaitFor() {
  if (FImpl->FThread.joinable()) FImpl->FThread.join();
}

void TFileWatcher::SuppressPath(const RawUtf8& ARelPath, TSuppression AWhat) {
  std::string key = FoldedPathKey(ARelPath);
  std::lock_guard guard(FImpl->FSuppressLock);
  ++FImpl->FSuppressed[static_cast<size_t>(AWhat)][std::move(key)];
}

void TFileWatcher::UnsuppressPath(const RawUtf8& ARelPath, TSuppression AWhat) {
  const std::string key = FoldedPathKey(ARelPath);
  std::lock_guard guard(FImpl->FSuppressLock);
  auto& table = FImpl->FSuppressed[static_cast<size_t>(AWhat)];
  const auto held = table.find(key);
  if (held == table.end()) return;
  if (--held->second == 0) table.erase(held);
}

bool TFileWatcher::IsSuppressed(const RawUtf8& ARelPath, TFileAction AAction) const {
  return FImpl->IsSuppressed(ARelPath, AAction);
}

}  // namespace dovrin
