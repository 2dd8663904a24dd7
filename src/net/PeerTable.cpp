// The discovery peer list and its events.
#include "net/PeerTable.hpp"

#include <mutex>
#include <utility>

namespace dovrin {

TPeerTable::TPeerTable(RawUtf8 AOwnName, int64_t AExpiryMs, TDiscoveryHandlers AHandlers)
    : FOwnName(std::move(AOwnName)), FExpiryMs(AExpiryMs), FHandlers(std::move(AHandlers)) {}

bool TPeerTable::AddOrUpdate(const RawUtf8& AName, const RawUtf8& AIP, TDateTime AUtcTime,
                             uint16_t ATcpPort, int64_t ANowTick) {
  if (AName == FOwnName) return false;
  {
    std::lock_guard guard(FLock);
    for (TPeerInfo& peer : FPeers) {
      if (peer.Name != AName) continue;
      peer.IP = AIP;
      peer.TcpPort = ATcpPort;
      peer.LastSeenTick = ANowTick;
      peer.UtcTime = AUtcTime;
      return false;
    }
    FPeers.push_back({AName, AIP, ATcpPort, ANowTick, AUtcTime});
  }
  // Outside the lock, so the handler may ask for the count or the list.
  if (FHandlers.OnPeerDiscovered)
    FHandlers.OnPeerDiscovered({AName, AIP, ATcpPort, ANowTick, AUtcTime});
  return true;
}

bool TPeerTable::RemoveByName(const RawUtf8& AName) {
  std::lock_guard guard(FLock);
  for (size_t i = FPeers.size(); i-- > 0;) {
    if (FPeers[i].Name != AName) continue;
    const TPeerInfo lost = std::move(FPeers[i]);
    FPeers.erase(FPeers.begin() + static_cast<std::ptrdiff_t>(i));
    FireLost(lost);
    return true;
  }
  return false;
}

int TPeerTable::Expire(int64_t ANowTick) {
  std::lock_guard guard(FLock);
  int removed = 0;
  for (size_t i = FPeers.size(); i-- > 0;) {
    if (ANowTick - FPeers[i].LastSeenTick <= FExpiryMs) continue;
    const TPeerInfo lost = std::move(FPeers[i]);
    FPeers.erase(FPeers.begin() + static_cast<std::ptrdiff_t>(i));
    FireLost(lost);
    ++removed;
  }
  return removed;
}

int32_t TPeerTable::Count() const {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FPeers.size());
}

TPeerInfoDynArray TPeerTable::Snapshot() const {
  std::lock_guard guard(FLock);
  return FPeers;
}

// Called with the lock held: the lost line is printed before another thread can see the list
// without this peer.
void TPeerTable::FireLost(const TPeerInfo& APeer) const {
  if (FHandlers.OnPeerLost) FHandlers.OnPeerLost(APeer);
}

}  // namespace dovrin
