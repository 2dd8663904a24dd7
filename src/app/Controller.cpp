// The controller's event handling: peers, notices, local changes, rescans and the status line.
#include "app/Controller.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/RelPath.hpp"
#include "fs/IgnoreFile.hpp"
#include "sync/Decision.hpp"

namespace dovrin {

namespace {
// |peer clock − own clock| in whole seconds, halves to even; huge or invalid values saturate.
int64_t ClockDriftSeconds(TDateTime APeerUtc) {
  const double seconds = std::nearbyint(std::fabs(APeerUtc - UtcNow()) * kSecondsPerDay);
  if (std::isnan(seconds)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(seconds);
}
}  // namespace

TController::TController(TEventLoop& ALoop, TControllerActions& AActions, TConsoleReport& AReport,
                         TPublishedFileList& APublished, TAppTimings ATimings)
    : FLoop(ALoop),
      FActions(AActions),
      FReport(AReport),
      FFiles(APublished),
      FLocalChanges(ALoop, ATimings.LocalChangeQuietMs,
                    [this](std::vector<std::string> APaths, bool AHeldBack) {
                      FlushLocalChanges(std::move(APaths), AHeldBack);
                    }),
      FPeerNotices(ALoop, ATimings.PeerNoticeQuietMs,
                   [this](std::vector<std::string> AAddresses, bool) {
                     FlushPeerNotices(std::move(AAddresses));
                   }) {}

void TController::SetInitialList(TFileEntries AEntries) {
  FFiles.Replace(std::move(AEntries));
  FFiles.Publish();
}

void TController::Start() {
  FLoop.AssertInLoopThread();
  // The first check comes soon after the ready line, then one every five seconds.
  FSafetyScanTimer = FLoop.RunEvery(kSafetyScanEveryMs, [this] { StartScan(""); });
  FStatusTimer = FLoop.RunAfter(kFirstStatusAfterMs, [this] {
    PrintStatus();
    FStatusTimer = FLoop.RunEvery(kStatusEveryMs, [this] { PrintStatus(); });
  });
}

void TController::Stop() {
  FLoop.AssertInLoopThread();
  FStopped = true;
  FLocalChanges.Cancel();
  FPeerNotices.Cancel();
  for (TTimerId* timer : {&FStatusTimer, &FPublishTimer, &FSafetyScanTimer}) {
    if (*timer != 0) FLoop.Cancel(*timer);
    *timer = 0;
  }
  for (auto& [ip, retry] : FRetries)
    if (retry.Timer != 0) FLoop.Cancel(retry.Timer);
  FRetries.clear();
}

void TController::PrintStatus() {
  const TPeerInfoDynArray peers = FActions.Peers();
  const int64_t count = static_cast<int64_t>(peers.size());
  if (count == FLastPeerCount) return;
  FLastPeerCount = count;
  if (count == 0) {
    FReport.Waiting();
    return;
  }
  RawUtf8 names;
  for (const TPeerInfo& peer : peers) names += (names.empty() ? "" : ", ") + peer.Name;
  FReport.Online(peers.size(), names);
}

std::optional<TPeerInfo> TController::FindPeer(const RawUtf8& AIP) {
  if (AIP.empty()) return std::nullopt;
  for (const TPeerInfo& peer : FActions.Peers())
    if (peer.IP == AIP) return peer;
  return std::nullopt;
}

void TController::OnPeerDiscovered(const TPeerInfo& APeer) {
  const int64_t drift = ClockDriftSeconds(APeer.UtcTime);
  if (drift > kMaxClockDriftSeconds) {
    FReport.ClockDrift(APeer.Name, drift, kMaxClockDriftSeconds);
    return;
  }
  FReport.PeerFound(APeer);
  StartSync(APeer);
}

void TController::OnPeerLost(const TPeerInfo& APeer) { FReport.PeerLost(APeer); }

void TController::StartSync(const TPeerInfo& APeer) {
  if (FStopped) return;
  FReport.Syncing(APeer.Name);
  FActions.StartSync(APeer);
}

// A sync that did not complete is tried again, after a pause that doubles each time, for as long
// as the peer stays online; a complete one ends the pauses.
void TController::OnSyncDone(const TPeerInfo& APeer, const TSyncOutcome& AOutcome) {
  if (FStopped) return;
  if (AOutcome.Complete()) {
    const auto found = FRetries.find(APeer.IP);
    if (found != FRetries.end() && found->second.Timer == 0) FRetries.erase(found);
    FReport.SyncDone(APeer.Name, AOutcome, 0);
    return;
  }
  TRetry& retry = FRetries[APeer.IP];
  retry.DelayMs = retry.DelayMs == 0 ? kFirstRetryMs : std::min(retry.DelayMs * 2, kLongestRetryMs);
  FReport.SyncDone(APeer.Name, AOutcome, retry.DelayMs);
  if (retry.Timer != 0) return;  // one is due already
  retry.Timer = FLoop.RunAfter(retry.DelayMs, [this, ip = APeer.IP] {
    FRetries[ip].Timer = 0;
    if (const std::optional<TPeerInfo> peer = FindPeer(ip))
      StartSync(*peer);
    else
      FRetries.erase(ip);
  });
}

void TController::OnChangesNotify(const RawUtf8& APeerIP) {
  if (!FStopped) FPeerNotices.Add(APeerIP);
}

// The quiet time is shared by all peers; an unknown address restarts it all the same.
void TController::FlushPeerNotices(std::vector<std::string> AAddresses) {
  for (const std::string& address : AAddresses)
    if (const std::optional<TPeerInfo> peer = FindPeer(address)) StartSync(*peer);
}

namespace {
RawUtf8 ParentOf(const RawUtf8& ARelPath) {
  const size_t slash = ARelPath.rfind('/');
  return slash == RawUtf8::npos ? RawUtf8() : ARelPath.substr(0, slash);
}
}  // namespace

bool TController::TakeListed(const RawUtf8& ARelPath) {
  const bool vanished = FVanished.erase(FoldedPathKey(ARelPath)) > 0;
  if (!FFiles.Find(ARelPath)) return vanished;
  RemoveListed(ARelPath);
  return true;
}

std::vector<RawUtf8> TController::TakeListedUnder(const RawUtf8& AFolder) {
  std::vector<RawUtf8> paths = FFiles.ListedUnder(AFolder);
  for (const RawUtf8& path : paths) RemoveListed(path);
  const std::string prefix = FoldedPathKey(AFolder + "/");
  for (auto it = FVanished.lower_bound(prefix);
       it != FVanished.end() && it->first.starts_with(prefix);) {
    paths.push_back(it->second);
    it = FVanished.erase(it);
  }
  return paths;
}

bool TController::DeleteForPeer(const RawUtf8& ARelPath, std::vector<RawUtf8>& AFolders) {
  if (!FActions.DeleteForPeer(ARelPath)) return false;
  RemoveListed(ARelPath);
  // Remembered, so the watcher's report of it is known as ours and a peer that still has the
  // file does not bring it back.
  FFiles.RememberDeletion(ARelPath, UtcNow());
  AFolders.push_back(ParentOf(ARelPath));
  return true;
}

// Only a discovered peer may delete files here: the port is open to anyone on the network.
// A path that is a folder here stands for the files listed in it (files not listed yet stay).
void TController::OnDeleteNotify(const RawUtf8& ARelPath, const RawUtf8& APeerIP) {
  if (FStopped || !FindPeer(APeerIP) || FActions.IsIgnored(ARelPath, false)) return;
  std::vector<RawUtf8> folders;
  bool deleted = DeleteForPeer(ARelPath, folders);
  if (!deleted && FActions.StateOf(ARelPath).IsFolder) {
    for (const RawUtf8& path : FFiles.ListedUnder(ARelPath))
      deleted = DeleteForPeer(path, folders) || deleted;
    folders.push_back(ARelPath);
  }
  if (!deleted) return;
  FFiles.Publish();
  FActions.RemoveEmptyFolders(std::move(folders));
}

void TController::OnFileChange(TFileAction AAction, const RawUtf8& ARelPath) {
  if (FStopped || AAction == faRenamed) return;
  // What is on disk now decides, not the kind of report: a path that is there again is a
  // change, one that is gone a deletion.
  const TPathState state = FActions.StateOf(ARelPath);
  if (ARelPath == kIgnoreFileName) ReloadIgnoreRules();
  // Ignored: not listed, not passed on. A deleted path's kind is unknown: either rule counts.
  if (state.Exists ? FActions.IsIgnored(ARelPath, state.IsFolder)
                   : FActions.IsIgnored(ARelPath, false) || FActions.IsIgnored(ARelPath, true))
    return;
  if (state.Exists)
    OnLocalChange(AAction, ARelPath, state);
  else if (AAction == faDeleted)
    OnLocalDelete(ARelPath);
}

// A file is read where it was reported, a folder scanned where it was reported: a change costs
// what it changed, not a walk of the whole tree.
void TController::OnLocalChange(TFileAction AAction, const RawUtf8& ARelPath,
                                const TPathState& AState) {
  if (AState.IsFolder) {
    // Where each file in a new folder comes as a report of its own, a walk would only repeat
    // them, and a pull of a deep tree would walk every folder it makes once per level above.
    if (AAction != faCreated || !FActions.ReportsNewFolderContents()) StartScan(ARelPath);
    return;
  }
  // As listed: a file this copy pulled, or a report that came late.
  if (!ListLocal({ARelPath, AState.Size, AState.ModifiedUtc, ""})) return;
  FLocalChanges.Add(ARelPath);
}

bool TController::ListLocal(const TFileEntry& AEntry) {
  if (!FFiles.Upsert(AEntry)) return false;
  FVanished.erase(FoldedPathKey(AEntry.RelPath));
  if (FScansRunning > 0) FListedDuringScan.insert(FoldedPathKey(AEntry.RelPath));
  return true;
}

// Passed on only for a path that was listed: a deletion this copy made for a peer has left the
// list already, so its report, however late, is not sent back.
// New rules apply at once: the whole folder is walked again under them.
void TController::ReloadIgnoreRules() {
  for (const RawUtf8& warning : FActions.ReloadIgnoreRules()) FReport.IgnoreWarning(warning);
  StartScan("");
}

void TController::OnLocalDelete(const RawUtf8& ARelPath) {
  const TPeerInfoDynArray peers = FActions.Peers();
  const TDateTime now = UtcNow();
  if (TakeListed(ARelPath)) {
    FReport.LocalDeleted(ARelPath);
    FFiles.RememberDeletion(ARelPath, now);
    FFiles.Publish();
    FActions.NotifyDelete(ARelPath, peers);
    return;
  }
  // A folder deleted or renamed away: each file listed in it, then the folder itself.
  const std::vector<RawUtf8> inside = TakeListedUnder(ARelPath);
  if (inside.empty()) return;
  FReport.LocalDeleted(ARelPath);
  for (const RawUtf8& path : inside) FFiles.RememberDeletion(path, now);
  FFiles.Publish();
  for (const RawUtf8& path : inside) FActions.NotifyDelete(path, peers);
  FActions.NotifyDelete(ARelPath, peers);
}

// Changes were lost in the system's queue: the whole folder is scanned again.
void TController::OnWatcherOverflow() {
  if (!FStopped) StartScan("");
}

void TController::FlushLocalChanges(std::vector<std::string> APaths, bool /*AHeldBack*/) {
  for (const std::string& path : APaths) FReport.LocalChanged(path);
  if (FFiles.Dirty()) FFiles.Publish();
  FActions.NotifyChange(FActions.Peers());
}

void TController::StartScan(const RawUtf8& AFolder) {
  if (FStopped) return;
  ++FScansRunning;
  FActions.StartScan(AFolder);
}

void TController::RemoveListed(const RawUtf8& ARelPath) {
  FFiles.Remove(ARelPath);
  if (FScansRunning > 0) FDeletedDuringScan.insert(FoldedPathKey(ARelPath));
}

// A scan's result is merged, not swapped in: what changed in the list while it walked the
// folder (pulls, reports, deletions) is newer than what it saw.
void TController::OnScanDone(const RawUtf8& AFolder, TFileEntries AScanned) {
  if (FScansRunning > 0) --FScansRunning;
  if (FStopped) return;
  std::unordered_set<std::string> seen;
  bool changed = false;
  for (TFileEntry& entry : AScanned) {
    std::string folded = FoldedPathKey(entry.RelPath);
    const bool newer = FListedDuringScan.count(folded) || FDeletedDuringScan.count(folded);
    seen.insert(std::move(folded));
    if (!newer) changed = ListLocal(entry) || changed;
  }
  // Listed here but not found by the scan: gone from disk. Its deletion is passed on when the
  // watcher reports it (or by the rule for a folder gone), not on the scan's word alone.
  for (const RawUtf8& path : AFolder.empty() ? AllListed() : FFiles.ListedUnder(AFolder)) {
    const std::string folded = FoldedPathKey(path);
    if (seen.count(folded) || FListedDuringScan.count(folded)) continue;
    FFiles.Remove(path);
    FVanished.emplace(folded, path);
    changed = true;
  }
  if (FVanished.size() > kMaxDeletions) FVanished.clear();  // reports lost to an overflow
  if (FScansRunning == 0) {
    FListedDuringScan.clear();
    FDeletedDuringScan.clear();
  }
  if (!changed) return;  // a folder that a pull made, or a scan that found nothing new
  if (AFolder.empty()) {
    FFiles.Publish();
    FActions.NotifyChange(FActions.Peers());
  } else {
    FLocalChanges.Add(AFolder);
  }
}

std::vector<RawUtf8> TController::AllListed() const {
  std::vector<RawUtf8> paths;
  paths.reserve(FFiles.Entries().size());
  for (const TFileEntry& entry : FFiles.Entries()) paths.push_back(entry.RelPath);
  return paths;
}

void TController::OnPulled(const std::vector<TFileEntry>& AEntries) {
  if (FStopped) return;
  FFiles.ApplyPulled(AEntries);
  bool rulesArrived = false;
  for (const TFileEntry& entry : AEntries) {
    const std::string key = FoldedPathKey(entry.RelPath);
    FVanished.erase(key);
    rulesArrived = rulesArrived || entry.RelPath == kIgnoreFileName;
    if (FScansRunning > 0) FListedDuringScan.insert(key);
  }
  // The rules came from a peer: they hold here from now on too.
  if (rulesArrived) ReloadIgnoreRules();
  PublishSoon();
}

// Pulled files reach the served list in batches: one snapshot per pause, not one per file.
void TController::PublishSoon() {
  if (FPublishTimer != 0) return;
  FPublishTimer = FLoop.RunAfter(kPublishPulledEveryMs, [this] {
    FPublishTimer = 0;
    if (FFiles.Dirty()) FFiles.Publish();
  });
}

}  // namespace dovrin
