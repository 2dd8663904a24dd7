// Clocks on POSIX: CLOCK_MONOTONIC, CLOCK_REALTIME and localtime_r.
#include "platform/Clock.hpp"

#include <time.h>

namespace dovrin::platform {

namespace {
int64_t ReadMs(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

uint64_t TickCount64() { return static_cast<uint64_t>(ReadMs(CLOCK_MONOTONIC)); }

int64_t UnixTimeMs() { return ReadMs(CLOCK_REALTIME); }

TLocalTime LocalTimeOf(int64_t AUnixMs) {
  time_t seconds = static_cast<time_t>(AUnixMs / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

void SleepMs(uint32_t AMilliseconds) {
  timespec ts{static_cast<time_t>(AMilliseconds / 1000),
              static_cast<long>(AMilliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace dovrin::platform
