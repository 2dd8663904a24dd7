// Pull decisions and the progress text.
#include "sync/Decision.hpp"

#include <cmath>

#include "core/Captions.hpp"

namespace dovrin {

int64_t RoundedSecondsApart(TDateTime A, TDateTime B) {
  return static_cast<int64_t>(std::nearbyint(std::fabs(A - B) * kSecondsPerDay));
}

int64_t DateTimeToUnixSeconds(TDateTime AValue) {
  return static_cast<int64_t>(std::nearbyint((AValue - kUnixEpochDays) * kSecondsPerDay));
}

TPullDecision DecidePull(const TFileEntry& ARemote, const TFileEntry* ALocal) {
  if (ALocal == nullptr) return TPullDecision::Pull;
  if (RoundedSecondsApart(ARemote.ModifiedUtc, ALocal->ModifiedUtc) > kTimeToleranceSeconds)
    return ARemote.ModifiedUtc > ALocal->ModifiedUtc ? TPullDecision::Pull : TPullDecision::Skip;
  if (ARemote.Size == ALocal->Size) return TPullDecision::Skip;
  return TPullDecision::CompareDigest;
}

bool DigestCallsForPull(const RawUtf8& ARemoteSha256, const RawUtf8& ALocalSha256) {
  return ARemoteSha256.empty() || ARemoteSha256 != ALocalSha256;
}

}  // namespace dovrin
