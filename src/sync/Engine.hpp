// Sync engine: pulls what a peer has newer, applies a peer's deletions, tells peers of changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileList.hpp"
#include "core/Report.hpp"
#include "core/Types.hpp"
#include "fs/Watcher.hpp"
#include "net/Transfer.hpp"
#include "sync/Decision.hpp"
#include "sync/PeerLists.hpp"

namespace dovrin {

// The reason given for a file the peer answered for with "no readable file here".
inline constexpr std::string_view kPeerHasNoReadableCopy =
    "the peer reported it missing or unreadable";

struct TSyncStats {
  int32_t Received = 0;
  int32_t Sent = 0;          // nothing is ever pushed: always 0
  int32_t Deleted = 0;       // not counted by any operation: always 0
  bool ListFetched = false;  // false: the peer's list could not be had
  // Files that could not be pulled after every attempt, or that the peer answered for with
  // "no readable file here" (gone since its list, or locked there).
  int32_t Failed = 0;
  int64_t BytesReceived = 0;
  RawUtf8 FirstFailedPath;
  RawUtf8 FirstFailedReason;
  // Paths not pulled because this copy saw them deleted after the peer's copy was written: the
  // peer is to be told of those deletions.
  std::vector<RawUtf8> DeletedHere;
  void Clear() { *this = TSyncStats{}; }
};

// Where the engine's results go; called from the pulling threads.
struct TEngineHandlers {
  // Files pulled and stamped (one, or those of one batch), for the local list; called before the
  // watcher may report them.
  std::function<void(std::vector<TFileEntry> AEntries)> OnPulled;
  // Whether the local rules leave a path out (never pulled); none: nothing is.
  std::function<bool(std::string_view ARelPath)> IsIgnored;
};

struct TEngineTimings {
  std::chrono::milliseconds RetryPauseStep{100};  // pause before attempt n is n × this
  int DownloadAttempts = 3;
  int ParallelDownloads = 16;  // files pulled at once from one peer
  // Batches pulled at once from a peer that takes them: each keeps its connection busy, so a
  // few fill the link, and more only make the file system's locks contended.
  int ParallelBatches = 4;
  // Of those, big files (which are bound by bandwidth, not round trips): a few are enough to fill
  // the link, and the peer's server keeps its other connections free for other copies.
  int ParallelBigDownloads = 2;
};

class TSyncEngine {
 public:
  // AList (the local list, read to plan pulls) and AReport belong to the caller and must outlive
  // the engine.
  TSyncEngine(std::string ARootDir, const TPublishedFileList& AList, TEngineHandlers AHandlers,
              TReportSink& AReport, TEngineTimings ATimings = {});
  ~TSyncEngine();  // Cancel
  TSyncEngine(const TSyncEngine&) = delete;
  TSyncEngine& operator=(const TSyncEngine&) = delete;

  // The watcher whose reports of the engine's own writes are held back; null for none.
  void SetWatcher(std::shared_ptr<TFileWatcher> AWatcher);

  // Pulls every file of the peer's list that is missing here or newer there. Raises the
  // file-system error of a download that cannot write locally, which ends this sync.
  TSyncStats SyncWithPeer(const RawUtf8& APeerIP, uint16_t APeerPort, const RawUtf8& APeerName);

  // Deletes the local file a peer deleted; true when a file was deleted (the caller then drops
  // its entry and remembers the deletion, which keeps the watcher's late report of it from
  // being passed on as this copy's own).
  bool HandleRemoteDelete(const RawUtf8& ARelPath);
  // Removes the folders of AFolders (relative) that are empty, deepest first, and then each
  // parent left empty, up to the first that still holds something; never the folder itself.
  void RemoveEmptyFolders(std::vector<RawUtf8> AFolders);

  // Aborts every transfer and pause in progress; later calls return at once. For stopping.
  void Cancel();

 private:
  struct TPullJob;
  struct TPullRun;

  std::shared_ptr<TFileWatcher> Watcher() const;
  void Suppress(const RawUtf8& ARelPath, TSuppression AWhat);
  void Unsuppress(const RawUtf8& ARelPath, TSuppression AWhat);
  // Holds back reports of writes to AFiles and to every folder above them (the folders a pull
  // makes would otherwise each be walked again as a local change); returns what it held, for
  // LiftWrites.
  std::vector<RawUtf8> HoldWrites(const std::vector<RawUtf8>& AFiles);
  void LiftWrites(const std::vector<RawUtf8>& AHeld);
  std::vector<TPullJob> PlanPulls(const TFileEntries& ARemote, std::vector<RawUtf8>& ADeletedHere);
  // Whether this copy saw APeerEntry's path deleted after the peer's copy was written.
  bool DeletedSince(const TFileEntry& APeerEntry) const;
  bool ShouldPull(const TPullJob& AJob);
  bool Pull(const RawUtf8& APeerIP, uint16_t APeerPort, const TPullJob& AJob);
  static std::vector<std::vector<size_t>> GroupJobs(const std::vector<TPullJob>& AJobs,
                                                    bool ABatches);
  bool StillWanted(const TPullJob& AJob);
  void PullOne(TPullRun& ARun, size_t AJob, std::counting_semaphore<>& ABigSlots);
  void PullBatch(TPullRun& ARun, const std::vector<size_t>& AUnit,
                 std::counting_semaphore<>& ABigSlots);
  bool DownloadWithRetries(const RawUtf8& APeerIP, uint16_t APeerPort, const TFileEntry& ARemote,
                           const std::string& ALocalPath);
  bool PauseUnlessCancelled(std::chrono::milliseconds ADelay);
  bool IsCancelled();

  const std::string FRootDir;
  const TPublishedFileList& FList;
  const TEngineHandlers FHandlers;
  TReportSink& FReport;
  const TEngineTimings FTimings;

  mutable std::mutex FWatcherLock;
  std::shared_ptr<TFileWatcher> FWatcher;

  TPeerLists FPeerLists;
  TCancelToken FCancel;
  std::mutex FCancelLock;
  std::condition_variable FCancelled;
  bool FIsCancelled = false;
};

}  // namespace dovrin
