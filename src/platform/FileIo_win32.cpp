// File operations on Windows: CreateFileW with the sharing each use needs, kept in C runtime
// descriptors; MoveFileExW for the atomic replace; SetFileTime for the last-write time.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h maps these names to its own W functions; ours are the platform layer's
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/FileIo.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileTime_win32.hpp"
#include "platform/UniqueHandle_win32.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
constexpr DWORD kMaxWriteBytes = 1u << 30;

[[noreturn]] void RaiseFileError(const char* AWhat, const std::string& APath, DWORD AError) {
  throw std::filesystem::filesystem_error(
      AWhat, std::filesystem::path(WidePathOf(APath)),
      std::error_code(static_cast<int>(AError), std::system_category()));
}

bool MeansNothingThere(DWORD AError) {
  return AError == ERROR_FILE_NOT_FOUND || AError == ERROR_PATH_NOT_FOUND ||
         AError == ERROR_INVALID_NAME || AError == ERROR_DIRECTORY;
}

// Hands the handle over to a C runtime descriptor, which closes it from then on.
TUniqueFd DescriptorOf(TUniqueHandle AFile, int AFlags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(AFile.Get()), AFlags | _O_BINARY);
  if (fd >= 0) AFile.Release();
  return TUniqueFd(fd);
}
}  // namespace

TReadableFile OpenFileForReading(const std::string& APath) {
  TReadableFile file;
  const std::optional<TFileStatus> status = StatusOf(APath);
  if (!status || !status->IsRegularFile) {
    file.Result = TOpenResult::NotRegularFile;
    return file;
  }
  // Others may go on reading and writing the file while it is served.
  TUniqueHandle handle(::CreateFileW(WidePathOf(APath).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!handle.Valid()) {
    if (MeansNothingThere(::GetLastError())) file.Result = TOpenResult::NotRegularFile;
    return file;
  }
  if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !::GetFileSizeEx(handle.Get(), &size))
    return file;
  file.Fd = DescriptorOf(std::move(handle), _O_RDONLY);
  if (!file.Fd) return file;
  file.Result = TOpenResult::Opened;
  file.Size = size.QuadPart;
  return file;
}

TUniqueFd CreateFileForWriting(const std::string& APath) {
  // Held without sharing until closed: a second download of the same file cannot open it.
  TUniqueHandle handle(::CreateFileW(WidePathOf(APath).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid()) RaiseFileError("cannot create file", APath, ::GetLastError());
  TUniqueFd fd = DescriptorOf(std::move(handle), _O_WRONLY);
  if (!fd) RaiseFileError("cannot create file", APath, ERROR_TOO_MANY_OPEN_FILES);
  return fd;
}

void WriteAll(int AFd, const void* ABuffer, size_t ACount, const std::string& APath) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(AFd));
  const auto* bytes = static_cast<const char*>(ABuffer);
  while (ACount > 0) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(ACount, kMaxWriteBytes));
    if (!::WriteFile(file, bytes, size, &written, nullptr))
      RaiseFileError("cannot write file", APath, ::GetLastError());
    if (written == 0) RaiseFileError("cannot write file", APath, ERROR_DISK_FULL);
    bytes += written;
    ACount -= written;
  }
}

void CreateDirectories(const std::string& APath) {
  std::error_code error;
  const std::filesystem::path path(WidePathOf(APath));
  std::filesystem::create_directories(path, error);
  if (error && !std::filesystem::is_directory(path))
    throw std::filesystem::filesystem_error("cannot create folder", path, error);
}

bool ReplaceFile(const std::string& AFrom, const std::string& ATo) {
  return ::MoveFileExW(WidePathOf(AFrom).c_str(), WidePathOf(ATo).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SetLastWriteTimeMs(const std::string& APath, int64_t AUnixMs) {
  // Only the attributes are written, and others may hold the file meanwhile (a reader that a
  // peer's request opened, a virus scanner looking at the new file).
  const TUniqueHandle file(::CreateFileW(WidePathOf(APath).c_str(), FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const FILETIME time = FileTimeOfSteps(AUnixMs * kFileTimeStepsPerMs + kFileTimeOfUnixEpoch);
  // Creation and access times are passed as none: they stay as they are.
  return file.Valid() && ::SetFileTime(file.Get(), nullptr, nullptr, &time) != 0;
}

void CloseStamped(TUniqueFd& AFd, const std::string& APath,
                  std::optional<int64_t> AStampUnixMs) {
  // Closing a handle that wrote would set the time again, so the stamp comes after the close.
  AFd.Reset();
  if (AStampUnixMs) SetLastWriteTimeMs(APath, *AStampUnixMs);
}

int64_t ReadAt(int AFd, void* ABuffer, size_t ACount, int64_t AOffset) {
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(AFd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(AOffset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(AOffset) >> 32);
  DWORD read = 0;
  const auto count = static_cast<DWORD>(std::min<size_t>(ACount, 1u << 30));  // DWORD counts
  if (!::ReadFile(file, ABuffer, count, &read, &at))
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return read;
}

bool DeleteFile(const std::string& APath) { return ::DeleteFileW(WidePathOf(APath).c_str()) != 0; }

bool RemoveEmptyFolder(const std::string& APath) {
  return ::RemoveDirectoryW(WidePathOf(APath).c_str()) != 0;
}

bool IsRegularFile(const std::string& APath) {
  const std::optional<TFileStatus> status = StatusOf(APath);
  return status && status->IsRegularFile;
}

}  // namespace dovrin::platform
