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
  FDirty = true;
  return changed;
}

void TLocalFiles::ApplyPulled(const std::vector<TFileEntry>& AEntries) {
  for (const TFileEntry& remote : AEntries) {
    const auto [it, added] = FIndex.try_emplace(FoldedPathKey(remote.RelPath), FEntries.size());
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

void TLocalFiles::Publish() {
  FPublished.Publish(
      std::make_shared<const TFileListSnapshot>(TFileListSnapshot{++FGeneration, FEntries}));
  FDirty = false;
}

}  // namespace dovrin
