// Whole-file operations that transfers need: open to serve, create and write, folders, atomic
// replace, last-write time, delete. Paths may exceed the system's path length limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

enum class TOpenResult {
  Opened,          // a regular file, open for reading
  NotRegularFile,  // nothing there, or a folder or other non-file (links are followed)
  Failed,          // something is there but cannot be opened (no permission, ...)
};

struct TReadableFile {
  TOpenResult Result = TOpenResult::Failed;
  TUniqueFd Fd;      // valid only when Opened
  int64_t Size = 0;  // bytes, at the moment of opening
};

// Opens for reading without locking others out, following links. Never blocks on a FIFO.
TReadableFile OpenFileForReading(const std::string& APath);

// The following raise std::filesystem::filesystem_error naming the path.
// Creates or truncates APath for writing (mode 0666 less the umask).
TUniqueFd CreateFileForWriting(const std::string& APath);
// Writes every byte of ABuffer at the file's current position.
void WriteAll(int AFd, const void* ABuffer, size_t ACount, const std::string& APath);
// Creates APath and every missing folder above it; an existing folder is fine.
void CreateDirectories(const std::string& APath);

// Renames AFrom over ATo in one step: ATo always names either the old or the new file.
bool ReplaceFile(const std::string& AFrom, const std::string& ATo);
// Sets the last-write time to milliseconds since 1970 UTC (before 1970 too); the access time is
// left alone.
bool SetLastWriteTimeMs(const std::string& APath, int64_t AUnixMs);
// Closes AFd, a file just written as APath, with its last-write time set to AStampUnixMs when
// given (a failed stamp is skipped, as with SetLastWriteTimeMs). Through the descriptor where
// the system allows, which spares a walk of the path; after the close where closing a written
// file would set the time again. The caller's descriptor is empty afterwards.
void CloseStamped(TUniqueFd& AFd, const std::string& APath, std::optional<int64_t> AStampUnixMs);
// Reads up to ACount bytes at AOffset without moving the file position: the count read, 0 at
// the end of the file, -1 on an error.
int64_t ReadAt(int AFd, void* ABuffer, size_t ACount, int64_t AOffset);
bool DeleteFile(const std::string& APath);
// Removes APath only when it is an empty folder; false otherwise (not empty, missing, a file).
bool RemoveEmptyFolder(const std::string& APath);
// A regular file (links followed); false for a folder or nothing.
bool IsRegularFile(const std::string& APath);

}  // namespace dovrin::platform
