// Clocks and pauses: the monotonic tick, the UTC wall clock and the local time of day.
#pragma once

#include <cstdint>

namespace dovrin::platform {

// Monotonic milliseconds since an arbitrary start; never goes back.
uint64_t TickCount64();

// Milliseconds since 1970-01-01 00:00:00 UTC.
int64_t UnixTimeMs();

struct TLocalTime {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// The local wall-clock time (time zone applied) of the given UTC milliseconds.
TLocalTime LocalTimeOf(int64_t AUnixMs);

void SleepMs(uint32_t AMilliseconds);

}  // namespace dovrin::platform
