// File status through stat(2), following links.
#include "platform/FileStatus_posix.hpp"

namespace dovrin::platform {

// Copies kind, size, last-write seconds and nanoseconds, and device plus inode as the identity;
// tv_nsec lies within 0..999999999, so the int32 cast keeps it.
TFileStatus StatusFromStat(const struct stat& AStat) {
  TFileStatus status;
  status.IsFolder = S_ISDIR(AStat.st_mode);
  status.IsRegularFile = S_ISREG(AStat.st_mode);
  status.Size = AStat.st_size;
  status.ModifiedSeconds = AStat.st_mtim.tv_sec;
  status.ModifiedNanoseconds = static_cast<int32_t>(AStat.st_mtim.tv_nsec);
  status.Id = {static_cast<uint64_t>(AStat.st_dev), static_cast<uint64_t>(AStat.st_ino)};
  return status;
}

std::optional<TFileStatus> StatusOf(const std::string& APath) {
  struct stat st;
  // stat follows links, so a missing path, a dangling link or an unreadable one all give nullopt;
  // errno is not kept.
  if (::stat(APath.c_str(), &st) != 0) return std::nullopt;
  return StatusFromStat(st);
}

}  // namespace dovrin::platform
