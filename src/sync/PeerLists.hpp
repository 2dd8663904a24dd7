// The peers' lists as last seen: a sync asks a peer only for what changed since then, and falls
// back to the whole list for a peer that does not know that request.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/Types.hpp"
#include "net/Transfer.hpp"

namespace dovrin {

class TPeerLists {
 public:
  // The peer's whole list into AList: from a delta on the copy kept since the last fetch, or
  // whole. False (and AList empty) when it could not be had.
  bool Fetch(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList, TCancelToken* ACancel);
  // Whether the peer answers the several-files request; Refuses says it does not, for this run.
  bool TakesBatches(const RawUtf8& AHost, uint16_t APort);
  void RefusesBatches(const RawUtf8& AHost, uint16_t APort);

 private:
  using TKey = std::pair<RawUtf8, uint16_t>;
  struct TPeer {
    bool NoListSince = false;
    bool NoBatches = false;
    uint64_t RunId = 0;
    uint64_t Generation = 0;                          // 0: nothing kept
    std::unordered_map<RawUtf8, TFileEntry> Entries;  // by the peer's own path
  };

  std::mutex FLock;
  std::map<TKey, TPeer> FPeers;
};

}  // namespace dovrin
