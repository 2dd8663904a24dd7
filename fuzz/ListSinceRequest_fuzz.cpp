// Fuzz target: the ListSinceRequest reader of the later transfer requests (checks in net/BatchFuzz.hpp).
#include <cstddef>
#include <cstdint>

#include "net/BatchFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  return dovrin::FuzzListSinceRequest(AData, ASize);
}
