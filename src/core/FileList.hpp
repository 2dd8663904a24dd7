// The published file list: an immutable snapshot that readers on any thread take and keep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SnapshotHolder.hpp"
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

// A path that left the list, and the generation that no longer had it.
struct TRemoval {
  uint64_t Generation = 0;
  RawUtf8 RelPath;
};

struct TFileListSnapshot {
  uint64_t Generation = 0;  // grows with every published change
  TFileEntries Entries;
  // Never null once published by the list's owner.
  std::shared_ptr<const TDeletions> Deleted = std::make_shared<const TDeletions>();
  // For answering "what changed since generation G" (all of this run only; RunId tells runs
  // apart, so a restarted copy is never asked for a generation of its last run):
  uint64_t RunId = 0;
  // EntryGenerations[i]: the generation in which Entries[i] last changed; empty when not kept.
  std::vector<uint64_t> EntryGenerations;
  // Paths removed after OldestDeltaGeneration, oldest first. A generation below
  // OldestDeltaGeneration cannot be answered with a delta: the whole list is sent instead.
  std::shared_ptr<const std::vector<TRemoval>> Removals =
      std::make_shared<const std::vector<TRemoval>>();
  uint64_t OldestDeltaGeneration = 0;
};

using TFileListPtr = std::shared_ptr<const TFileListSnapshot>;

// A snapshot of AEntries alone, for tests and tools that serve a fixed list.
inline TFileListPtr MakeSnapshot(uint64_t AGeneration, TFileEntries AEntries) {
  auto snapshot = std::make_shared<TFileListSnapshot>();
  snapshot->Generation = AGeneration;
  snapshot->Entries = std::move(AEntries);
  return snapshot;
}

// One owner publishes; anyone reads the latest snapshot, which stays valid while held.
class TPublishedFileList {
 public:
  TPublishedFileList() : FCurrent(std::make_shared<const TFileListSnapshot>()) {}

  TFileListPtr Current() const { return FCurrent.Current(); }
  void Publish(TFileListPtr ASnapshot) { FCurrent.Replace(std::move(ASnapshot)); }

 private:
  TSnapshotHolder<TFileListSnapshot> FCurrent;
};

}  // namespace dovrin
