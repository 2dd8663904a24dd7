// Per-peer notice queues, each drained by a sender thread that lives while it has work.
#include "sync/Notifier.hpp"

namespace dovrin {

TPeerNotifier::~TPeerNotifier() { Stop(); }

void TPeerNotifier::NotifyChange(const TPeerInfoDynArray& APeers) {
  for (const TPeerInfo& peer : APeers) Enqueue(peer, TNotice{false, {}});
}

void TPeerNotifier::NotifyDelete(const RawUtf8& ARelPath, const TPeerInfoDynArray& APeers) {
  for (const TPeerInfo& peer : APeers) Enqueue(peer, TNotice{true, ARelPath});
}

void TPeerNotifier::Enqueue(const TPeerInfo& APeer, TNotice ANotice) {
  const TPeerKey key{APeer.IP, APeer.TcpPort};
  std::lock_guard guard(FLock);
  if (FStopped) return;
  TQueue& queue = FQueues[key];
  // A change notice still waiting makes the peer fetch the list anyway: one is enough.
  if (!ANotice.Delete && !queue.Notices.empty() && !queue.Notices.back().Delete) return;
  if (queue.Notices.size() >= kMaxQueuedNoticesPerPeer) return;
  queue.Notices.push_back(std::move(ANotice));
  if (queue.Sending) return;
  queue.Sending = true;
  if (!FSenders.Start([this, key] { Drain(key); })) queue.Sending = false;
}

void TPeerNotifier::Drain(const TPeerKey& APeer) {
  for (;;) {
    TNotice notice;
    {
      std::lock_guard guard(FLock);
      TQueue& queue = FQueues[APeer];
      if (FStopped || queue.Notices.empty()) {
        queue.Sending = false;
        FQueues.erase(APeer);
        FIdle.notify_all();
        return;
      }
      notice = std::move(queue.Notices.front());
      queue.Notices.pop_front();
    }
    if (Send(APeer, notice)) continue;
    // Unreachable: what is queued behind would wait out a time-out each. The peer catches up
    // by its own sync when it is discovered again.
    std::lock_guard guard(FLock);
    FQueues[APeer].Notices.clear();
  }
}

bool TPeerNotifier::Send(const TPeerKey& APeer, const TNotice& ANotice) {
  if (ANotice.Delete) return SendDeleteNotify(APeer.first, APeer.second, ANotice.RelPath, &FCancel);
  return SendChangesNotify(APeer.first, APeer.second, &FCancel);
}

void TPeerNotifier::WaitIdle() {
  std::unique_lock guard(FLock);
  FIdle.wait(guard, [this] { return FQueues.empty(); });
}

void TPeerNotifier::Stop() {
  {
    std::lock_guard guard(FLock);
    FStopped = true;
  }
  FCancel.Cancel();
  FSenders.CloseAndJoin();
  std::lock_guard guard(FLock);
  FQueues.clear();
  FIdle.notify_all();
}

}  // namespace dovrin
