// What a scan reads about a file or folder: kind, size, last-write time and a folder's identity.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace dovrin::platform {

// The real identity of a folder; every path that leads to the same folder gives the same one.
struct TFolderId {
  uint64_t Device = 0;
  uint64_t Inode = 0;

  auto operator<=>(const TFolderId&) const = default;
};

struct TFileStatus {
  bool IsFolder = false;
  bool IsRegularFile = false;  // neither a folder nor a device, pipe or socket
  int64_t Size = 0;            // bytes
  // Last write: whole seconds since 1970-01-01 UTC rounded down, plus 0..999999999 ns on top.
  int64_t ModifiedSeconds = 0;
  int32_t ModifiedNanoseconds = 0;
  TFolderId Id;  // meaningful for folders
};

// Status of APath, following links to their target; nullopt when missing, a broken link or
// unreadable.
std::optional<TFileStatus> StatusOf(const std::string& APath);

}  // namespace dovrin::platform
