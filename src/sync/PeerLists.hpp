// The peers' lists as last seen: a sync asks a peer only for what changed since then, and falls
// back to the whole list for a peer that does not know that request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/Types.hpp"
#include "net/Transfer.hpp"

namespace dovrin {

// A sync plans from the peer's whole list at least this often, so that what changed here
// without a report (a file put back with an older time, say) is pulled again within it.
inline constexpr int64_t kWholePlanEveryMs = 600000;

// What a fetch put in its list: the peer's whole list, or only what changed since the copy kept.
enum class TListScope { Whole, Changes };

class TPeerLists {
 public:
  // The peer's whole list into AList: from a delta on the copy kept since the last fetch, or
  // whole. With AChangesWillDo, a delta gives only its changed entries instead (AScope says
  // which came). False (and AList empty) when it could not be had.
  bool Fetch(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList, TCancelToken* ACancel,
             bool AChangesWillDo = false, TListScope* AScope = nullptr);
  // Whether a sync may plan from the changes alone: the last sync planned from the whole list
  // pulled everything, as has every sync since, and that was less than kWholePlanEveryMs ago.
  bool ChangesWillDo(const RawUtf8& AHost, uint16_t APort);
  // How a sync that planned from AScope ended.
  void Planned(const RawUtf8& AHost, uint16_t APort, TListScope AScope, bool AComplete);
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
    bool AllPulled = false;  // see ChangesWillDo
    std::chrono::steady_clock::time_point WholePlanned;
  };

  std::mutex FLock;
  std::map<TKey, TPeer> FPeers;
};

}  // namespace dovrin
