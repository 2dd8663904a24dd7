// The loop-owned file list and its index by folded path.
#include "app/LocalFiles.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <tuple>

#include "core/RelPath.hpp"
#include "fs/Scanner.hpp"

namespace dovrin {

namespace {
// Whether two lists describe the same files (path, size and time), in whatever order.
bool SameFiles(const TFileEntries& A, const TFileEntries& B) {
  if (A.size() != B.size()) return false;
  using TKey = std::tuple<std::string_view, int64_t, TDateTime>;
  auto keys = [](const TFileEntries& AEntries) {
    std::vector<TKey> result;
    result.reserve(AEntries.size());
    for (const TFileEntry& entry : AEntries)
      result.emplace_back(entry.RelPath, entry.Size, entry.ModifiedUtc);
    std::sort(result.begin(), result.end());
    return result;
  };
  return keys(A) == keys(B);
}
}  // namespace

namespace {
uint64_t NewRunId() {
  std::random_device source;
  return (static_cast<uint64_t>(source()) << 32) ^ source() ^ 1;  // never 0
}
}  // namespace

TLocalFiles::TLocalFiles(TPublishedFileList& APublished)
    : FPublished(APublished), FRunId(NewRunId()) {}

void TLocalFiles::RecordRemoval(const RawUtf8& ARelPath) {
  if (FRemovalsShared) {
    FRemovals = std::make_shared<std::vector<TRemoval>>(*FRemovals);
    FRemovalsShared = false;
  }
  FRemovals->push_back({NextGeneration(), ARelPath});
  if (FRemovals->size() > kMaxRemovals) {
    // Dropped in halves, so trimming costs little per removal; what was dropped cannot be
    // told as a delta any more.
    const auto half = FRemovals->begin() + static_cast<std::ptrdiff_t>(FRemovals->size() / 2);
    FOldestDeltaGeneration = std::prev(half)->Generation + 1;
    FRemovals->erase(FRemovals->begin(), half);
  }
}

void TLocalFiles::Reindex() {
  FIndex.clear();
  FIndex.reserve(FEntries.size());
  FFoldedTwins = false;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (!FIndex.try_emplace(FoldedPathKey(FEntries[i].RelPath), i).second) FFoldedTwins = true;
}

bool TLocalFiles::Replace(TFileEntries AScanned) {
  const bool changed = !SameFiles(FEntries, AScanned);
  // Each entry keeps its generation when it is as it was; new and changed ones get the next.
  std::unordered_map<std::string, size_t> old = std::move(FIndex);
  std::vector<uint64_t> generations(AScanned.size(), NextGeneration());
  std::vector<bool> kept(FEntries.size(), false);
  for (size_t i = 0; i < AScanned.size(); ++i) {
    const auto found = old.find(FoldedPathKey(AScanned[i].RelPath));
    if (found == old.end()) continue;
    const TFileEntry& before = FEntries[found->second];
    kept[found->second] = true;
    if (before.RelPath == AScanned[i].RelPath && before.Size == AScanned[i].Size &&
        before.ModifiedUtc == AScanned[i].ModifiedUtc) {
      generations[i] = FEntryGenerations[found->second];
      AScanned[i].Sha256 = before.Sha256;  // a digest learnt from a pull stays valid
    }
  }
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (!kept[i]) RecordRemoval(FEntries[i].RelPath);
  FEntries = std::move(AScanned);
  FEntryGenerations = std::move(generations);
  Reindex();
  if (!FDeleted->empty())
    for (const auto& [folded, position] : FIndex) Forget(folded);
  FDirty = true;
  return changed;
}

void TLocalFiles::ApplyPulled(const std::vector<TFileEntry>& AEntries) {
  for (const TFileEntry& remote : AEntries) {
    std::string folded = FoldedPathKey(remote.RelPath);
    Forget(folded);
    const auto [it, added] = FIndex.try_emplace(std::move(folded), FEntries.size());
    if (added) {
      FEntries.push_back(remote);
      FEntryGenerations.push_back(NextGeneration());
      continue;
    }
    FEntryGenerations[it->second] = NextGeneration();
    TFileEntry& entry = FEntries[it->second];
    entry.Size = remote.Size;
    entry.ModifiedUtc = remote.ModifiedUtc;
    entry.Sha256 = remote.Sha256;
  }
  FDirty = FDirty || !AEntries.empty();
}

bool TLocalFiles::Upsert(const TFileEntry& AEntry) {
  constexpr double kSameTimeDays = 0.001 / kSecondsPerDay;
  if (TFileEntry* listed = const_cast<TFileEntry*>(Find(AEntry.RelPath))) {
    if (listed->Size == AEntry.Size &&
        std::fabs(listed->ModifiedUtc - AEntry.ModifiedUtc) < kSameTimeDays)
      return false;
  }
  std::string folded = FoldedPathKey(AEntry.RelPath);
  Forget(folded);
  const auto [it, added] = FIndex.try_emplace(std::move(folded), FEntries.size());
  if (added) {
    FEntries.push_back(AEntry);
    FEntryGenerations.push_back(NextGeneration());
  } else {
    FEntries[it->second].Size = AEntry.Size;
    FEntries[it->second].ModifiedUtc = AEntry.ModifiedUtc;
    FEntries[it->second].Sha256 = AEntry.Sha256;
    FEntryGenerations[it->second] = NextGeneration();
  }
  FDirty = true;
  return true;
}

bool TLocalFiles::Remove(std::string_view ARelPath) {
  size_t position = 0;
  if (FFoldedTwins) {
    const auto match = std::find_if(FEntries.rbegin(), FEntries.rend(), [&](const TFileEntry& A) {
      return SameRelPath(A.RelPath, ARelPath);
    });
    if (match == FEntries.rend()) return false;
    position = static_cast<size_t>(std::distance(match, FEntries.rend()) - 1);
  } else {
    const auto found = FIndex.find(FoldedPathKey(ARelPath));
    if (found == FIndex.end()) return false;
    position = found->second;
  }
  RecordRemoval(FEntries[position].RelPath);
  if (!FFoldedTwins) FIndex.erase(FoldedPathKey(FEntries[position].RelPath));
  // Order carries no meaning: the last entry fills the gap.
  if (position + 1 != FEntries.size()) {
    FEntries[position] = std::move(FEntries.back());
    FEntryGenerations[position] = FEntryGenerations.back();
    if (!FFoldedTwins) FIndex[FoldedPathKey(FEntries[position].RelPath)] = position;
  }
  FEntries.pop_back();
  FEntryGenerations.pop_back();
  if (FFoldedTwins) Reindex();
  FDirty = true;
  return true;
}

const TFileEntry* TLocalFiles::Find(std::string_view ARelPath) const {
  if (FFoldedTwins) return FindEntry(FEntries, ARelPath);
  const auto found = FIndex.find(FoldedPathKey(ARelPath));
  return found == FIndex.end() ? nullptr : &FEntries[found->second];
}

std::vector<RawUtf8> TLocalFiles::ListedUnder(std::string_view AFolder) const {
  const std::string prefix = FoldedPathKey(std::string(AFolder) + "/");
  std::vector<RawUtf8> paths;
  for (const TFileEntry& entry : FEntries)
    if (entry.RelPath.size() > prefix.size() && FoldedPathKey(entry.RelPath).starts_with(prefix))
      paths.push_back(entry.RelPath);
  return paths;
}

TDeletions& TLocalFiles::WritableDeletions() {
  if (FDeletedShared) {
    FDeleted = std::make_shared<TDeletions>(*FDeleted);
    FDeletedShared = false;
  }
  return *FDeleted;
}

void TLocalFiles::RememberDeletion(const RawUtf8& ARelPath, TDateTime AUtc) {
  std::string folded = FoldedPathKey(ARelPath);
  const uint64_t order = FNextDeletionOrder++;
  WritableDeletions()[folded] = TDeletion{ARelPath, AUtc, order};
  FDeletionOrder.emplace_back(std::move(folded), order);
  while (FDeletionOrder.size() > kMaxDeletions) {
    const auto& [oldest, oldestOrder] = FDeletionOrder.front();
    const auto found = FDeleted->find(oldest);
    // Only if not remembered again since.
    if (found != FDeleted->end() && found->second.Order == oldestOrder)
      WritableDeletions().erase(oldest);
    FDeletionOrder.pop_front();
  }
  FDirty = true;
}

void TLocalFiles::Forget(const std::string& AFoldedPath) {
  if (FDeleted->find(AFoldedPath) == FDeleted->end()) return;
  WritableDeletions().erase(AFoldedPath);
}

void TLocalFiles::Publish() {
  auto snapshot = std::make_shared<TFileListSnapshot>();
  snapshot->Generation = ++FGeneration;
  snapshot->Entries = FEntries;
  snapshot->Deleted = FDeleted;
  snapshot->RunId = FRunId;
  snapshot->EntryGenerations = FEntryGenerations;
  snapshot->Removals = FRemovals;
  snapshot->OldestDeltaGeneration = FOldestDeltaGeneration;
  FDeletedShared = true;
  FRemovalsShared = true;
  FPublished.Publish(std::move(snapshot));
  FDirty = false;
}

}  // namespace dovrin
