// File status on Windows: GetFileAttributesExW, and for links and folders the final target's
// record through GetFileInformationByHandle.
#include "platform/FileStatus_win32.hpp"

#include "platform/FileTime_win32.hpp"
#include "platform/UniqueHandle_win32.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
// Floor seconds plus a positive fraction, also before 1970.
void SetModified(TFileStatus& AStatus, const FILETIME& ATime) {
  const int64_t steps = FileTimeSteps(ATime) - kFileTimeOfUnixEpoch;
  int64_t seconds = steps / kFileTimeStepsPerSecond;
  int64_t rest = steps % kFileTimeStepsPerSecond;
  if (rest < 0) {
    seconds -= 1;
    rest += kFileTimeStepsPerSecond;
  }
  AStatus.ModifiedSeconds = seconds;
  AStatus.ModifiedNanoseconds = static_cast<int32_t>(rest * 100);
}

void SetKindAndSize(TFileStatus& AStatus, DWORD AAttributes, DWORD ASizeHigh, DWORD ASizeLow) {
  AStatus.IsFolder = (AAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  AStatus.IsRegularFile = !AStatus.IsFolder && (AAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  AStatus.Size = AStatus.IsFolder
                     ? 0
                     : static_cast<int64_t>((static_cast<uint64_t>(ASizeHigh) << 32) | ASizeLow);
}

}  // namespace

std::optional<TFileStatus> StatusThroughHandle(const std::wstring& APath) {
  // No access right is needed to read attributes; backup semantics let a folder be opened.
  const TUniqueHandle file(::CreateFileW(
      APath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
  TFileStatus status;
  SetKindAndSize(status, info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow);
  SetModified(status, info.ftLastWriteTime);
  status.Id = {info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return status;
}

std::optional<TFileStatus> StatusOf(const std::string& APath) {
  const std::wstring path = WidePathOf(APath);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // A link's own record tells nothing about its target, and only a handle gives a folder's
  // identity; a plain file, the common case, costs the one query.
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return StatusThroughHandle(path);
  TFileStatus status;
  SetKindAndSize(status, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
  SetModified(status, data.ftLastWriteTime);
  return status;
}

}  // namespace dovrin::platform
