// The controller: start-up, main loop, stop sequence, and the handlers of the services' events.
#include "core/App.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/Captions.hpp"
#include "fs/Scanner.hpp"
#include "fs/Watcher.hpp"
#include "net/Discovery.hpp"
#include "net/Transfer.hpp"
#include "platform/Arguments.hpp"
#include "platform/Clock.hpp"
#include "platform/Console.hpp"
#include "platform/ProgramFile.hpp"
#include "platform/Signals.hpp"

namespace dovrin {

namespace {
TDovrinConfig ReadConfig(const std::vector<std::string>& AArgs) {
  TDovrinConfig config;
  config.Init(AArgs);
  return config;
}

// |peer clock − own clock| in whole seconds, halves to even; huge or invalid values saturate.
int64_t ClockDriftSeconds(TDateTime APeerUtc) {
  const double seconds = std::nearbyint(std::fabs(APeerUtc - UtcNow()) * kSecondsPerDay);
  if (std::isnan(seconds)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(seconds);
}

// Whether two lists describe the same files (path, size and time), in whatever order.
bool SameFiles(const TFileEntries& A, const TFileEntries& B) {
  if (A.size() != B.size()) return false;
  using TKey = std::tuple<std::string_view, int64_t, TDateTime>;
  auto keys = [](const TFileEntries& AEntries) {
    std::vector<TKey> result;
    result.reserve(AEntries.size());
    for (const TFileEntry& entry : AEntries)
      result.emplace_back(entry.RelPath, entry.Size, entry.ModifiedUtc);
    std::sort(result.begin(), result.end());
    return result;
  };
  return keys(A) == keys(B);
}

std::chrono::milliseconds RemainingQuiet(uint64_t ALastTick, uint64_t AQuietMs, uint64_t ANow) {
  const uint64_t elapsed = ANow - ALastTick;
  return std::chrono::milliseconds(elapsed >= AQuietMs ? 0 : AQuietMs - elapsed);
}
}  // namespace

TDovrinApp::TDovrinApp(const std::vector<std::string>& AArgs, TStopRegistry& AStopRegistry)
    : FConfig(ReadConfig(AArgs)),
      FStopRegistry(AStopRegistry),
      FTimings(),
      FSyncEngine(FConfig.Folder, FEntries, FEntriesLock) {}

TDovrinApp::~TDovrinApp() {
  FStopRegistry.Unregister(this);
  Stop();
}

void TDovrinApp::Run() {
  FRunning = true;
  PrintBanner();
  WriteTimedLine(CapScanning, ccDarkGrey);
  {
    TFileEntries scanned;
    ScanFolder(FConfig.Folder, scanned);
    std::lock_guard guard(FEntriesLock);
    FEntries.swap(scanned);
  }
  WriteTimedLine(CapFileCount, ccDarkGrey, {FEntries.size()});
  StartServices();
  FStopRegistry.Register(this);
  WriteTimedLine(CapReady, ccLightGrey);
  WriteToConsole("");
  while (FRunning) {
    platform::SleepMs(kMainLoopStepMs);
    const uint64_t now = platform::TickCount64();
    if (now - FLastStatusTick >= kStatusEveryMs) {
      FLastStatusTick = now;
      PrintStatus();
    }
  }
  WriteToConsole("");
  WriteTimedLine(CapStopping, ccYellow);
}

void TDovrinApp::StartServices() {
  auto server = std::make_unique<TTcpServerThread>(
      FConfig.TcpPort, FConfig.Folder, FEntries, FEntriesLock,
      TTransferHandlers{
          [this](const RawUtf8& APath, const RawUtf8& AIP) { OnDeleteNotify(APath, AIP); },
          [this](const RawUtf8& AIP, uint16_t APort) { OnChangesNotify(AIP, APort); }});
  {
    std::lock_guard guard(FServicesLock);
    FTcpServer = std::move(server);
  }
  auto discovery = std::make_unique<TDiscoveryThread>(
      FConfig.Name, FConfig.UdpPort, FConfig.TcpPort,
      TDiscoveryHandlers{[this](const TPeerInfo& APeer) { OnPeerDiscovered(APeer); },
                         [this](const TPeerInfo& APeer) { OnPeerLost(APeer); }});
  {
    std::lock_guard guard(FServicesLock);
    FDiscovery = std::move(discovery);
  }
  auto watcher = std::make_shared<TFileWatcher>(
      FConfig.Folder, TWatcherHandlers{[this](TFileAction AAction, const RawUtf8& APath) {
                                         OnFileChange(AAction, APath);
                                       },
                                       [this] { OnWatcherOverflow(); }});
  {
    std::lock_guard guard(FServicesLock);
    FWatcher = watcher;
  }
  FSyncEngine.SetWatcher(std::move(watcher));
}

void TDovrinApp::Stop() {
  std::lock_guard stopping(FStopLock);
  FRunning = false;
  {
    std::lock_guard guard(FServicesLock);
    if (FDiscovery) FDiscovery->SendGoodbye();
  }
  // Deferred work and sync workers end first, so none of them reaches a released service.
  FDeferred.Stop();
  FSyncEngine.Cancel();
  FSyncWorkers.CloseAndJoin();

  std::shared_ptr<TFileWatcher> watcher;
  std::unique_ptr<TTcpServerThread> server;
  std::unique_ptr<TDiscoveryThread> discovery;
  {
    std::lock_guard guard(FServicesLock);
    watcher = std::move(FWatcher);
  }
  if (watcher) {
    watcher->SignalStop();
    watcher->WaitFor();
    FSyncEngine.SetWatcher(nullptr);
    watcher.reset();
  }
  {
    std::lock_guard guard(FServicesLock);
    server = std::move(FTcpServer);
  }
  if (server) {
    server->Shutdown();
    server->WaitFor();
    server.reset();
  }
  {
    std::lock_guard guard(FServicesLock);
    discovery = std::move(FDiscovery);
  }
  if (discovery) {
    discovery->Terminate();
    discovery->WaitFor();
  }
}

void TDovrinApp::PrintBanner() const {
  WriteToConsole("Dovrin v1.0", ccWhite);
  WriteToConsole("Peer-to-peer file sync for local networks (same subnet).", ccDarkGrey);
  WriteToConsole("Run " + std::string(platform::kProgramFileName) +
                     " in a folder on each computer - files sync automatically.",
                 ccDarkGrey);
  WriteToConsole("");
  WriteLine(CapName, ccLightGreen, {FConfig.Name});
  WriteLine(CapFolder, ccLightGrey, {FConfig.Folder});
  WriteLine(CapPorts, ccLightGrey, {FConfig.UdpPort, FConfig.TcpPort});
  WriteToConsole("");
}

void TDovrinApp::PrintStatus() {
  int32_t count = 0;
  {
    std::lock_guard guard(FServicesLock);
    if (!FDiscovery) return;
    count = FDiscovery->PeerCount();
  }
  if (count == FLastPeerCount) return;
  FLastPeerCount = count;
  if (count == 0) {
    WriteTimedLine(CapWaiting, ccDarkGrey);
    return;
  }
  RawUtf8 names;
  for (const TPeerInfo& peer : CurrentPeers()) names += (names.empty() ? "" : ", ") + peer.Name;
  WriteTimedLine(CapOnline, ccLightGreen, {count, names});
}

TPeerInfoDynArray TDovrinApp::CurrentPeers() {
  std::lock_guard guard(FServicesLock);
  return FDiscovery ? FDiscovery->GetPeerList() : TPeerInfoDynArray{};
}

void TDovrinApp::OnPeerDiscovered(const TPeerInfo& APeer) {
  const int64_t drift = ClockDriftSeconds(APeer.UtcTime);
  if (drift > kMaxClockDriftSeconds) {
    WriteTimedLine(CapClockDrift, ccLightRed, {APeer.Name, drift, kMaxClockDriftSeconds});
    return;
  }
  WriteTimedLine(CapPeerFound, ccLightGreen, {APeer.Name, APeer.IP});
  if (FConfig.Sound) Console().Play(platform::TSound::Found);
  StartSync(APeer);
}

// Runs under the discovery service's peer lock: touches nothing of that service.
void TDovrinApp::OnPeerLost(const TPeerInfo& APeer) {
  WriteTimedLine(CapPeerLost, ccLightRed, {APeer.Name});
  if (FConfig.Sound) Console().Play(platform::TSound::Lost);
}

void TDovrinApp::StartSync(const TPeerInfo& APeer) {
  FSyncWorkers.Start([this, APeer] { SyncPeer(APeer); });
}

void TDovrinApp::SyncPeer(const TPeerInfo& APeer) {
  WriteTimedLine(CapSyncing, ccLightGrey, {APeer.Name});
  const TSyncStats stats = FSyncEngine.SyncWithPeer(APeer.IP, APeer.TcpPort, APeer.Name);
  if (stats.Received > 0 || stats.Sent > 0)
    WriteTimedLine(CapSyncResult, ccLightGrey, {stats.Received, stats.Sent});
  else
    WriteTimedLine(CapUpToDate, ccDarkGrey);
}

void TDovrinApp::OnChangesNotify(const RawUtf8& APeerIP, uint16_t /*ATcpPort*/) {
  {
    std::lock_guard guard(FNoticeLock);
    const uint64_t now = platform::TickCount64();
    if (now - FLastSyncTick < FTimings.PeerNoticeQuietMs) {
      // Inside the quiet time: one sync with this peer when it ends, not a lost notice.
      FPendingPeerIPs.insert(APeerIP);
      if (!FPeerFlushPending) {
        FPeerFlushPending = true;
        FDeferred.After(RemainingQuiet(FLastSyncTick, FTimings.PeerNoticeQuietMs, now),
                        [this] { FlushPeerNotices(); });
      }
      return;
    }
    FLastSyncTick = now;
  }
  for (const TPeerInfo& peer : CurrentPeers()) {
    if (peer.IP == APeerIP) {
      StartSync(peer);
      break;
    }
  }
}

void TDovrinApp::FlushPeerNotices() {
  std::set<RawUtf8> addresses;
  {
    std::lock_guard guard(FNoticeLock);
    addresses.swap(FPendingPeerIPs);
    FPeerFlushPending = false;
    FLastSyncTick = platform::TickCount64();
  }
  const TPeerInfoDynArray peers = CurrentPeers();
  for (const RawUtf8& address : addresses) {
    for (const TPeerInfo& peer : peers) {
      if (peer.IP == address) {
        StartSync(peer);
        break;
      }
    }
  }
}

// Only a discovered peer may delete files here: the port is open to anyone on the network.
void TDovrinApp::OnDeleteNotify(const RawUtf8& ARelPath, const RawUtf8& APeerIP) {
  const TPeerInfoDynArray peers = CurrentPeers();
  const bool known =
      !APeerIP.empty() && std::any_of(peers.begin(), peers.end(),
                                      [&](const TPeerInfo& APeer) { return APeer.IP == APeerIP; });
  if (known) FSyncEngine.HandleRemoteDelete(ARelPath);
}

void TDovrinApp::OnFileChange(TFileAction AAction, const RawUtf8& ARelPath) {
  const TPeerInfoDynArray peers = CurrentPeers();
  switch (AAction) {
    case faCreated:
    case faModified: {
      {
        std::lock_guard guard(FNoticeLock);
        const uint64_t now = platform::TickCount64();
        if (now - FLastNotifyTick < FTimings.LocalChangeQuietMs) {
          // Inside the quiet time: remembered and passed on when it ends, never dropped.
          if (std::find(FPendingChanges.begin(), FPendingChanges.end(), ARelPath) ==
              FPendingChanges.end())
            FPendingChanges.push_back(ARelPath);
          if (!FLocalFlushPending) {
            FLocalFlushPending = true;
            FDeferred.After(RemainingQuiet(FLastNotifyTick, FTimings.LocalChangeQuietMs, now),
                            [this] { FlushLocalChanges(); });
          }
          return;
        }
        FLastNotifyTick = now;
      }
      WriteTimedLine(CapChanged, ccYellow, {ARelPath});
      RescanEntries();
      FSyncEngine.NotifyPeersOfChange(peers);
      break;
    }
    case faDeleted: {
      WriteTimedLine(CapDeleted, ccLightRed, {ARelPath});
      {
        std::lock_guard guard(FEntriesLock);
        DeleteEntry(FEntries, ARelPath);
      }
      FSyncEngine.NotifyPeersOfDelete(ARelPath, peers);
      break;
    }
    case faRenamed:
      break;
  }
}

// Changes were lost in the system's queue: rescan and tell the peers, as for a change.
void TDovrinApp::OnWatcherOverflow() {
  std::lock_guard guard(FNoticeLock);
  if (FLocalFlushPending) return;
  FLocalFlushPending = true;
  FDeferred.After(
      RemainingQuiet(FLastNotifyTick, FTimings.LocalChangeQuietMs, platform::TickCount64()),
      [this] { FlushLocalChanges(); });
}

void TDovrinApp::FlushLocalChanges() {
  std::vector<RawUtf8> paths;
  {
    std::lock_guard guard(FNoticeLock);
    paths.swap(FPendingChanges);
    FLocalFlushPending = false;
    FLastNotifyTick = platform::TickCount64();
  }
  // A change that came inside the quiet time but before the last rescan is already known to
  // the peers; telling them again would only start another quiet time on their side.
  if (!RescanEntries()) return;
  for (const RawUtf8& path : paths) WriteTimedLine(CapChanged, ccYellow, {path});
  FSyncEngine.NotifyPeersOfChange(CurrentPeers());
}

bool TDovrinApp::RescanEntries() {
  TFileEntries scanned;
  ScanFolder(FConfig.Folder, scanned);
  TFileEntries list = scanned;
  {
    std::lock_guard guard(FEntriesLock);
    FEntries.swap(list);
  }
  // The old list, now in list, is compared and released outside the lock.
  return !SameFiles(scanned, list);
}

TStopRegistry::TStopRegistry(TUnregisteredAction AUnregistered)
    : FUnregistered(AUnregistered != nullptr ? AUnregistered : &platform::TerminateBySignal) {}

void TStopRegistry::Register(TDovrinApp* AApp) {
  std::lock_guard guard(FLock);
  FApp = AApp;
}

void TStopRegistry::Unregister(TDovrinApp* AApp) {
  std::lock_guard guard(FLock);
  if (FApp == AApp) FApp = nullptr;
}

void TStopRegistry::OnStopSignal(int ASignal) {
  std::lock_guard guard(FLock);
  if (FApp == nullptr) {
    FUnregistered(ASignal);  // not running (yet or any more): end at once
    return;
  }
  FApp->Stop();
}

int RunDovrin(int argc, char** argv) {
  platform::BlockStopSignals();
  platform::SetConsoleUtf8();
  TStopRegistry registry;
  platform::TStopSignalListener listener(
      [&registry](int ASignal) { registry.OnStopSignal(ASignal); });
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  std::string error;
  try {
    TDovrinApp app(args, registry);
    app.Run();
  } catch (const std::exception& AError) {
    error = AError.what();  // the controller has been released by now
  }
  if (error.empty()) return 0;
  WriteLine(CapError, ccLightRed, {error});
  return 1;
}

}  // namespace dovrin
