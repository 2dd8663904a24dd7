// The application: start-up, the event loop, the stop sequence, and the services' work that the
// controller asks for.
#include "app/App.hpp"

#include <chrono>

#include "core/RelPath.hpp"
#include "core/StartRequest.hpp"
#include "fs/Scanner.hpp"
#include "fs/Watcher.hpp"
#include "net/Discovery.hpp"
#include "net/ServiceWarnings.hpp"
#include "net/Transfer.hpp"
#include "platform/Arguments.hpp"
#include "platform/Console.hpp"
#include "platform/DirWatch.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Signals.hpp"

namespace dovrin {

namespace {
TDovrinConfig ReadConfig(const std::vector<std::string>& AArgs) {
  TDovrinConfig config;
  config.Init(AArgs);
  return config;
}
}  // namespace

TDovrinApp::TDovrinApp(const std::vector<std::string>& AArgs, TStopRegistry& AStopRegistry,
                       TAppTimings ATimings)
    : FConfig(ReadConfig(AArgs)),
      FStopRegistry(AStopRegistry),
      FReport(Console(), FConfig.Sound),
      FIgnore(FConfig.Folder),
      FSyncEngine(FConfig.Folder, FPublished,
                  TEngineHandlers{[this](std::vector<TFileEntry> AEntries) {
                                    OnLoop([this, entries = std::move(AEntries)] {
                                      FController.OnPulled(entries);
                                    });
                                  },
                                  [this](std::string_view ARelPath) {
                                    return FIgnore.IsIgnored(ARelPath, false);
                                  }},
                  FReport),
      FController(FLoop, *this, FReport, FPublished, ATimings) {}

TDovrinApp::~TDovrinApp() {
  FStopRegistry.Unregister(this);
  Stop();
  StopServices();
}

void TDovrinApp::Run() {
  FLoop.BindToCallingThread();
  FReport.Banner(FConfig.Name, FConfig.Folder, FConfig.UdpPort, FConfig.TcpPort);
  FReport.Scanning();
  for (const RawUtf8& warning : FIgnore.Reload()) FReport.IgnoreWarning(warning);
  {
    TFileEntries scanned;
    ScanFolder(FConfig.Folder, scanned, FIgnore.Current().get());
    FController.SetInitialList(std::move(scanned));
  }
  FReport.FileCount(FController.Entries().size());
  StartServices();
  ReportPortProblems(*FTcpServer, FConfig.TcpPort, *FDiscovery, FConfig.UdpPort);
  FStopRegistry.Register(this);
  FReport.Ready();
  FController.Start();
  FLoop.Run();
  FController.Stop();
  StopServices();
  FReport.Stopping();
}

void TDovrinApp::Stop() { FLoop.Quit(); }

void TDovrinApp::StartServices() {
  FTcpServer = std::make_unique<TTcpServerThread>(
      FConfig.TcpPort, FConfig.Folder, FPublished,
      TTransferHandlers{[this](const RawUtf8& APath, const RawUtf8& AIP) {
                          OnLoop([this, APath, AIP] { FController.OnDeleteNotify(APath, AIP); });
                        },
                        [this](const RawUtf8& AIP, uint16_t) {
                          OnLoop([this, AIP] { FController.OnChangesNotify(AIP); });
                        }});
  std::vector<TUnicastPeer> unicast;
  for (const TPeerAddress& peer : FConfig.Peers) unicast.push_back({peer.Host, peer.Port});
  FDiscovery = std::make_unique<TDiscoveryThread>(
      FConfig.Name, FConfig.UdpPort, FConfig.TcpPort,
      TDiscoveryHandlers{[this](const TPeerInfo& APeer) {
                           OnLoop([this, APeer] { FController.OnPeerDiscovered(APeer); });
                         },
                         // Called under the discovery service's lock: only a post, nothing more.
                         [this](const TPeerInfo& APeer) {
                           OnLoop([this, APeer] { FController.OnPeerLost(APeer); });
                         },
                         [this](const RawUtf8& AIP) { FReport.NameClash(AIP, FConfig.Name); }},
      TDiscoveryTimings{}, std::move(unicast));
  FWatcher = std::make_shared<TFileWatcher>(
      FConfig.Folder,
      TWatcherHandlers{[this](TFileAction AAction, const RawUtf8& APath) {
                         OnLoop(
                             [this, AAction, APath] { FController.OnFileChange(AAction, APath); });
                       },
                       [this] { OnLoop([this] { FController.OnWatcherOverflow(); }); },
                       [this](size_t AUnwatched) { FReport.WatchLimit(AUnwatched); }});
  FSyncEngine.SetWatcher(FWatcher);
}

// Workers end first, so none of them reaches a released service; then the services, in order.
void TDovrinApp::StopServices() {
  std::call_once(FServicesStopped, [this] {
    if (FDiscovery) FDiscovery->SendGoodbye();
    FSyncEngine.Cancel();
    FNotifier.Stop();
    FWorkers.CloseAndJoin();
    if (FWatcher) {
      FWatcher->SignalStop();
      FWatcher->WaitFor();
      FSyncEngine.SetWatcher(nullptr);
      FWatcher.reset();
    }
    if (FTcpServer) {
      FTcpServer->Shutdown();
      FTcpServer->WaitFor();
      FTcpServer.reset();
    }
    if (FDiscovery) {
      FDiscovery->Terminate();
      FDiscovery->WaitFor();
      FDiscovery.reset();
    }
  });
}

TPeerInfoDynArray TDovrinApp::Peers() {
  return FDiscovery ? FDiscovery->GetPeerList() : TPeerInfoDynArray{};
}

void TDovrinApp::StartSync(const TPeerInfo& APeer) {
  FWorkers.Start([this, APeer] {
    TSyncOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
      const TSyncStats stats = FSyncEngine.SyncWithPeer(APeer.IP, APeer.TcpPort, APeer.Name);
      // What the peer still has but this copy saw deleted after it was written goes there too.
      for (const RawUtf8& path : stats.DeletedHere) FNotifier.NotifyDelete(path, {APeer});
      outcome.Received = stats.Received;
      outcome.Sent = stats.Sent;
      outcome.ListFetched = stats.ListFetched;
      outcome.Failed = stats.Failed;
      outcome.DeletedThere = static_cast<int32_t>(stats.DeletedHere.size());
      outcome.BytesReceived = stats.BytesReceived;
      outcome.FirstFailedPath = stats.FirstFailedPath;
      outcome.FirstFailedReason = stats.FirstFailedReason;
    } catch (const std::exception& AError) {
      outcome.LocalError = AError.what();  // a local write error: path and reason
    }
    outcome.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    OnLoop([this, APeer, outcome] { FController.OnSyncDone(APeer, outcome); });
  });
}

void TDovrinApp::StartScan(const RawUtf8& AFolder) {
  FWorkers.Start([this, AFolder] {
    TFileEntries scanned;
    const std::shared_ptr<const TIgnoreRules> rules = FIgnore.Current();
    if (AFolder.empty()) {
      ScanFolder(FConfig.Folder, scanned, rules.get());
    } else if (IsSafeRelPath(AFolder)) {
      TWalkedFolders walked;
      ScanDirectory(FConfig.Folder, LocalPathOf(FConfig.Folder, AFolder), scanned, walked,
                    rules.get());
    }
    OnLoop([this, AFolder, entries = std::move(scanned)]() mutable {
      FController.OnScanDone(AFolder, std::move(entries));
    });
  });
}

void TDovrinApp::NotifyChange(const TPeerInfoDynArray& APeers) { FNotifier.NotifyChange(APeers); }

void TDovrinApp::NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) {
  FNotifier.NotifyDelete(ARelPath, APeers);
}

bool TDovrinApp::DeleteForPeer(const RawUtf8& ARelPath) {
  return FSyncEngine.HandleRemoteDelete(ARelPath);
}

void TDovrinApp::RemoveEmptyFolders(std::vector<RawUtf8> AFolders) {
  FSyncEngine.RemoveEmptyFolders(std::move(AFolders));
}

bool TDovrinApp::ReportsNewFolderContents() { return platform::TDirWatch::ListsNewFolders(); }

TPathState TDovrinApp::StateOf(const RawUtf8& ARelPath) {
  if (!IsSafeRelPath(ARelPath)) return {};
  const std::optional<platform::TFileStatus> status =
      platform::StatusOf(LocalPathOf(FConfig.Folder, ARelPath));
  if (!status) return {};
  return {true, status->IsFolder, status->Size,
          GetFileModifiedUtc(LocalPathOf(FConfig.Folder, ARelPath))};
}

bool TDovrinApp::IsIgnored(const RawUtf8& ARelPath, bool AIsFolder) {
  return FIgnore.IsIgnored(ARelPath, AIsFolder);
}

std::vector<RawUtf8> TDovrinApp::ReloadIgnoreRules() { return FIgnore.Reload(); }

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
  // Help, version and a mistyped command line end here, before anything is shared.
  const TStartRequest request = ClassifyCommandLine(args);
  if (request.Kind == TStartRequest::Exit) return FinishStart(request);
  std::string error;
  try {
    TDovrinApp app(args, registry);
    app.Run();
  } catch (const std::exception& AError) {
    error = AError.what();  // the application has been released by now
  }
  if (error.empty()) return 0;
  WriteLine(CapError, ccLightRed, {error});
  return 1;
}

}  // namespace dovrin
