// Folder scanner: lists the files below a root, hashes file contents, finds and removes entries.
#include "fs/Scanner.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "fs/LeftOut.hpp"
#include "platform/DirListing.hpp"
#include "platform/SequentialFile.hpp"
#include "platform/Sha256.hpp"
#include "platform/TextCase.hpp"

namespace dovrin {

namespace {

constexpr size_t kHashChunkBytes = 65536;  // one fixed buffer: memory does not grow with the file

// Milliseconds since 1970, the finer part dropped toward zero as the whole-second scan of a copy
// that lists seconds drops the fraction: the system gives floor seconds plus a positive
// fraction, so a time before 1970 with a fraction moves up.
int64_t UnixMilliseconds(const platform::TFileStatus& AStatus) {
  constexpr int64_t kNsPerMs = 1000000;
  constexpr int64_t kNsPerSecond = 1000000000;
  const int64_t seconds = AStatus.ModifiedSeconds;
  const int64_t nanoseconds = AStatus.ModifiedNanoseconds;
  if (seconds >= 0 || nanoseconds == 0) return seconds * 1000 + nanoseconds / kNsPerMs;
  return (seconds + 1) * 1000 - (kNsPerSecond - nanoseconds) / kNsPerMs;
}

// 0.0 stands for "no time", so the first second of 1970 (either side) reads as no time as well.
TDateTime ModifiedUtcOf(const platform::TFileStatus& AStatus) {
  if (AStatus.IsFolder) return 0.0;
  const int64_t milliseconds = UnixMilliseconds(AStatus);
  if (milliseconds > -1000 && milliseconds < 1000) return 0.0;
  return UnixMsToDateTime(milliseconds);
}

RawUtf8 HexOf(const platform::TSha256::TDigest& ADigest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  RawUtf8 text;
  text.reserve(ADigest.size() * 2);
  for (const uint8_t byte : ADigest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string WithTrailingSlash(std::string APath) {
  if (APath.empty() || APath.back() != '/') APath.push_back('/');
  return APath;
}

// The relative path of AFolder below ARoot with a trailing "/" ("" for the root itself), or
// nullopt when AFolder does not lie below ARoot.
std::optional<std::string> RelPrefixOf(const std::string& ARoot, const std::string& AFolder) {
  const std::string root = WithTrailingSlash(ARoot);
  std::string folder = WithTrailingSlash(AFolder);
  if (!folder.starts_with(root)) return std::nullopt;
  folder.erase(0, root.size());
  return folder;
}

auto MatchesPath(std::string_view ARelPath) {
  return [ARelPath](const TFileEntry& AEntry) { return SameRelPath(AEntry.RelPath, ARelPath); };
}

// One depth-first walk. The folder being walked holds its listing open while its sub-folders
// are walked, so each item is met in listing order and a sub-folder's files land where the
// sub-folder was met. One status query per file; folders known from the listing need none.
class TFolderWalk {
 public:
  TFolderWalk(TFileEntries& AEntries, TWalkedFolders& AWalked, std::string ARelPrefix,
              const TIgnoreRules* AIgnore)
      : FEntries(AEntries), FWalked(AWalked), FRelPrefix(std::move(ARelPrefix)), FIgnore(AIgnore) {}

  void Walk(platform::TDirListing& AFolder) {
    const std::optional<platform::TFolderId> id = AFolder.Identity();
    // A folder reached a second time (a link to an ancestor or to a folder already walked)
    // adds nothing, so link cycles end.
    if (!id || !FWalked.insert(*id).second) return;
    platform::TDirItem item;
    while (AFolder.Next(item)) Visit(AFolder, item);
  }

 private:
  void Visit(const platform::TDirListing& AFolder, const platform::TDirItem& AItem) {
    using platform::TEntryKind;
    if (AItem.Kind == TEntryKind::Folder) {
      if (!LeftOut(AItem.Name, true)) Enter(AFolder, AItem.Name);
    } else if (AItem.Kind != TEntryKind::Other) {
      // A file, a link or an unknown kind: the target's status decides. Gone or broken: skipped.
      const std::optional<platform::TFileStatus> status = AFolder.ChildStatus(AItem.Name.data());
      if (!status || LeftOut(AItem.Name, status->IsFolder)) return;
      if (status->IsFolder) Enter(AFolder, AItem.Name);
      if (status->IsRegularFile) Add(AItem.Name, *status);
    }
  }

  bool LeftOut(std::string_view AName, bool AIsFolder) {
    const size_t prefixLength = FRelPrefix.size();
    FRelPrefix.append(AName);
    // An ignored folder is never entered, so its own folders need no second look.
    const bool leftOut = IsLeftOut(FRelPrefix, AIsFolder) ||
                         (FIgnore != nullptr && FIgnore->IsIgnoredItself(FRelPrefix, AIsFolder));
    FRelPrefix.resize(prefixLength);
    return leftOut;
  }

  void Enter(const platform::TDirListing& AParent, std::string_view AName) {
    platform::TDirListing child = AParent.OpenChild(AName.data());
    if (!child.Valid()) return;
    const size_t prefixLength = FRelPrefix.size();
    FRelPrefix.append(AName).push_back('/');
    Walk(child);
    FRelPrefix.resize(prefixLength);
  }

  void Add(std::string_view AName, const platform::TFileStatus& AStatus) {
    TFileEntry& entry = FEntries.emplace_back();
    entry.RelPath.reserve(FRelPrefix.size() + AName.size());
    entry.RelPath.append(FRelPrefix).append(AName);
    entry.Size = AStatus.Size;
    entry.ModifiedUtc = ModifiedUtcOf(AStatus);
  }

  TFileEntries& FEntries;
  TWalkedFolders& FWalked;
  std::string FRelPrefix;  // "" at the root, else "a/b/"
  const TIgnoreRules* FIgnore;
};

}  // namespace

void ScanFolder(const std::string& ARoot, TFileEntries& AEntries, const TIgnoreRules* AIgnore) {
  AEntries.clear();
  TWalkedFolders walked;
  ScanDirectory(ARoot, ARoot, AEntries, walked, AIgnore);
}

void ScanDirectory(const std::string& ARoot, const std::string& AFolder, TFileEntries& AEntries,
                   TWalkedFolders& AWalked, const TIgnoreRules* AIgnore) {
  std::optional<std::string> prefix = RelPrefixOf(ARoot, AFolder);
  if (!prefix) return;
  platform::TDirListing folder = platform::TDirListing::Open(AFolder);
  if (!folder.Valid()) return;
  TFolderWalk(AEntries, AWalked, std::move(*prefix), AIgnore).Walk(folder);
}

TDateTime GetFileModifiedUtc(const std::string& APath) {
  const std::optional<platform::TFileStatus> status = platform::StatusOf(APath);
  return status ? ModifiedUtcOf(*status) : 0.0;
}

RawUtf8 ComputeFileSha256(const std::string& APath) {
  platform::TSequentialFile file(APath);
  if (!file.Valid()) return {};
  try {
    platform::TSha256 digest;
    std::vector<uint8_t> buffer(kHashChunkBytes);
    // A failed read ends the loop like the end of the file: the digest covers what was read.
    for (int64_t count; (count = file.Read(buffer.data(), buffer.size())) > 0;)
      digest.Update(buffer.data(), static_cast<size_t>(count));
    return HexOf(digest.Final());
  } catch (const std::exception&) {
    // The digest library failed: report it as "no digest held", like an unreadable file.
    return {};
  }
}

TFileEntry* FindEntry(TFileEntries& AEntries, std::string_view ARelPath) {
  const auto found = std::find_if(AEntries.begin(), AEntries.end(), MatchesPath(ARelPath));
  return found == AEntries.end() ? nullptr : &*found;
}

const TFileEntry* FindEntry(const TFileEntries& AEntries, std::string_view ARelPath) {
  const auto found = std::find_if(AEntries.begin(), AEntries.end(), MatchesPath(ARelPath));
  return found == AEntries.end() ? nullptr : &*found;
}

bool DeleteEntry(TFileEntries& AEntries, std::string_view ARelPath) {
  const auto found = std::find_if(AEntries.rbegin(), AEntries.rend(), MatchesPath(ARelPath));
  if (found == AEntries.rend()) return false;
  AEntries.erase(std::next(found).base());
  return true;
}

}  // namespace dovrin
