// The controller's event handling: peers, notices, local changes, rescans and the status line.
#include "app/Controller.hpp"

#include <cmath>
#include <limits>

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
  for (TTimerId* timer : {&FStatusTimer, &FPublishTimer}) {
    if (*timer != 0) FLoop.Cancel(*timer);
    *timer = 0;
  }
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

void TController::OnSyncDone(const TPeerInfo& /*APeer*/, const TSyncOutcome& AOutcome) {
  if (FStopped) return;
  FReport.SyncDone(AOutcome);
}

void TController::OnChangesNotify(const RawUtf8& APeerIP) {
  if (!FStopped) FPeerNotices.Add(APeerIP);
}

// The quiet time is shared by all peers; an unknown address restarts it all the same.
void TController::FlushPeerNotices(std::vector<std::string> AAddresses) {
  for (const std::string& address : AAddresses)
    if (const std::optional<TPeerInfo> peer = FindPeer(address)) StartSync(*peer);
}

// Only a discovered peer may delete files here: the port is open to anyone on the network.
void TController::OnDeleteNotify(const RawUtf8& ARelPath, const RawUtf8& APeerIP) {
  if (FStopped || !FindPeer(APeerIP)) return;
  if (!FActions.DeleteForPeer(ARelPath)) return;
  if (FFiles.Remove(ARelPath)) FFiles.Publish();
}

void TController::OnFileChange(TFileAction AAction, const RawUtf8& ARelPath) {
  if (FStopped) return;
  switch (AAction) {
    case faCreated:
    case faModified:
      FLocalChanges.Add(ARelPath);
      break;
    case faDeleted: {
      const TPeerInfoDynArray peers = FActions.Peers();
      FReport.LocalDeleted(ARelPath);
      if (FFiles.Remove(ARelPath)) FFiles.Publish();
      FActions.NotifyDelete(ARelPath, peers);
      break;
    }
    case faRenamed:
      break;
  }
}

// Changes were lost in the system's queue: rescan and tell the peers, as for a change.
void TController::OnWatcherOverflow() {
  if (!FStopped) FLocalChanges.Touch();
}

void TController::FlushLocalChanges(std::vector<std::string> APaths, bool AHeldBack) {
  // A change that passes at once is shown at once; a held-back batch only once the rescan
  // shows it is new, since the rescan before it may already have passed it on.
  if (!AHeldBack)
    for (const std::string& path : APaths) FReport.LocalChanged(path);
  FNextRescanPaths.insert(FNextRescanPaths.end(), APaths.begin(), APaths.end());
  FNextRescanHeldBack = FNextRescanHeldBack && AHeldBack;
  RequestRescan();
}

void TController::RequestRescan() {
  if (FRescanRunning) {
    FRescanAgain = true;
    return;
  }
  FRescanRunning = true;
  FRescanAgain = false;
  FRescanPaths.swap(FNextRescanPaths);
  FNextRescanPaths.clear();
  FRescanHeldBack = FNextRescanHeldBack;
  FNextRescanHeldBack = true;
  FActions.StartRescan();
}

void TController::OnRescanDone(TFileEntries AScanned) {
  FRescanRunning = false;
  if (FStopped) return;
  const bool changed = FFiles.Replace(std::move(AScanned));
  FFiles.Publish();
  if (changed || !FRescanHeldBack) {
    if (FRescanHeldBack)
      for (const std::string& path : FRescanPaths) FReport.LocalChanged(path);
    FActions.NotifyChange(FActions.Peers());
  }
  FRescanPaths.clear();
  if (FRescanAgain) RequestRescan();
}

void TController::OnPulled(const std::vector<TFileEntry>& AEntries) {
  if (FStopped) return;
  FFiles.ApplyPulled(AEntries);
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
