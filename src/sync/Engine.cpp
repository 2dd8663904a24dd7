// Sync engine: planning and running the pulls from one peer, remote deletions, notices.
#include "sync/Engine.hpp"

#include <exception>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Captions.hpp"
#include "core/RelPath.hpp"
#include "fs/Scanner.hpp"
#include "fs/Watcher.hpp"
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

// Stamps a received file with the peer's time to the millisecond, so a rescan lists what the
// peer lists; a failure is ignored, as is a time that rounds to the second 0 of 1970.
void SetModifiedUtc(const std::string& APath, TDateTime ATime) {
  if (DateTimeToUnixSeconds(ATime) == 0) return;
  platform::SetLastWriteTimeMs(APath, DateTimeToUnixMs(ATime));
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

// Records pulled files in the shared list in small batches: one pass over the list per batch
// instead of one linear search per file, so pulling many small files stays linear.
class TSyncEngine::TEntryCommitter {
 public:
  TEntryCommitter(TFileEntries& AEntries, TLightLock& ALock) : FEntries(AEntries), FLock(ALock) {}

  void Add(const TFileEntry& AEntry) {
    std::vector<TFileEntry> batch;
    {
      std::lock_guard guard(FPendingLock);
      FPending.push_back(AEntry);
      const auto now = std::chrono::steady_clock::now();
      if (FPending.size() < kMaxBatch && now - FLastCommit < kMaxDelay) return;
      FLastCommit = now;
      batch.swap(FPending);
    }
    Commit(batch);
  }

  void Flush() {
    std::vector<TFileEntry> batch;
    {
      std::lock_guard guard(FPendingLock);
      batch.swap(FPending);
    }
    Commit(batch);
  }

 private:
  static constexpr size_t kMaxBatch = 256;
  static constexpr std::chrono::milliseconds kMaxDelay{50};

  // An existing entry takes the peer's size, time and digest and keeps its own path.
  static void Apply(TFileEntry& AEntry, const TFileEntry& ARemote) {
    AEntry.Size = ARemote.Size;
    AEntry.ModifiedUtc = ARemote.ModifiedUtc;
    AEntry.Sha256 = ARemote.Sha256;
  }

  void Commit(const std::vector<TFileEntry>& ABatch) {
    if (ABatch.empty()) return;
    std::lock_guard guard(FLock);
    if (ABatch.size() == 1) {
      if (TFileEntry* entry = FindEntry(FEntries, ABatch.front().RelPath))
        Apply(*entry, ABatch.front());
      else
        FEntries.push_back(ABatch.front());
      return;
    }
    auto index = IndexByFoldedPath(FEntries);
    for (const TFileEntry& remote : ABatch) {
      auto [it, added] = index.try_emplace(FoldedPathKey(remote.RelPath), FEntries.size());
      if (added)
        FEntries.push_back(remote);
      else
        Apply(FEntries[it->second], remote);
    }
  }

  TFileEntries& FEntries;
  TLightLock& FLock;
  std::mutex FPendingLock;
  std::vector<TFileEntry> FPending;
  std::chrono::steady_clock::time_point FLastCommit = std::chrono::steady_clock::now();
};

TSyncEngine::TSyncEngine(std::string ARootDir, TFileEntries& AEntries, TLightLock& AEntriesLock,
                         TEngineTimings ATimings)
    : FRootDir(std::move(ARootDir)),
      FEntries(AEntries),
      FEntriesLock(AEntriesLock),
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

// The lift runs on the timer thread, so the quiet time never holds up the next download or
// request; it reaches whichever watcher is current then.
void TSyncEngine::UnsuppressLater(const RawUtf8& ARelPath, TSuppression AWhat,
                                  std::chrono::milliseconds ADelay) {
  FTimers.After(ADelay, [this, ARelPath, AWhat] {
    if (auto watcher = Watcher()) watcher->UnsuppressPath(ARelPath, AWhat);
  });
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
  FTimers.Stop();
}

std::vector<TSyncEngine::TPullJob> TSyncEngine::PlanPulls(const TFileEntries& ARemote) {
  std::vector<TFileEntry> local;
  std::unordered_map<std::string, size_t> index;
  {
    // Copy what the decisions need and release the lock: nothing slow happens under it.
    std::lock_guard guard(FEntriesLock);
    local.reserve(FEntries.size());
    for (const TFileEntry& entry : FEntries)
      local.push_back({entry.RelPath, entry.Size, entry.ModifiedUtc, {}});
  }
  index = IndexByFoldedPath(local);
  std::vector<TPullJob> jobs;
  for (const TFileEntry& remote : ARemote) {
    if (!IsSafeRelPath(remote.RelPath)) continue;
    const auto found = index.find(FoldedPathKey(remote.RelPath));
    const TFileEntry* localEntry = found == index.end() ? nullptr : &local[found->second];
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
    progress = [path = ARemote.RelPath, last = RawUtf8()](int64_t ADone, int64_t ATotal) mutable {
      RawUtf8 text = ProgressText(path, ADone, ATotal);
      if (text.empty() || text == last) return;
      last = text;
      Console().WriteProgress(text);
    };
  }
  for (int attempt = 1;; ++attempt) {
    if (DownloadFile(APeerIP, APeerPort, ARemote.RelPath, ALocalPath, progress, &FCancel))
      return true;
    if (attempt >= FTimings.DownloadAttempts) return false;
    if (!PauseUnlessCancelled(FTimings.RetryPauseStep * (attempt + 1))) return false;
  }
}

bool TSyncEngine::Pull(const RawUtf8& APeerIP, uint16_t APeerPort, const TPullJob& AJob,
                       TEntryCommitter& ACommitter) {
  const TFileEntry& remote = AJob.Remote;
  const std::string localPath =
      LocalPathOf(FRootDir, AJob.LocalRelPath.empty() ? remote.RelPath : AJob.LocalRelPath);
  Suppress(remote.RelPath, TSuppression::Writes);
  TScopeExit lift(
      [&] { UnsuppressLater(remote.RelPath, TSuppression::Writes, FTimings.DownloadQuiet); });
  const bool big = remote.Size >= BigFileThreshold;
  bool ok = false;
  {
    // The last progress line stays on screen; what follows starts on a fresh line.
    TScopeExit endProgress([big] {
      if (big) Console().EndProgress();
    });
    ok = DownloadWithRetries(APeerIP, APeerPort, remote, localPath);
  }
  if (!ok) return false;
  SetModifiedUtc(localPath, remote.ModifiedUtc);
  WriteLine(CapReceived, ccLightCyan, {remote.RelPath, SizeText(remote.Size)});
  ACommitter.Add(remote);
  return true;
}

TSyncStats TSyncEngine::SyncWithPeer(const RawUtf8& APeerIP, uint16_t APeerPort,
                                     const RawUtf8& /*APeerName*/) {
  TSyncStats stats;
  TFileEntries remote;
  FetchFileList(APeerIP, APeerPort, remote, &FCancel);
  if (remote.empty()) return stats;
  const std::vector<TPullJob> jobs = PlanPulls(remote);
  if (jobs.empty()) return stats;

  TEntryCommitter committer(FEntries, FEntriesLock);
  std::atomic<size_t> next{0};
  std::atomic<int32_t> received{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  std::counting_semaphore<> bigSlots(std::max(1, FTimings.ParallelBigDownloads));
  auto work = [&] {
    for (size_t i = next++; i < jobs.size() && !failed && !IsCancelled(); i = next++) {
      try {
        if (!ShouldPull(jobs[i])) continue;
        const bool big = jobs[i].Remote.Size >= BigFileThreshold;
        if (big) bigSlots.acquire();
        TScopeExit releaseSlot([&] {
          if (big) bigSlots.release();
        });
        if (Pull(APeerIP, APeerPort, jobs[i], committer)) ++received;
      } catch (...) {
        // A local file-system error ends this sync; the files in flight finish first.
        std::lock_guard guard(failureLock);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  {
    const size_t helpers =
        std::min(jobs.size(), static_cast<size_t>(std::max(1, FTimings.ParallelDownloads))) - 1;
    std::vector<std::jthread> pool;
    for (size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
  }
  committer.Flush();
  if (failure) std::rethrow_exception(failure);
  stats.Received = received;
  return stats;
}

void TSyncEngine::HandleRemoteDelete(const RawUtf8& ARelPath) {
  if (!IsSafeRelPath(ARelPath)) return;
  const std::string localPath = LocalPathOf(FRootDir, ARelPath);
  // Through the platform layer, which takes the UTF-8 path as it is on every system.
  if (!platform::IsRegularFile(localPath)) return;
  Suppress(ARelPath, TSuppression::AllChanges);
  TScopeExit lift(
      [&] { UnsuppressLater(ARelPath, TSuppression::AllChanges, FTimings.RemoteDeleteQuiet); });
  platform::DeleteFile(localPath);  // a file that stays is listed again by the next rescan
  WriteLine(CapRemoteDeleted, ccLightRed, {ARelPath});
  std::lock_guard guard(FEntriesLock);
  DeleteEntry(FEntries, ARelPath);
}

void TSyncEngine::NotifyPeersOfChange(const TPeerInfoDynArray& APeers) {
  for (const TPeerInfo& peer : APeers) SendChangesNotify(peer.IP, peer.TcpPort, &FCancel);
}

void TSyncEngine::NotifyPeersOfDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) {
  for (const TPeerInfo& peer : APeers) SendDeleteNotify(peer.IP, peer.TcpPort, ARelPath, &FCancel);
}

}  // namespace dovrin
