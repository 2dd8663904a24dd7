// Records shared by every subsystem, the light lock, and the size/clock/UTC helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace dovrin {

// UTF-8 bytes. Names, addresses and relative paths are held this way.
using RawUtf8 = std::string;

// Days since 1899-12-30 00:00:00 UTC, the fraction being the time of day.
using TDateTime = double;

inline constexpr TDateTime kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kMillisecondsPerDay = 86400000.0;

struct TFileEntry {
  RawUtf8 RelPath;               // "docs/a.txt": "/" separators, no leading separator
  int64_t Size = 0;              // bytes
  TDateTime ModifiedUtc = 0.0;   // whole seconds; 0.0 when unreadable
  RawUtf8 Sha256;                // 64 lower-case hex digits, or empty when no digest is held

  bool operator==(const TFileEntry&) const = default;
};

using TFileEntries = std::vector<TFileEntry>;

struct TPeerInfo {
  RawUtf8 Name;
  RawUtf8 IP;                 // dotted decimal, from the source of the last datagram
  uint16_t TcpPort = 0;
  int64_t LastSeenTick = 0;   // local monotonic milliseconds
  TDateTime UtcTime = 0.0;    // the peer's own clock, from its last datagram

  bool operator==(const TPeerInfo&) const = default;
};

using TPeerInfoDynArray = std::vector<TPeerInfo>;

enum TFileAction : uint8_t { faCreated = 0, faModified = 1, faDeleted = 2, faRenamed = 3 };

// A non-reentrant spin lock on one 32-bit word: 0 free, 1 held. Spins with a back-off that
// yields the processor, so a holder that was preempted gets to run and release it.
class TLightLock {
 public:
  void Lock();
  void UnLock() { FFlag.store(0, std::memory_order_release); }
  bool TryLock() {
    uint32_t expected = 0;
    return FFlag.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  // Lower-case aliases so std::lock_guard and std::unique_lock work with it.
  void lock() { Lock(); }
  void unlock() { UnLock(); }

 private:
  std::atomic<uint32_t> FFlag{0};
};

// "512 B", "1.5 KB", "1024.0 KB", "1.0 MB", "5120.0 GB"; "." as decimal separator always.
RawUtf8 SizeText(int64_t ASize);

// Local wall-clock time "hh:nn:ss", 24-hour.
RawUtf8 ClockText();
RawUtf8 ClockTextOf(int64_t AUnixMs);

// Current UTC time as a TDateTime with millisecond resolution.
TDateTime UtcNow();
TDateTime UnixMsToDateTime(int64_t AUnixMs);

}  // namespace dovrin
