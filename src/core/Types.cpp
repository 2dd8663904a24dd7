// Light lock and the size/clock/UTC helpers.
#include "core/Types.hpp"

#include <cstdio>
#include <thread>

#include "platform/Clock.hpp"

namespace dovrin {

void TLightLock::Lock() {
  for (uint32_t spins = 0; !TryLock(); ++spins) {
    // Spin on a plain load first (no cache-line ping-pong), then yield once contended.
    while (FFlag.load(std::memory_order_relaxed) != 0) {
      if (++spins < 64) continue;
      std::this_thread::yield();
    }
  }
}

namespace {
// One decimal digit with "." whatever the locale: snprintf follows LC_NUMERIC, which this
// program never changes, and a "," is mapped back should a library have changed it.
RawUtf8 OneDecimal(double AValue, const char* AUnit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", AValue);  // rounding as the C library does
  for (char* p = buffer; *p != 0; ++p)
    if (*p == ',') *p = '.';
  return RawUtf8(buffer) + " " + AUnit;
}
}  // namespace

RawUtf8 SizeText(int64_t ASize) {
  if (ASize < 1024) return std::to_string(ASize) + " B";
  if (ASize < 1048576) return OneDecimal(static_cast<double>(ASize) / 1024.0, "KB");
  if (ASize < 1073741824) return OneDecimal(static_cast<double>(ASize) / 1048576.0, "MB");
  return OneDecimal(static_cast<double>(ASize) / 1073741824.0, "GB");
}

RawUtf8 ClockTextOf(int64_t AUnixMs) {
  const platform::TLocalTime local = platform::LocalTimeOf(AUnixMs);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", local.Hour, local.Minute, local.Second);
  return buffer;
}

RawUtf8 ClockText() { return ClockTextOf(platform::UnixTimeMs()); }

TDateTime UnixMsToDateTime(int64_t AUnixMs) {
  return static_cast<double>(AUnixMs) / kMillisecondsPerDay + kUnixEpochDays;
}

TDateTime UtcNow() { return UnixMsToDateTime(platform::UnixTimeMs()); }

}  // namespace dovrin
