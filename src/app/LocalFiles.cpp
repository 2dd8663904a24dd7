// The loop-owned file list and its index by folded path.
#include "app/LocalFiles.hpp"

#include <algorithm>
#include <memory>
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

void TLocalFiles::Reindex() {
  FIndex.clear();
  FIndex.reserve(FEntries.size());
  FFoldedTwins = false;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (!FIndex.try_emplace(FoldedPathKey(FEntries[i].RelPath), i).second) FFoldedTwins = true;
}

bool TLocalFiles::Replace(TFileEntries AScanned) {
  const bool changed = !SameFiles(FEntries, AScanned);
  FEntries = std::move(AScanned);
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
      continue;
    }
    TFileEntry& entry = FEntries[it->second];
    entry.Size = remote.Size;
    entry.ModifiedUtc = remote.ModifiedUtc;
    entry.Sha256 = remote.Sha256;
  }
  FDirty = FDirty || !AEntries.empty();
}

bool TLocalFiles::Remove(std::string_view ARelPath) {
  if (FFoldedTwins) {
    if (!DeleteEntry(FEntries, ARelPath)) return false;
    Reindex();
    FDirty = true;
    return true;
  }
  const auto found = FIndex.find(FoldedPathKey(ARelPath));
  if (found == FIndex.end()) return false;
  const size_t position = found->second;
  FIndex.erase(found);
  // Order carries no meaning: the last entry fills the gap.
  if (position + 1 != FEntries.size()) {
    FEntries[position] = std::move(FEntries.back());
    FIndex[FoldedPathKey(FEntries[position].RelPath)] = position;
  }
  FEntries.pop_back();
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
  FDeletedShared = true;
  FPublished.Publish(std::make_shared<const TFileListSnapshot>(
      TFileListSnapshot{++FGeneration, FEntries, FDeleted}));
  FDirty = false;
}

}  // namespace dovrin
