// Deciding, without any I/O, whether a peer's copy of a file is to be pulled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Types.hpp"

namespace dovrin {

inline constexpr int64_t kTimeToleranceSeconds = 1;  // times this close count as equal
inline constexpr int64_t BigFileThreshold = 262144;  // bytes; downloads this big show progress

enum class TPullDecision {
  Skip,
  Pull,
  CompareDigest,  // same time within the tolerance but different sizes: the contents decide
};

// Missing locally → Pull. More than 1 s apart → Pull only when the peer's copy is later.
// Within 1 s → Skip for equal sizes, CompareDigest otherwise.
TPullDecision DecidePull(const TFileEntry& ARemote, const TFileEntry* ALocal);

// After CompareDigest: pull when the peer advertises no digest or one that differs.
bool DigestCallsForPull(const RawUtf8& ARemoteSha256, const RawUtf8& ALocalSha256);

// |A − B| in whole seconds, rounded to nearest with halves to even.
int64_t RoundedSecondsApart(TDateTime A, TDateTime B);

// The Unix seconds of a TDateTime, rounded to nearest with halves to even.
int64_t DateTimeToUnixSeconds(TDateTime AValue);

}  // namespace dovrin
