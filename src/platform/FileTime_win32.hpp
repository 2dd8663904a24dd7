// Windows file times (100 ns steps since 1601-01-01 UTC) and their 1970-based counterparts.
#pragma once

#include <windows.h>

#include <cstdint>

namespace dovrin::platform {

inline constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000;  // 1601 to 1970
inline constexpr int64_t kFileTimeStepsPerSecond = 10000000;
inline constexpr int64_t kFileTimeStepsPerMs = 10000;

inline int64_t FileTimeSteps(const FILETIME& ATime) {
  return static_cast<int64_t>((static_cast<uint64_t>(ATime.dwHighDateTime) << 32) |
                              ATime.dwLowDateTime);
}

inline FILETIME FileTimeOfSteps(int64_t ASteps) {
  const auto steps = static_cast<uint64_t>(ASteps);
  return {static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
}

}  // namespace dovrin::platform
