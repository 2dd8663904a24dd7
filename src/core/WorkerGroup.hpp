// Tracked short-lived worker threads: started on demand, all joined before the controller stops.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace dovrin {

class TWorkerGroup {
 public:
  TWorkerGroup() = default;
  ~TWorkerGroup();  // CloseAndJoin
  TWorkerGroup(const TWorkerGroup&) = delete;
  TWorkerGroup& operator=(const TWorkerGroup&) = delete;

  // Runs AJob on a new thread; false (job dropped) once the group is closed. Finished workers
  // are reaped here, so a long run does not pile up ended threads.
  bool Start(std::function<void()> AJob);
  // Refuses new jobs and waits for every running one.
  void CloseAndJoin();

 private:
  struct TWorker {
    std::thread Thread;
    bool Done = false;
  };
  void ReapFinished();  // FLock held

  std::mutex FLock;
  std::list<TWorker> FWorkers;
  bool FClosed = false;
};

}  // namespace dovrin
