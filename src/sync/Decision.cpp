// Pull decisions and the progress text.
#include "sync/Decision.hpp"

#include <algorithm>
#include <cmath>

#include "core/Captions.hpp"

namespace dovrin {

namespace {
int64_t RoundToInt64(double AValue) {
  constexpr double kLimit = 9.2e18;  // just inside the int64_t range
  if (std::isnan(AValue)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(AValue, -kLimit, kLimit)));
}
}  // namespace

int64_t RoundedSecondsApart(TDateTime A, TDateTime B) {
  return RoundToInt64(std::fabs(A - B) * kSecondsPerDay);
}

int64_t RoundedMillisecondsApart(TDateTime A, TDateTime B) {
  return RoundToInt64(std::fabs(A - B) * kMillisecondsPerDay);
}

int64_t DateTimeToUnixSeconds(TDateTime AValue) {
  return RoundToInt64((AValue - kUnixEpochDays) * kSecondsPerDay);
}

int64_t DateTimeToUnixMs(TDateTime AValue) {
  return RoundToInt64((AValue - kUnixEpochDays) * kMillisecondsPerDay);
}

bool IsWholeSecond(TDateTime AValue) { return DateTimeToUnixMs(AValue) % 1000 == 0; }

bool SameModifiedTime(TDateTime A, TDateTime B) {
  if (IsWholeSecond(A) || IsWholeSecond(B))
    return RoundedSecondsApart(A, B) <= kTimeToleranceSeconds;
  return RoundedMillisecondsApart(A, B) <= kFineTimeToleranceMs;
}

TPullDecision DecidePull(const TFileEntry& ARemote, const TFileEntry* ALocal) {
  if (ALocal == nullptr) return TPullDecision::Pull;
  if (!SameModifiedTime(ARemote.ModifiedUtc, ALocal->ModifiedUtc))
    return ARemote.ModifiedUtc > ALocal->ModifiedUtc ? TPullDecision::Pull : TPullDecision::Skip;
  if (ARemote.Size == ALocal->Size) return TPullDecision::Skip;
  return TPullDecision::CompareDigest;
}

bool DigestCallsForPull(const RawUtf8& ARemoteSha256, const RawUtf8& ALocalSha256) {
  return ARemoteSha256.empty() || ARemoteSha256 != ALocalSha256;
}

}  // namespace dovrin
