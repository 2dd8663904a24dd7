// The discovery service's list of peers: add or refresh, goodbye, expiry, and the two events.
#pragma once

#include <cstdint>

#include "core/Types.hpp"
#include "net/Discovery.hpp"

namespace dovrin {

// Keyed by name (byte for byte, case-sensitive); new peers are appended, removals close the gap.
// Ticks are passed in, so expiry can be tested without waiting.
class TPeerTable {
 public:
  TPeerTable(RawUtf8 AOwnName, int64_t AExpiryMs, TDiscoveryHandlers AHandlers);

  // Refreshes a known peer silently (even when its IP or port changed) or appends a new one and
  // fires OnPeerDiscovered after the lock is released. The own name never enters. True when new.
  bool AddOrUpdate(const RawUtf8& AName, const RawUtf8& AIP, TDateTime AUtcTime, uint16_t ATcpPort,
                   int64_t ANowTick);
  // A goodbye: removes the last entry with this name and fires OnPeerLost with the stored entry
  // while the lock is held. False when the name is unknown.
  bool RemoveByName(const RawUtf8& AName);
  // Removes every peer silent for more than the expiry time, the most recently added first,
  // firing OnPeerLost for each under the lock. The number removed.
  int Expire(int64_t ANowTick);

  int32_t Count() const;
  TPeerInfoDynArray Snapshot() const;

 private:
  void FireLost(const TPeerInfo& APeer) const;

  const RawUtf8 FOwnName;
  const int64_t FExpiryMs;
  const TDiscoveryHandlers FHandlers;
  mutable TLightLock FLock;
  TPeerInfoDynArray FPeers;  // guarded by FLock
};

}  // namespace dovrin
