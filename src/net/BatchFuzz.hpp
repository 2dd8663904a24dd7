// Fuzz entry points for the list-since and several-files readers; each aborts when a property
// fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dovrin {

// Each takes any bytes and returns 0, as libFuzzer's LLVMFuzzerTestOneInput does; a fuzz target
// is one line calling it.
// A request accepted is exactly its re-encoding.
int FuzzListSinceRequest(const uint8_t* AData, size_t ASize);
// Whole and piecewise reading agree; only 1..1024 safe, not left-out paths pass; an accepted
// request re-encodes to the bytes read.
int FuzzBatchRequest(const uint8_t* AData, size_t ASize);
// An accepted reply is well formed (no removals in a full list, no empty removed path) and its
// re-encoding reads back the same.
int FuzzListReply(const uint8_t* AData, size_t ASize);
// The first byte is the file count, the rest the reply; an accepted reply re-encodes to the
// bytes read.
int FuzzBatchReply(const uint8_t* AData, size_t ASize);

}  // namespace dovrin
