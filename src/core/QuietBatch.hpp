// Debouncer: the first event passes at once, what follows within the quiet time is gathered and
// handed over once when it ends, which starts the next quiet time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/EventLoop.hpp"

namespace dovrin {

class TQuietBatch {
 public:
  // AKeys in the order first seen, each once; AHeldBack tells a flush at the end of a quiet time
  // from one that passed at once.
  using TFlush = std::function<void(std::vector<std::string> AKeys, bool AHeldBack)>;

  // Lives on ALoop's thread; ALoop must outlive it.
  TQuietBatch(TEventLoop& ALoop, uint64_t AQuietMs, TFlush AFlush);
  ~TQuietBatch();  // Cancel
  TQuietBatch(const TQuietBatch&) = delete;
  TQuietBatch& operator=(const TQuietBatch&) = delete;

  // Outside the quiet time: flushes {AKey} at once and starts the quiet time. Inside it: kept
  // (once) for the flush at its end.
  void Add(const std::string& AKey);
  // A flush with whatever is gathered (possibly nothing) at the end of the quiet time, or as
  // soon as the loop turns when none is running.
  void Touch();
  // Whether a flush is scheduled.
  bool Pending() const { return FTimer != 0; }
  // Drops what is gathered and the scheduled flush.
  void Cancel();

 private:
  bool InQuietTime() const;
  void Schedule();
  void FlushNow(bool AHeldBack);

  TEventLoop& FLoop;
  const uint64_t FQuietMs;
  TFlush FFlush;
  bool FFlushedOnce = false;
  uint64_t FLastFlushMs = 0;
  std::vector<std::string> FKeys;
  TTimerId FTimer = 0;
};

}  // namespace dovrin
