// The application: owns the services and the event loop, wires their events to the controller,
// starts everything in order and stops it in order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Controller.hpp"
#include "core/Config.hpp"
#include "core/ConsoleReport.hpp"
#include "core/EventLoop.hpp"
#include "core/FileList.hpp"
#include "core/Types.hpp"
#include "core/WorkerGroup.hpp"
#include "fs/IgnoreFile.hpp"
#include "sync/Engine.hpp"
#include "sync/Notifier.hpp"

namespace dovrin {

class TDiscoveryThread;
class TTcpServerThread;
class TFileWatcher;
class TStopRegistry;

class TDovrinApp final : private TControllerActions {
 public:
  // Reads the configuration (may raise TFatalError). Starts nothing.
  TDovrinApp(const std::vector<std::string>& AArgs, TStopRegistry& AStopRegistry,
             TAppTimings ATimings = {});
  ~TDovrinApp() override;  // unregisters from the stop signals, then stops what runs
  TDovrinApp(const TDovrinApp&) = delete;
  TDovrinApp& operator=(const TDovrinApp&) = delete;

  // Starts everything, runs the event loop on the calling thread until Stop, then stops the
  // services and prints the closing lines.
  void Run();
  // Any thread, any number of times: ends the event loop; Run then stops the services.
  void Stop();

 private:
  void StartServices();
  void StopServices();
  // Runs AHandler on the loop thread; dropped once the loop has ended.
  template <typename F>
  void OnLoop(F AHandler) {
    FLoop.Post(std::move(AHandler));
  }

  // What the controller has done.
  TPeerInfoDynArray Peers() override;
  void StartSync(const TPeerInfo& APeer) override;
  void StartScan(const RawUtf8& AFolder) override;
  void NotifyChange(const TPeerInfoDynArray& APeers) override;
  void NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) override;
  bool DeleteForPeer(const RawUtf8& ARelPath) override;
  void RemoveEmptyFolders(std::vector<RawUtf8> AFolders) override;
  TPathState StateOf(const RawUtf8& ARelPath) override;
  bool ReportsNewFolderContents() override;
  bool IsIgnored(const RawUtf8& ARelPath, bool AIsFolder) override;
  std::vector<RawUtf8> ReloadIgnoreRules() override;

  TDovrinConfig FConfig;
  TStopRegistry& FStopRegistry;
  TConsoleReport FReport;
  TEventLoop FLoop;
  TIgnoreFile FIgnore;
  TPublishedFileList FPublished;
  TSyncEngine FSyncEngine;
  TPeerNotifier FNotifier;
  TController FController;

  // Created by Run on the loop thread, read by it and by the workers, released by
  // StopServices only after every worker has ended.
  std::unique_ptr<TTcpServerThread> FTcpServer;
  std::unique_ptr<TDiscoveryThread> FDiscovery;
  std::shared_ptr<TFileWatcher> FWatcher;
  TWorkerGroup FWorkers;  // syncs and rescans
  std::once_flag FServicesStopped;
};

// Hands stop signals to the running controller: at most one at a time, and never to one that
// has been released. Before a controller registers, a stop signal ends the process at once.
class TStopRegistry {
 public:
  using TUnregisteredAction = void (*)(int ASignal);
  // AUnregistered runs for a signal that finds no controller; by default it ends the process
  // as the signal's default action would.
  explicit TStopRegistry(TUnregisteredAction AUnregistered = nullptr);

  void Register(TDovrinApp* AApp);
  void Unregister(TDovrinApp* AApp);  // waits for a Stop the signal thread is running on it
  void OnStopSignal(int ASignal);

 private:
  std::mutex FLock;
  TDovrinApp* FApp = nullptr;
  TUnregisteredAction FUnregistered;
};

// The whole program: returns the process's exit code.
int RunDovrin(int argc, char** argv);

}  // namespace dovrin
