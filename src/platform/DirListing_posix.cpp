// Folder listings through openat/fdopendir/readdir, with fstatat relative to the open folder.
#include "platform/DirListing.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <utility>

#include "platform/FileStatus_posix.hpp"
#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

DIR* AsDir(void* ADir) { return static_cast<DIR*>(ADir); }

// Takes the descriptor over into a listing stream; the descriptor is closed when that fails.
DIR* StreamOf(TUniqueFd AFd) {
  if (!AFd) return nullptr;
  DIR* dir = ::fdopendir(AFd.Get());
  if (dir != nullptr) AFd.Release();
  return dir;
}

TEntryKind KindOf(unsigned char AType) {
  switch (AType) {
    case DT_REG:
      return TEntryKind::File;
    case DT_DIR:
      return TEntryKind::Folder;
    case DT_LNK:
      return TEntryKind::Link;
    case DT_UNKNOWN:
      return TEntryKind::Unknown;
    default:
      return TEntryKind::Other;
  }
}

bool IsDotOrDotDot(const char* AName) {
  return AName[0] == '.' && (AName[1] == '\0' || (AName[1] == '.' && AName[2] == '\0'));
}

}  // namespace

TDirListing::TDirListing(TDirListing&& AOther) noexcept
    : FDir(std::exchange(AOther.FDir, nullptr)) {}

TDirListing& TDirListing::operator=(TDirListing&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FDir = std::exchange(AOther.FDir, nullptr);
  }
  return *this;
}

TDirListing::~TDirListing() { Close(); }

void TDirListing::Close() {
  if (FDir != nullptr) ::closedir(AsDir(FDir));
  FDir = nullptr;
}

TDirListing TDirListing::Open(const std::string& APath) {
  return TDirListing(StreamOf(TUniqueFd(::open(APath.c_str(), kFolderOpenFlags))));
}

TDirListing TDirListing::OpenChild(const char* AName) const {
  if (!Valid()) return {};
  return TDirListing(StreamOf(TUniqueFd(::openat(::dirfd(AsDir(FDir)), AName, kFolderOpenFlags))));
}

bool TDirListing::Next(TDirItem& AItem) {
  if (!Valid()) return false;
  while (const dirent* entry = ::readdir(AsDir(FDir))) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    AItem.Name = entry->d_name;
    AItem.Kind = KindOf(entry->d_type);
    return true;
  }
  return false;
}

std::optional<TFileStatus> TDirListing::ChildStatus(const char* AName) const {
  struct stat st;
  if (!Valid() || ::fstatat(::dirfd(AsDir(FDir)), AName, &st, 0) != 0) return std::nullopt;
  return StatusFromStat(st);
}

std::optional<TFolderId> TDirListing::Identity() const {
  struct stat st;
  if (!Valid() || ::fstat(::dirfd(AsDir(FDir)), &st) != 0) return std::nullopt;
  return StatusFromStat(st).Id;
}

}  // namespace dovrin::platform
