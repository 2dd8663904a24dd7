// Deciding, without any I/O, whether a peer's copy of a file is to be pulled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Types.hpp"

namespace dovrin {

// Two modification times count as the same within a tolerance that depends on what they carry.
// A copy built to list whole seconds (its scan drops the fraction, it stamps pulled files with
// rounded seconds) is met with the one-second rule it uses itself, so neither side pulls from
// the other what both already hold. Between two copies that list milliseconds the times are
// compared closely, so a same-size rewrite within a second still travels; the few milliseconds
// allow for file systems that keep hundredths of a second (exFAT).
inline constexpr int64_t kTimeToleranceSeconds = 1;  // when either time is a whole second
inline constexpr int64_t kFineTimeToleranceMs = 10;  // when both carry a fraction of a second
inline constexpr int64_t BigFileThreshold = 262144;  // bytes; downloads this big show progress

enum class TPullDecision {
  Skip,
  Pull,
  CompareDigest,  // same time within the tolerance but different sizes: the contents decide
};

// Missing locally → Pull. Not the same time (SameModifiedTime) → Pull only when the peer's copy
// is later. The same time → Skip for equal sizes, CompareDigest otherwise.
TPullDecision DecidePull(const TFileEntry& ARemote, const TFileEntry* ALocal);

// Within 1 s (rounded) when either time is a whole second, else within 10 ms (rounded).
bool SameModifiedTime(TDateTime A, TDateTime B);

// True when the time, to the millisecond, has no fraction of a second: as a copy that keeps
// whole seconds lists it, as a file system with one-second times gives it, and for 0.0.
bool IsWholeSecond(TDateTime AValue);

// After CompareDigest: pull when the peer advertises no digest or one that differs.
bool DigestCallsForPull(const RawUtf8& ARemoteSha256, const RawUtf8& ALocalSha256);

// The conversions below round to nearest with halves to even; NaN gives 0 and values beyond
// the 64-bit range are held at its edge, so an odd time from a peer cannot overflow.
// |A − B| in whole seconds / milliseconds.
int64_t RoundedSecondsApart(TDateTime A, TDateTime B);
int64_t RoundedMillisecondsApart(TDateTime A, TDateTime B);

// The Unix seconds / milliseconds of a TDateTime.
int64_t DateTimeToUnixSeconds(TDateTime AValue);
int64_t DateTimeToUnixMs(TDateTime AValue);

}  // namespace dovrin
