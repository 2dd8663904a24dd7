// One folder's listing, read as a stream, with what a fast walk needs to go on from each item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileStatus.hpp"

namespace dovrin::platform {

// The kind as the listing itself reports it; Unknown where the file system does not say, so
// the caller has to ask for the status.
enum class TEntryKind : uint8_t { File, Folder, Link, Other, Unknown };

struct TDirItem {
  std::string_view Name;  // NUL-terminated; valid until the listing's next Next()
  TEntryKind Kind = TEntryKind::Unknown;
};

// Move-only owner of an open folder listing. Hidden items are included; "." and ".." are not.
class TDirListing {
 public:
  TDirListing() = default;
  TDirListing(const TDirListing&) = delete;
  TDirListing& operator=(const TDirListing&) = delete;
  TDirListing(TDirListing&& AOther) noexcept;
  TDirListing& operator=(TDirListing&& AOther) noexcept;
  ~TDirListing();

  // Opens the folder APath (a link to a folder is followed); !Valid() when it cannot be listed.
  static TDirListing Open(const std::string& APath);
  // Opens the sub-folder AName of this folder, following a link; !Valid() when that fails.
  TDirListing OpenChild(const char* AName) const;

  bool Valid() const { return FDir != nullptr; }
  // The next item in the order the file system gives; false at the end or on a read error.
  bool Next(TDirItem& AItem);
  // Status of the item AName of this folder, following a link; nullopt when it is gone or a
  // broken link.
  std::optional<TFileStatus> ChildStatus(const char* AName) const;
  // The identity of this folder itself.
  std::optional<TFolderId> Identity() const;

 private:
  explicit TDirListing(void* ADir) : FDir(ADir) {}
  void Close();

  void* FDir = nullptr;  // DIR*, opaque so that this header stays free of system headers
};

}  // namespace dovrin::platform
