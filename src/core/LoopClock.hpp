// The event loop's notion of time: the real monotonic clock, or a manual one that tests advance.
#pragma once

#include <atomic>
#include <cstdint>

namespace dovrin {

class TLoopClock {
 public:
  virtual ~TLoopClock() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual uint64_t NowMs() const = 0;
};

class TSteadyClock final : public TLoopClock {
 public:
  uint64_t NowMs() const override;
};

// Time stands still until Advance; for tests that would otherwise sleep through quiet times.
class TManualClock final : public TLoopClock {
 public:
  explicit TManualClock(uint64_t AStartMs = 1000000) : FNow(AStartMs) {}
  uint64_t NowMs() const override { return FNow.load(); }
  void Advance(uint64_t AMs) { FNow += AMs; }

 private:
  std::atomic<uint64_t> FNow;
};

}  // namespace dovrin
