// Change and delete notices to peers: in order for each peer, in parallel across peers, never on
// the caller's thread, so a peer that vanished delays nobody else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/Types.hpp"
#include "core/WorkerGroup.hpp"
#include "net/Transfer.hpp"

namespace dovrin {

inline constexpr size_t kMaxQueuedNoticesPerPeer = 100000;  // beyond this new ones are dropped

class TPeerNotifier {
 public:
  TPeerNotifier() = default;
  ~TPeerNotifier();  // Stop
  TPeerNotifier(const TPeerNotifier&) = delete;
  TPeerNotifier& operator=(const TPeerNotifier&) = delete;

  // Queue a notice for each peer and return at once.
  void NotifyChange(const TPeerInfoDynArray& APeers);
  void NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers);
  // Waits until every queued notice has been sent or dropped; for tests.
  void WaitIdle();
  // Cancels sends in flight, drops the queues and waits for the senders. Twice is harmless.
  void Stop();

 private:
  struct TNotice {
    bool Delete = false;
    RawUtf8 RelPath;
  };
  struct TQueue {
    std::deque<TNotice> Notices;
    bool Sending = false;
  };
  using TPeerKey = std::pair<RawUtf8, uint16_t>;

  void Enqueue(const TPeerInfo& APeer, TNotice ANotice);
  void Drain(const TPeerKey& APeer);
  bool Send(const TPeerKey& APeer, const TNotice& ANotice);

  std::mutex FLock;
  std::condition_variable FIdle;
  std::map<TPeerKey, TQueue> FQueues;
  bool FStopped = false;
  TCancelToken FCancel;
  TWorkerGroup FSenders;
};

}  // namespace dovrin
