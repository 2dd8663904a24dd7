// The published file list: an immutable snapshot that readers on any thread take without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Types.hpp"

namespace dovrin {

struct TFileListSnapshot {
  uint64_t Generation = 0;  // grows with every published change
  TFileEntries Entries;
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
