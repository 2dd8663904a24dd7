// The controller's decisions: what each event of the services leads to. Runs on the event loop
// only; what it decides is done through TControllerActions, so it can be tested without a network.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/LocalFiles.hpp"
#include "core/ConsoleReport.hpp"
#include "core/EventLoop.hpp"
#include "core/QuietBatch.hpp"
#include "core/Types.hpp"

namespace dovrin {

inline constexpr int64_t kMaxClockDriftSeconds = 5;
inline constexpr uint64_t kStatusEveryMs = 5000;
inline constexpr uint64_t kFirstStatusAfterMs = 100;
inline constexpr uint64_t kPublishPulledEveryMs = 200;  // pulled files reach the served list
// The watcher can miss changes without an overflow (folders past the watch limit, file systems
// that report nothing); a walk every ten minutes catches those at a cost of one status query per
// file, which is well under a second even for 100,000 files.
inline constexpr uint64_t kSafetyScanEveryMs = 600000;
inline constexpr uint64_t kFirstRetryMs = 2000;     // after a sync that did not complete
inline constexpr uint64_t kLongestRetryMs = 60000;  // the pause doubles up to this

// Quiet times: a burst of changes is handled once per quiet time; what comes inside one is
// handled when it ends instead of being dropped.
struct TAppTimings {
  uint64_t LocalChangeQuietMs = 2000;
  uint64_t PeerNoticeQuietMs = 3000;
};

// What is on disk at a path now.
struct TPathState {
  bool Exists = false;
  bool IsFolder = false;
  int64_t Size = 0;
  TDateTime ModifiedUtc = 0.0;
};

// What the controller has done; each call returns at once (blocking work goes to workers).
class TControllerActions {
 public:
  virtual ~TControllerActions() = default;
  virtual TPeerInfoDynArray Peers() = 0;
  // Pulls from APeer on a worker; the result comes back as TController::OnSyncDone.
  virtual void StartSync(const TPeerInfo& APeer) = 0;
  // Scans AFolder ("" for the whole folder) on a worker; the result, with paths relative to
  // the top, comes back as TController::OnScanDone.
  virtual void StartScan(const RawUtf8& AFolder) = 0;
  virtual void NotifyChange(const TPeerInfoDynArray& APeers) = 0;
  virtual void NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) = 0;
  // Deletes the local file for a peer; true when a file was deleted.
  virtual bool DeleteForPeer(const RawUtf8& ARelPath) = 0;
  // Removes the given folders where empty, and their parents left empty (never the top).
  virtual void RemoveEmptyFolders(std::vector<RawUtf8> AFolders) = 0;
  virtual TPathState StateOf(const RawUtf8& ARelPath) = 0;
  // Whether every file in a folder made or moved in is reported by itself, so that the
  // folder's own report needs no walk.
  virtual bool ReportsNewFolderContents() = 0;
  // Whether the ignore rules leave ARelPath out; ReloadIgnoreRules reads them again and returns
  // a text per line that could not be used.
  virtual bool IsIgnored(const RawUtf8& ARelPath, bool AIsFolder) = 0;
  virtual std::vector<RawUtf8> ReloadIgnoreRules() = 0;
};

class TController {
 public:
  // Everything given must outlive the controller.
  TController(TEventLoop& ALoop, TControllerActions& AActions, TConsoleReport& AReport,
              TPublishedFileList& APublished, TAppTimings ATimings = {});

  // The first list, before any service runs; published at once.
  void SetInitialList(TFileEntries AEntries);
  const TFileEntries& Entries() const { return FFiles.Entries(); }
  // Starts the status line's timer.
  void Start();
  // Drops pending flushes and timers: nothing more is started.
  void Stop();

  void OnPeerDiscovered(const TPeerInfo& APeer);
  void OnPeerLost(const TPeerInfo& APeer);
  void OnChangesNotify(const RawUtf8& APeerIP);
  void OnDeleteNotify(const RawUtf8& ARelPath, const RawUtf8& APeerIP);
  void OnFileChange(TFileAction AAction, const RawUtf8& ARelPath);
  void OnWatcherOverflow();
  void OnPulled(const std::vector<TFileEntry>& AEntries);
  void OnSyncDone(const TPeerInfo& APeer, const TSyncOutcome& AOutcome);
  void OnScanDone(const RawUtf8& AFolder, TFileEntries AScanned);

  void PrintStatus();

 private:
  void StartSync(const TPeerInfo& APeer);
  void OnLocalChange(TFileAction AAction, const RawUtf8& ARelPath, const TPathState& AState);
  void OnLocalDelete(const RawUtf8& ARelPath);
  void ReloadIgnoreRules();
  // Deletes for a peer; true when it deleted a file, whose entry then goes.
  bool DeleteForPeer(const RawUtf8& ARelPath, std::vector<RawUtf8>& AFolders);
  void FlushLocalChanges(std::vector<std::string> APaths, bool AHeldBack);
  void FlushPeerNotices(std::vector<std::string> AAddresses);
  void StartScan(const RawUtf8& AFolder);
  // Lists a file as found on disk; false when the list had it so already.
  bool ListLocal(const TFileEntry& AEntry);
  std::vector<RawUtf8> AllListed() const;
  void RemoveListed(const RawUtf8& ARelPath);
  // Whether ARelPath is listed, or was until a rescan found it gone; either way it leaves both.
  bool TakeListed(const RawUtf8& ARelPath);
  std::vector<RawUtf8> TakeListedUnder(const RawUtf8& AFolder);
  void PublishSoon();
  std::optional<TPeerInfo> FindPeer(const RawUtf8& AIP);

  TEventLoop& FLoop;
  TControllerActions& FActions;
  TConsoleReport& FReport;
  TLocalFiles FFiles;
  TQuietBatch FLocalChanges;
  TQuietBatch FPeerNotices;

  struct TRetry {
    uint64_t DelayMs = 0;
    TTimerId Timer = 0;
  };
  // Peers whose last sync did not complete, by address: tried again while they stay online.
  std::map<RawUtf8, TRetry> FRetries;
  bool FStopped = false;
  TTimerId FStatusTimer = 0;
  TTimerId FPublishTimer = 0;
  int64_t FLastPeerCount = -1;

  // Scans on workers (a reported folder, or "" for all after an overflow and now and then) and
  // what changed in the list while any ran, by folded path: newer than what a scan saw.
  int FScansRunning = 0;
  std::unordered_set<std::string> FListedDuringScan;
  std::unordered_set<std::string> FDeletedDuringScan;
  TTimerId FSafetyScanTimer = 0;
  // Listed paths that a rescan no longer found: the watcher's report of their deletion may come
  // after the rescan, and is still this copy's own deletion to pass on. Folded path → path.
  std::map<std::string, RawUtf8> FVanished;
};

}  // namespace dovrin
