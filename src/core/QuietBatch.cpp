// Debouncer on the event loop's clock and timers.
#include "core/QuietBatch.hpp"

#include <algorithm>

namespace dovrin {

TQuietBatch::TQuietBatch(TEventLoop& ALoop, uint64_t AQuietMs, TFlush AFlush)
    : FLoop(ALoop), FQuietMs(AQuietMs), FFlush(std::move(AFlush)) {}

TQuietBatch::~TQuietBatch() { Cancel(); }

bool TQuietBatch::InQuietTime() const {
  return FFlushedOnce && FLoop.NowMs() - FLastFlushMs < FQuietMs;
}

void TQuietBatch::Add(const std::string& AKey) {
  FLoop.AssertInLoopThread();
  if (!Pending() && !InQuietTime()) {
    FKeys.push_back(AKey);
    FlushNow(false);
    return;
  }
  if (std::find(FKeys.begin(), FKeys.end(), AKey) == FKeys.end()) FKeys.push_back(AKey);
  Schedule();
}

void TQuietBatch::Touch() {
  FLoop.AssertInLoopThread();
  Schedule();
}

void TQuietBatch::Schedule() {
  if (Pending()) return;
  const uint64_t now = FLoop.NowMs();
  const uint64_t end = FFlushedOnce ? FLastFlushMs + FQuietMs : now;
  FTimer = FLoop.RunAfter(end > now ? end - now : 0, [this] {
    FTimer = 0;
    FlushNow(true);
  });
}

void TQuietBatch::FlushNow(bool AHeldBack) {
  FFlushedOnce = true;
  FLastFlushMs = FLoop.NowMs();
  std::vector<std::string> keys;
  keys.swap(FKeys);
  FFlush(std::move(keys), AHeldBack);
}

void TQuietBatch::Cancel() {
  if (FTimer != 0) FLoop.Cancel(FTimer);
  FTimer = 0;
  FKeys.clear();
}

}  // namespace dovrin
