// Fetching a peer's list as a delta on the copy kept from the last time.
#include "sync/PeerLists.hpp"

#include "net/TransferBatch.hpp"

namespace dovrin {

bool TPeerLists::Fetch(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList,
                       TCancelToken* ACancel, bool AChangesWillDo, TListScope* AScope) {
  AList.clear();
  if (AScope != nullptr) *AScope = TListScope::Whole;
  const TKey key{AHost, APort};
  bool plain = false;
  uint64_t runId = 0;
  uint64_t generation = 0;
  {
    std::lock_guard guard(FLock);
    const TPeer& known = FPeers[key];
    plain = known.NoListSince;
    runId = known.RunId;
    generation = known.Generation;
  }
  // The requests go without the lock: they may take a while.
  if (plain) return FetchFileList(AHost, APort, AList, ACancel);
  std::optional<TListReply> reply = FetchFileListSince(AHost, APort, runId, generation, ACancel);
  if (!reply) {
    {
      std::lock_guard guard(FLock);
      FPeers[key].NoListSince = true;  // a copy that closes on the request: the plain one now
    }
    return FetchFileList(AHost, APort, AList, ACancel);
  }
  if (reply->Failed) return false;
  std::lock_guard guard(FLock);
  TPeer& peer = FPeers[key];
  // A delta from the generation asked for also brings a copy kept at a later generation of the
  // same run up to the reply's: it holds every path changed since, each at its latest. A copy
  // that is already newer (another sync of this peer stored it meanwhile) is kept as it is.
  const bool delta = reply->Kind != lrFull;
  const bool sameRun = peer.RunId == reply->RunId;
  const bool whole = !delta && (!sameRun || peer.Generation <= reply->Generation);
  if (whole || (delta && sameRun && peer.Generation <= reply->Generation)) {
    if (whole) peer.Entries.clear();
    for (const RawUtf8& path : reply->Removed) peer.Entries.erase(path);
    for (const TFileEntry& entry : reply->Entries) peer.Entries.insert_or_assign(entry.RelPath, entry);
    peer.RunId = reply->RunId;
    peer.Generation = reply->Generation;
  }
  if (delta && AChangesWillDo && AScope != nullptr) {
    *AScope = TListScope::Changes;
    AList = std::move(reply->Entries);
    return true;
  }
  AList.reserve(peer.Entries.size());
  for (const auto& [path, entry] : peer.Entries) AList.push_back(entry);
  return true;
}

bool TPeerLists::ChangesWillDo(const RawUtf8& AHost, uint16_t APort) {
  std::lock_guard guard(FLock);
  const auto found = FPeers.find({AHost, APort});
  return found != FPeers.end() && found->second.AllPulled &&
         std::chrono::steady_clock::now() - found->second.WholePlanned <
             std::chrono::milliseconds(kWholePlanEveryMs);
}

void TPeerLists::Planned(const RawUtf8& AHost, uint16_t APort, TListScope AScope, bool AComplete) {
  std::lock_guard guard(FLock);
  TPeer& peer = FPeers[{AHost, APort}];
  if (AScope == TListScope::Whole) {
    peer.AllPulled = AComplete;
    peer.WholePlanned = std::chrono::steady_clock::now();
  } else {
    peer.AllPulled = peer.AllPulled && AComplete;
  }
}

bool TPeerLists::TakesBatches(const RawUtf8& AHost, uint16_t APort) {
  std::lock_guard guard(FLock);
  const auto found = FPeers.find({AHost, APort});
  return found == FPeers.end() || !found->second.NoBatches;
}

void TPeerLists::RefusesBatches(const RawUtf8& AHost, uint16_t APort) {
  std::lock_guard guard(FLock);
  FPeers[{AHost, APort}].NoBatches = true;
}

}  // namespace dovrin
