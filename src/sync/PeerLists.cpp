// Fetching a peer's list as a delta on the copy kept from the last time.
#include "sync/PeerLists.hpp"

#include "net/TransferBatch.hpp"

namespace dovrin {

bool TPeerLists::Fetch(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList,
                       TCancelToken* ACancel) {
  AList.clear();
  const TKey key{AHost, APort};
  TPeer known;
  {
    std::lock_guard guard(FLock);
    known = FPeers[key];  // a copy: the fetch runs without the lock
  }
  if (known.NoListSince) return FetchFileList(AHost, APort, AList, ACancel);
  std::optional<TListReply> reply =
      FetchFileListSince(AHost, APort, known.RunId, known.Generation, ACancel);
  if (!reply) {
    std::lock_guard guard(FLock);
    FPeers[key].NoListSince = true;  // a copy that closes on the request: the plain one from now
    return FetchFileList(AHost, APort, AList, ACancel);
  }
  if (reply->Failed) return false;
  if (reply->Kind == lrFull) known.Entries.clear();
  for (const RawUtf8& path : reply->Removed) known.Entries.erase(path);
  for (TFileEntry& entry : reply->Entries) {
    RawUtf8 path = entry.RelPath;
    known.Entries.insert_or_assign(std::move(path), std::move(entry));
  }
  known.RunId = reply->RunId;
  known.Generation = reply->Generation;
  AList.reserve(known.Entries.size());
  for (const auto& [path, entry] : known.Entries) AList.push_back(entry);
  std::lock_guard guard(FLock);
  TPeer& peer = FPeers[key];
  // Another sync with this peer may have stored a newer list meanwhile.
  if (peer.RunId != known.RunId || peer.Generation <= known.Generation) {
    peer.RunId = known.RunId;
    peer.Generation = known.Generation;
    peer.Entries = std::move(known.Entries);
  }
  return true;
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
