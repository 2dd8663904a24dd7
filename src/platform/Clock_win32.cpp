// Clocks on Windows: GetTickCount64, the system time as a file time, the time-zone conversion.
#include <windows.h>

#include "platform/Clock.hpp"
#include "platform/FileTime_win32.hpp"

namespace dovrin::platform {

uint64_t TickCount64() { return ::GetTickCount64(); }

int64_t UnixTimeMs() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return (FileTimeSteps(now) - kFileTimeOfUnixEpoch) / kFileTimeStepsPerMs;
}

TLocalTime LocalTimeOf(int64_t AUnixMs) {
  const FILETIME utc = FileTimeOfSteps(AUnixMs * kFileTimeStepsPerMs + kFileTimeOfUnixEpoch);
  SYSTEMTIME utcParts;
  SYSTEMTIME local;
  if (!::FileTimeToSystemTime(&utc, &utcParts) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &local))
    return {};
  return {local.wHour, local.wMinute, local.wSecond};
}

void SleepMs(uint32_t AMilliseconds) { ::Sleep(AMilliseconds); }

}  // namespace dovrin::platform
