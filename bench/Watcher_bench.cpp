// Change watcher benchmarks: delay from a write to its report, and the cost of watching a big tree.
//
// Usage (release build; inside a network namespace like every run of ours):
//   cmake --preset release && cmake --build --preset release --target Watcher_bench -j2
//   unshare -n ./build/release/Watcher_bench
// BM_WriteToReport: 20 appends to 20 files, each once the previous one was reported; the time
//   is from the write to its report (the 200 ms batch pause included); counters: median and max.
// BM_StartWatching10kFolders: constructing a watcher on 100 x 100 folders (all watches are in
//   place when the constructor returns); rss_growth_kB is the process's resident-memory growth
//   while it lives. The kernel's own memory per watch is not part of it.
#include <benchmark/benchmark.h>

#include "BenchDir.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fs/Watcher.hpp"

namespace dovrin {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kWriteSamples = 20;

using bench::TBenchDir;

// Resident memory of this process in kB, from /proc/self/status.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

class TReportWaiter {
 public:
  TWatcherHandlers Handlers() {
    return {[this](TFileAction AAction, const RawUtf8& APath) {
              if (AAction != faModified) return;
              std::lock_guard guard(FLock);
              FLast = APath;
              FReportedAt = TClock::now();
              FChanged.notify_all();
            },
            {},
            {}};
  }
  TClock::time_point WaitFor(const std::string& APath) {
    std::unique_lock guard(FLock);
    FChanged.wait_for(guard, std::chrono::seconds(20), [&] { return FLast == APath; });
    return FReportedAt;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::string FLast;
  TClock::time_point FReportedAt;
};

void BM_WriteToReport(benchmark::State& AState) {
  TBenchDir dir;
  for (int file = 0; file < kWriteSamples; ++file)
    std::ofstream(dir.Path() / ("file-" + std::to_string(file)));
  TReportWaiter waiter;
  TFileWatcher watcher(dir.Path().string(), waiter.Handlers());
  std::vector<double> samples;
  int file = 0;
  for (auto _ : AState) {
    const std::string name = "file-" + std::to_string(file++);
    const TClock::time_point written = TClock::now();
    std::ofstream(dir.Path() / name, std::ios::app) << "x";  // one record: a modification
    const std::chrono::duration<double> took = waiter.WaitFor(name) - written;
    AState.SetIterationTime(took.count());
    samples.push_back(took.count() * 1000.0);
  }
  std::sort(samples.begin(), samples.end());
  AState.counters["median_ms"] = samples[samples.size() / 2];
  AState.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_WriteToReport)
    ->Iterations(kWriteSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartWatching10kFolders(benchmark::State& AState) {
  constexpr int kFanOut = 100;  // 100 folders of 100 folders each
  TBenchDir dir;
  for (int top = 0; top < kFanOut; ++top)
    for (int below = 0; below < kFanOut; ++below)
      fs::create_directories(dir.Path() / std::to_string(top) / std::to_string(below));
  long growth = 0;
  for (auto _ : AState) {
    const long before = ResidentKb();
    const TClock::time_point started = TClock::now();
    {
      TFileWatcher watcher(dir.Path().string(), {});
      const std::chrono::duration<double> took = TClock::now() - started;
      AState.SetIterationTime(took.count());
      growth = std::max(growth, ResidentKb() - before);
    }
  }
  AState.counters["folders"] = kFanOut * kFanOut + kFanOut;
  AState.counters["rss_growth_kB"] = static_cast<double>(growth);
}
BENCHMARK(BM_StartWatching10kFolders)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dovrin

BENCHMARK_MAIN();
