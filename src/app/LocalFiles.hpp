// The local file list, owned by the event loop: changed in place, published as snapshots.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FileList.hpp"
#include "core/Types.hpp"

namespace dovrin {

inline constexpr size_t kMaxDeletions = 100000;  // remembered deletions; the oldest go first
inline constexpr size_t kMaxRemovals = 100000;   // removals kept for deltas; older ones: full list

class TLocalFiles {
 public:
  // APublished must outlive this list; it receives every Publish.
  explicit TLocalFiles(TPublishedFileList& APublished);

  const TFileEntries& Entries() const { return FEntries; }
  // Takes a fresh scan whole; true when it lists other files (path, size, time) than before.
  bool Replace(TFileEntries AScanned);
  // Records pulled files: an entry with the same path takes the peer's size, time and digest
  // and keeps its own spelling; others are added.
  void ApplyPulled(const std::vector<TFileEntry>& AEntries);
  // Lists a file as found on disk (no digest); false when it is listed so already (same size,
  // times within a millisecond).
  bool Upsert(const TFileEntry& AEntry);
  // Drops the entry for ARelPath (matched by SameRelPath); false when none was listed.
  bool Remove(std::string_view ARelPath);
  const TFileEntry* Find(std::string_view ARelPath) const;
  // The listed paths inside folder AFolder (at any depth), in list order.
  std::vector<RawUtf8> ListedUnder(std::string_view AFolder) const;

  // Remembers, for this run, that ARelPath was deleted at AUtc; the latest kMaxDeletions are
  // kept. A path listed again (scanned or pulled) is forgotten.
  void RememberDeletion(const RawUtf8& ARelPath, TDateTime AUtc);
  const TDeletions& Deletions() const { return *FDeleted; }

  // Whether something changed since the last Publish.
  bool Dirty() const { return FDirty; }
  // Hands readers a snapshot of the list as it is now, with the next generation.
  void Publish();

 private:
  void Reindex();
  // The generation the next Publish gets: what changes now belongs to it.
  uint64_t NextGeneration() const { return FGeneration + 1; }
  void RecordRemoval(const RawUtf8& ARelPath);
  TDeletions& WritableDeletions();
  void Forget(const std::string& AFoldedPath);

  TPublishedFileList& FPublished;
  TFileEntries FEntries;
  std::vector<uint64_t> FEntryGenerations;         // beside FEntries: when each last changed
  std::unordered_map<std::string, size_t> FIndex;  // folded path → the first entry with it
  bool FFoldedTwins = false;  // two entries share a folded path: removal must search
  uint64_t FGeneration = 0;
  bool FDirty = false;
  // Shared with published snapshots; copied before a change once it has been published.
  std::shared_ptr<TDeletions> FDeleted = std::make_shared<TDeletions>();
  bool FDeletedShared = false;
  std::deque<std::pair<std::string, uint64_t>> FDeletionOrder;  // folded path, order
  uint64_t FNextDeletionOrder = 1;
  const uint64_t FRunId;
  std::shared_ptr<std::vector<TRemoval>> FRemovals = std::make_shared<std::vector<TRemoval>>();
  bool FRemovalsShared = false;
  uint64_t FOldestDeltaGeneration = 1;
};

}  // namespace dovrin
