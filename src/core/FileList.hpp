// The published file list: an immutable snapshot that readers on any thread take without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/Types.hpp"

namespace dovrin {

// A deletion this copy has seen in this run (made here, or applied for a peer).
struct TDeletion {
  RawUtf8 RelPath;
  TDateTime DeletedUtc = 0.0;
  uint64_t Order = 0;  // when it was remembered, among all deletions of the run
};
// Folded path (see FoldedPathKey) → the latest deletion of that path.
using TDeletions = std::unordered_map<std::string, TDeletion>;

struct TFileListSnapshot {
  uint64_t Generation = 0;  // grows with every published change
  TFileEntries Entries;
  // Never null once published by the list's owner.
  std::shared_ptr<const TDeletions> Deleted = std::make_shared<const TDeletions>();
};

using TFileListPtr = std::shared_ptr<const TFileListSnapshot>;

// One owner publishes; anyone reads the latest snapshot, which stays valid while held.
class TPublishedFileList {
 public:
  TPublishedFileList() : FCurrent(std::make_shared<const TFileListSnapshot>()) {}

  TFileListPtr Current() const { return FCurrent.load(std::memory_order_acquire); }
  void Publish(TFileListPtr ASnapshot) {
    FCurrent.store(std::move(ASnapshot), std::memory_order_release);
  }

 private:
  std::atomic<TFileListPtr> FCurrent;
};

}  // namespace dovrin
