// The controller: starts the services, runs the main loop, reacts to their events, stops them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Config.hpp"
#include "core/TimerQueue.hpp"
#include "core/Types.hpp"
#include "core/WorkerGroup.hpp"
#include "sync/Engine.hpp"

namespace dovrin {

class TDiscoveryThread;
class TTcpServerThread;
class TFileWatcher;
class TStopRegistry;

inline constexpr int64_t kMaxClockDriftSeconds = 5;
inline constexpr uint64_t kStatusEveryMs = 5000;
inline constexpr uint32_t kMainLoopStepMs = 100;

// Quiet times: a burst of changes is handled once per quiet time; what comes inside one is
// handled when it ends instead of being dropped.
struct TAppTimings {
  uint64_t LocalChangeQuietMs = 2000;
  uint64_t PeerNoticeQuietMs = 3000;
};

class TDovrinApp {
 public:
  // Reads the configuration (may raise TFatalError). Starts nothing.
  TDovrinApp(const std::vector<std::string>& AArgs, TStopRegistry& AStopRegistry);
  ~TDovrinApp();  // Destroy: unregisters from the stop signals, then Stop
  TDovrinApp(const TDovrinApp&) = delete;
  TDovrinApp& operator=(const TDovrinApp&) = delete;

  // Starts everything and blocks in the main loop until Stop; prints the closing lines.
  void Run();
  // Stops and releases the services; any thread, any number of times, also at once.
  void Stop();

 private:
  void PrintBanner() const;
  void PrintStatus();
  void StartServices();
  TPeerInfoDynArray CurrentPeers();

  void OnPeerDiscovered(const TPeerInfo& APeer);
  void OnPeerLost(const TPeerInfo& APeer);
  void OnChangesNotify(const RawUtf8& APeerIP, uint16_t ATcpPort);
  void OnDeleteNotify(const RawUtf8& ARelPath, const RawUtf8& APeerIP);
  void OnFileChange(TFileAction AAction, const RawUtf8& ARelPath);
  void OnWatcherOverflow();
  void SyncPeer(const TPeerInfo& APeer);
  void StartSync(const TPeerInfo& APeer);
  // Replaces the list by a fresh scan; true when the files differ from the list it replaced.
  bool RescanEntries();
  void FlushLocalChanges();
  void FlushPeerNotices();

  TDovrinConfig FConfig;
  TFileEntries FEntries;
  TLightLock FEntriesLock;
  TStopRegistry& FStopRegistry;
  const TAppTimings FTimings;

  // The service fields change only in Run and Stop; handlers on other threads read them under
  // FServicesLock, so none of them reaches a service while it is being created or released.
  std::mutex FServicesLock;
  std::unique_ptr<TDiscoveryThread> FDiscovery;
  std::unique_ptr<TTcpServerThread> FTcpServer;
  std::shared_ptr<TFileWatcher> FWatcher;
  TSyncEngine FSyncEngine;
  TWorkerGroup FSyncWorkers;
  TTimerQueue FDeferred;

  std::atomic<bool> FRunning{false};
  std::mutex FStopLock;  // one Stop at a time; a second caller waits and finds nothing to do
  int32_t FLastPeerCount = -1;
  uint64_t FLastStatusTick = 0;

  std::mutex FNoticeLock;  // the quiet-time state below; handlers run on several threads
  uint64_t FLastSyncTick = 0;
  uint64_t FLastNotifyTick = 0;
  bool FLocalFlushPending = false;
  std::vector<RawUtf8> FPendingChanges;
  bool FPeerFlushPending = false;
  std::set<RawUtf8> FPendingPeerIPs;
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
