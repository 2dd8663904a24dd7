// Fuzz target: the BatchReply reader of the later transfer requests (checks in net/BatchFuzz.hpp).
#include <cstddef>
#include <cstdint>

#include "net/BatchFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  return dovrin::FuzzBatchReply(AData, ASize);
}
