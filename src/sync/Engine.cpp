// Sync engine: planning and running the pulls from one peer, remote deletions, notices.
#include "sync/Engine.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Captions.hpp"
#include "core/RelPath.hpp"
#include "fs/LeftOut.hpp"
#include "fs/Scanner.hpp"
#include "fs/Watcher.hpp"
#include "net/TransferBatch.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

namespace {
namespace stdfs = std::filesystem;

template <typename TAction>
class TScopeExit {
 public:
  explicit TScopeExit(TAction AAction) : FAction(std::move(AAction)) {}
  ~TScopeExit() { FAction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  TAction FAction;
};

// The peer's time for a received file, to the millisecond; none for a time that rounds to the
// second 0 of 1970 (unknown).
std::optional<int64_t> StampOf(TDateTime AModifiedUtc) {
  if (DateTimeToUnixSeconds(AModifiedUtc) == 0) return std::nullopt;
  return DateTimeToUnixMs(AModifiedUtc);
}

// Folded path → the first entry with that path, built once per pass over the shared list.
std::unordered_map<std::string, size_t> IndexByFoldedPath(const TFileEntries& AEntries) {
  std::unordered_map<std::string, size_t> index;
  index.reserve(AEntries.size());
  for (size_t i = 0; i < AEntries.size(); ++i)
    index.try_emplace(FoldedPathKey(AEntries[i].RelPath), i);
  return index;
}
}  // namespace

struct TSyncEngine::TPullJob {
  TFileEntry Remote;
  bool CompareDigest = false;
  // The matching local entry's own path (empty when there is none). A pull replaces that very
  // file even where the peer spells the path in another letter case, so a case-sensitive file
  // system does not end up with two files for one entry.
  RawUtf8 LocalRelPath;
};

TSyncEngine::TSyncEngine(std::string ARootDir, const TPublishedFileList& AList,
                         TEngineHandlers AHandlers, TReportSink& AReport, TEngineTimings ATimings)
    : FRootDir(std::move(ARootDir)),
      FList(AList),
      FHandlers(std::move(AHandlers)),
      FReport(AReport),
      FTimings(ATimings) {}

TSyncEngine::~TSyncEngine() { Cancel(); }

void TSyncEngine::SetWatcher(std::shared_ptr<TFileWatcher> AWatcher) {
  std::lock_guard guard(FWatcherLock);
  FWatcher = std::move(AWatcher);
}

std::shared_ptr<TFileWatcher> TSyncEngine::Watcher() const {
  std::lock_guard guard(FWatcherLock);
  return FWatcher;
}

void TSyncEngine::Suppress(const RawUtf8& ARelPath, TSuppression AWhat) {
  if (auto watcher = Watcher()) watcher->SuppressPath(ARelPath, AWhat);
}

void TSyncEngine::Unsuppress(const RawUtf8& ARelPath, TSuppression AWhat) {
  if (auto watcher = Watcher()) watcher->UnsuppressPath(ARelPath, AWhat);
}

std::vector<RawUtf8> TSyncEngine::HoldWrites(const std::vector<RawUtf8>& AFiles) {
  std::vector<RawUtf8> held = AFiles;
  std::set<RawUtf8> folders;
  for (const RawUtf8& file : AFiles)
    for (size_t slash = file.find('/'); slash != RawUtf8::npos; slash = file.find('/', slash + 1))
      folders.insert(file.substr(0, slash));
  held.insert(held.end(), folders.begin(), folders.end());
  for (const RawUtf8& path : held) Suppress(path, TSuppression::Writes);
  return held;
}

void TSyncEngine::LiftWrites(const std::vector<RawUtf8>& AHeld) {
  for (const RawUtf8& path : AHeld) Unsuppress(path, TSuppression::Writes);
}

bool TSyncEngine::IsCancelled() {
  std::lock_guard guard(FCancelLock);
  return FIsCancelled;
}

bool TSyncEngine::PauseUnlessCancelled(std::chrono::milliseconds ADelay) {
  std::unique_lock guard(FCancelLock);
  return !FCancelled.wait_for(guard, ADelay, [this] { return FIsCancelled; });
}

void TSyncEngine::Cancel() {
  {
    std::lock_guard guard(FCancelLock);
    FIsCancelled = true;
  }
  FCancelled.notify_all();
  FCancel.Cancel();
}

bool TSyncEngine::DeletedSince(const TFileEntry& APeerEntry) const {
  const TFileListPtr snapshot = FList.Current();
  const auto found = snapshot->Deleted->find(FoldedPathKey(APeerEntry.RelPath));
  return found != snapshot->Deleted->end() && APeerEntry.ModifiedUtc <= found->second.DeletedUtc;
}

std::vector<TSyncEngine::TPullJob> TSyncEngine::PlanPulls(const TFileEntries& ARemote,
                                                          std::vector<RawUtf8>& ADeletedHere) {
  const TFileListPtr snapshot = FList.Current();
  const TFileEntries& local = snapshot->Entries;
  // The few entries of a change are looked up one by one; an index of the local list would
  // cost more than the change itself in a large folder.
  constexpr size_t kLookedUpOneByOne = 16;
  const std::unordered_map<std::string, size_t> index =
      ARemote.size() > kLookedUpOneByOne ? IndexByFoldedPath(local)
                                         : std::unordered_map<std::string, size_t>();
  const auto findLocal = [&](const RawUtf8& APath) -> const TFileEntry* {
    if (ARemote.size() <= kLookedUpOneByOne) {
      const auto found = std::find_if(local.begin(), local.end(), [&](const TFileEntry& AEntry) {
        return SameRelPath(AEntry.RelPath, APath);
      });
      return found == local.end() ? nullptr : &*found;
    }
    const auto found = index.find(FoldedPathKey(APath));
    return found == index.end() ? nullptr : &local[found->second];
  };
  std::vector<TPullJob> jobs;
  for (const TFileEntry& remote : ARemote) {
    if (!IsSafeRelPath(remote.RelPath) || IsLeftOut(remote.RelPath, false)) continue;
    if (FHandlers.IsIgnored && FHandlers.IsIgnored(remote.RelPath)) continue;
    const TFileEntry* localEntry = findLocal(remote.RelPath);
    if (!localEntry && DeletedSince(remote)) {
      ADeletedHere.push_back(remote.RelPath);
      continue;
    }
    switch (DecidePull(remote, localEntry)) {
      case TPullDecision::Skip:
        break;
      case TPullDecision::Pull:
        jobs.push_back({remote, false, localEntry ? localEntry->RelPath : RawUtf8()});
        break;
      case TPullDecision::CompareDigest:
        jobs.push_back({remote, true, localEntry->RelPath});
        break;
    }
  }
  return jobs;
}

// Hashing happens here, outside the entries lock and on the pulling thread.
bool TSyncEngine::ShouldPull(const TPullJob& AJob) {
  if (!AJob.CompareDigest) return true;
  const RawUtf8 localDigest = ComputeFileSha256(LocalPathOf(FRootDir, AJob.LocalRelPath));
  return DigestCallsForPull(AJob.Remote.Sha256, localDigest);
}

bool TSyncEngine::DownloadWithRetries(const RawUtf8& APeerIP, uint16_t APeerPort,
                                      const TFileEntry& ARemote, const std::string& ALocalPath) {
  TTransferProgress progress;
  if (ARemote.Size >= BigFileThreshold) {
    // Rewritten only when the text changes: at most ~100 writes for a file of any size.
    progress = [this, path = ARemote.RelPath, last = RawUtf8()](int64_t ADone,
                                                                int64_t ATotal) mutable {
      RawUtf8 text = ProgressText(path, ADone, ATotal);
      if (text.empty() || text == last) return;
      last = text;
      FReport.Progress(path, ADone, ATotal);
    };
  }
  for (int attempt = 1;; ++attempt) {
    if (DownloadFile(APeerIP, APeerPort, ARemote.RelPath, ALocalPath, progress, &FCancel,
                     StampOf(ARemote.ModifiedUtc)))
      return true;
    if (attempt >= FTimings.DownloadAttempts) return false;
    if (!PauseUnlessCancelled(FTimings.RetryPauseStep * (attempt + 1))) return false;
  }
}

bool TSyncEngine::Pull(const RawUtf8& APeerIP, uint16_t APeerPort, const TPullJob& AJob) {
  const TFileEntry& remote = AJob.Remote;
  const std::string localPath =
      LocalPathOf(FRootDir, AJob.LocalRelPath.empty() ? remote.RelPath : AJob.LocalRelPath);
  // Held back while it is written; once the owner has the entry, a late report of the write
  // matches the list and is known to be ours.
  const std::vector<RawUtf8> held = HoldWrites({remote.RelPath});
  TScopeExit lift([&] { LiftWrites(held); });
  const bool big = remote.Size >= BigFileThreshold;
  bool ok = false;
  {
    // The last progress line stays on screen; what follows starts on a fresh line.
    TScopeExit endProgress([this, big] {
      if (big) FReport.ProgressEnd();
    });
    ok = DownloadWithRetries(APeerIP, APeerPort, remote, localPath);
  }
  if (!ok) return false;
  FReport.FileReceived(remote.RelPath, remote.Size);
  if (FHandlers.OnPulled) FHandlers.OnPulled({remote});
  return true;
}

// What the workers of one sync share.
struct TSyncEngine::TPullRun {
  TPullRun(const RawUtf8& APeerIP, uint16_t APeerPort, const std::vector<TPullJob>& AJobs)
      : PeerIP(APeerIP), PeerPort(APeerPort), Jobs(AJobs), FirstFailed(AJobs.size()) {}

  const RawUtf8& PeerIP;
  uint16_t PeerPort;
  const std::vector<TPullJob>& Jobs;
  std::atomic<int32_t> Received{0};
  std::atomic<int64_t> Bytes{0};
  std::atomic<int32_t> Failed{0};
  std::atomic<size_t> FirstFailed;
  bool FirstUnavailable = false;     // written by the worker that set FirstFailed
  std::atomic<bool> Stopped{false};  // a local file-system error ends the sync

  void Got(size_t AJob) {
    ++Received;
    Bytes += Jobs[AJob].Remote.Size;
  }
  // AUnavailable: the peer answered that it has no readable file there.
  void Lost(size_t AJob, bool AUnavailable = false) {
    ++Failed;
    size_t none = Jobs.size();
    if (FirstFailed.compare_exchange_strong(none, AJob)) FirstUnavailable = AUnavailable;
  }
};

// Small files travel many to a connection (a peer that does not know that request gets them one
// by one); big ones one to a connection each, with their progress bar.
std::vector<std::vector<size_t>> TSyncEngine::GroupJobs(const std::vector<TPullJob>& AJobs,
                                                        bool ABatches) {
  std::vector<std::vector<size_t>> units;
  std::vector<size_t> batch;
  int64_t batchBytes = 0;
  for (size_t i = 0; i < AJobs.size(); ++i) {
    if (!ABatches || AJobs[i].Remote.Size >= BigFileThreshold) {
      units.push_back({i});
      continue;
    }
    batch.push_back(i);
    batchBytes += AJobs[i].Remote.Size;
    if (batch.size() >= kBatchTargetFiles || batchBytes >= kBatchTargetBytes) {
      units.push_back(std::move(batch));
      batch.clear();
      batchBytes = 0;
    }
  }
  if (!batch.empty()) units.push_back(std::move(batch));
  return units;
}

// Whether AJob is still to be pulled: the contents differ, and no deletion came meanwhile.
bool TSyncEngine::StillWanted(const TPullJob& AJob) {
  if (!ShouldPull(AJob)) return false;
  return !AJob.LocalRelPath.empty() || !DeletedSince(AJob.Remote);
}

void TSyncEngine::PullOne(TPullRun& ARun, size_t AJob, std::counting_semaphore<>& ABigSlots) {
  const TPullJob& job = ARun.Jobs[AJob];
  if (!StillWanted(job)) return;
  const bool big = job.Remote.Size >= BigFileThreshold;
  if (big) ABigSlots.acquire();
  TScopeExit releaseSlot([&] {
    if (big) ABigSlots.release();
  });
  if (Pull(ARun.PeerIP, ARun.PeerPort, job))
    ARun.Got(AJob);
  else if (!IsCancelled())
    ARun.Lost(AJob);
}

void TSyncEngine::PullBatch(TPullRun& ARun, const std::vector<size_t>& AUnit,
                            std::counting_semaphore<>& ABigSlots) {
  std::vector<size_t> wanted;
  std::vector<TBatchItem> items;
  for (const size_t i : AUnit) {
    const TPullJob& job = ARun.Jobs[i];
    if (!StillWanted(job)) continue;
    wanted.push_back(i);
    items.push_back(
        {job.Remote.RelPath,
         LocalPathOf(FRootDir, job.LocalRelPath.empty() ? job.Remote.RelPath : job.LocalRelPath),
         job.Remote.ModifiedUtc});
  }
  if (items.empty()) return;
  std::vector<RawUtf8> files;
  files.reserve(items.size());
  for (const TBatchItem& item : items) files.push_back(item.RelPath);
  const std::vector<RawUtf8> held = HoldWrites(files);
  TScopeExit lift([&] { LiftWrites(held); });
  const TBatchOutcome outcome = DownloadFiles(ARun.PeerIP, ARun.PeerPort, items, &FCancel);
  if (outcome.Unsupported) FPeerLists.RefusesBatches(ARun.PeerIP, ARun.PeerPort);
  // The owner takes the batch's files in one hand-over, before the holds are lifted.
  std::vector<TFileEntry> pulled;
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (k >= outcome.Items.size() || outcome.Items[k] != TBatchItemResult::Received) continue;
    pulled.push_back(ARun.Jobs[wanted[k]].Remote);
    ARun.Got(wanted[k]);
  }
  if (!pulled.empty()) {
    FReport.FilesReceived(pulled);
    if (FHandlers.OnPulled) FHandlers.OnPulled(std::move(pulled));
  }
  for (size_t k = 0; k < wanted.size(); ++k) {
    const TBatchItemResult result =
        k < outcome.Items.size() ? outcome.Items[k] : TBatchItemResult::Failed;
    if (result == TBatchItemResult::Failed && !IsCancelled()) {
      // One by one, with the usual attempts: a broken batch costs no file more than that.
      PullOne(ARun, wanted[k], ABigSlots);
    } else if (result == TBatchItemResult::Missing && !IsCancelled()) {
      // Gone, or there but unreadable (locked, no permission), which no later list would tell:
      // counted, so the sync is tried again until the peer's list drops it or it arrives.
      ARun.Lost(wanted[k], true);
    }
  }
}

TSyncStats TSyncEngine::SyncWithPeer(const RawUtf8& APeerIP, uint16_t APeerPort,
                                     const RawUtf8& /*APeerName*/) {
  TSyncStats stats;
  TFileEntries remote;
  // While everything the peer listed is here, a notice's sync plans from what changed alone.
  TListScope scope = TListScope::Whole;
  stats.ListFetched =
      FPeerLists.Fetch(APeerIP, APeerPort, remote, &FCancel,
                       FPeerLists.ChangesWillDo(APeerIP, APeerPort), &scope);
  bool complete = false;  // stays so when this raises or is cancelled
  TScopeExit planned([&] {
    if (stats.ListFetched) FPeerLists.Planned(APeerIP, APeerPort, scope, complete);
  });
  if (remote.empty()) {
    complete = !IsCancelled();
    return stats;
  }
  const std::vector<TPullJob> jobs = PlanPulls(remote, stats.DeletedHere);
  if (jobs.empty()) {
    complete = stats.DeletedHere.empty() && !IsCancelled();
    return stats;
  }
  int64_t plannedBytes = 0;
  for (const TPullJob& job : jobs) plannedBytes += job.Remote.Size;
  FReport.PullsPlanned(static_cast<int32_t>(jobs.size()), plannedBytes);
  TScopeExit finished([this] { FReport.PullsFinished(); });

  TPullRun run(APeerIP, APeerPort, jobs);
  const std::vector<std::vector<size_t>> units =
      GroupJobs(jobs, FPeerLists.TakesBatches(APeerIP, APeerPort));
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  std::counting_semaphore<> bigSlots(std::max(1, FTimings.ParallelBigDownloads));
  auto work = [&] {
    for (size_t u = next++; u < units.size() && !run.Stopped && !IsCancelled(); u = next++) {
      try {
        if (units[u].size() > 1 || (jobs[units[u][0]].Remote.Size < BigFileThreshold &&
                                    FPeerLists.TakesBatches(APeerIP, APeerPort)))
          PullBatch(run, units[u], bigSlots);
        else
          PullOne(run, units[u][0], bigSlots);
      } catch (...) {
        // A local file-system error ends this sync; the files in flight finish first.
        std::lock_guard guard(failureLock);
        if (!failure) failure = std::current_exception();
        run.Stopped = true;
      }
    }
  };
  {
    const int streams = FPeerLists.TakesBatches(APeerIP, APeerPort)
                            ? std::min(FTimings.ParallelDownloads, FTimings.ParallelBatches)
                            : FTimings.ParallelDownloads;
    const size_t helpers =
        std::min(units.size(), static_cast<size_t>(std::max(1, streams))) - 1;
    std::vector<std::jthread> pool;
    for (size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  stats.Received = run.Received;
  stats.BytesReceived = run.Bytes;
  stats.Failed = run.Failed;
  complete = stats.Failed == 0 && stats.DeletedHere.empty() && !IsCancelled();
  if (run.FirstFailed < jobs.size()) {
    stats.FirstFailedPath = jobs[run.FirstFailed].Remote.RelPath;
    stats.FirstFailedReason = run.FirstUnavailable
                                  ? std::string(kPeerHasNoReadableCopy)
                                  : "the peer did not send it after " +
                                        std::to_string(FTimings.DownloadAttempts) + " attempts";
  }
  return stats;
}

bool TSyncEngine::HandleRemoteDelete(const RawUtf8& ARelPath) {
  if (!IsSafeRelPath(ARelPath)) return false;
  const std::string localPath = LocalPathOf(FRootDir, ARelPath);
  // Through the platform layer, which takes the UTF-8 path as it is on every system.
  if (!platform::IsRegularFile(localPath)) return false;
  platform::DeleteFile(localPath);  // a file that stays is listed again by the next rescan
  FReport.RemoteDeleted(ARelPath);
  return true;
}

void TSyncEngine::RemoveEmptyFolders(std::vector<RawUtf8> AFolders) {
  // Deepest first, so a folder emptied by removing its sub-folders goes too.
  std::sort(AFolders.begin(), AFolders.end(),
            [](const RawUtf8& A, const RawUtf8& B) { return A.size() > B.size(); });
  AFolders.erase(std::unique(AFolders.begin(), AFolders.end()), AFolders.end());
  std::set<RawUtf8> tried;
  for (RawUtf8 folder : AFolders) {
    while (!folder.empty() && IsSafeRelPath(folder) && tried.insert(folder).second) {
      if (!platform::RemoveEmptyFolder(LocalPathOf(FRootDir, folder))) break;
      const size_t slash = folder.rfind('/');
      folder.resize(slash == RawUtf8::npos ? 0 : slash);
    }
  }
}

}  // namespace dovrin
