// The fuzz targets' assertion: a broken property stops the run with a message libFuzzer keeps.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace dovrin::fuzz {

// Aborts (libFuzzer then saves the input as a crash) when ACondition is false.
inline void Check(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", AWhat);
  std::abort();
}

}  // namespace dovrin::fuzz
