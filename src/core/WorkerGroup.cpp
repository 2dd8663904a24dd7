// Tracked worker threads.
#include "core/WorkerGroup.hpp"

namespace dovrin {

TWorkerGroup::~TWorkerGroup() { CloseAndJoin(); }

bool TWorkerGroup::Start(std::function<void()> AJob) {
  std::lock_guard guard(FLock);
  if (FClosed) return false;
  ReapFinished();
  TWorker& worker = FWorkers.emplace_back();
  worker.Thread = std::thread([this, &worker, job = std::move(AJob)] {
    try {
      job();
    } catch (...) {
      // A worker's failure ends the worker only.
    }
    std::lock_guard done(FLock);
    worker.Done = true;
  });
  return true;
}

void TWorkerGroup::ReapFinished() {
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if (!it->Done) {
      ++it;
      continue;
    }
    it->Thread.join();  // it has set Done as its last step, so this returns at once
    it = FWorkers.erase(it);
  }
}

void TWorkerGroup::CloseAndJoin() {
  {
    std::lock_guard guard(FLock);
    FClosed = true;
  }
  // Join without the lock: a finishing worker takes it to mark itself done. No worker is added
  // or removed once closed, so the list is stable here.
  for (TWorker& worker : FWorkers)
    if (worker.Thread.joinable()) worker.Thread.join();
  std::lock_guard guard(FLock);
  FWorkers.clear();
}

}  // namespace dovrin
