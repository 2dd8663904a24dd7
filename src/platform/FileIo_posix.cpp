// File operations on POSIX through the *at calls, walking folder by folder past PATH_MAX.
#include "platform/FileIo.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace dovrin::platform {

namespace {

[[noreturn]] void RaiseFileError(const char* AWhat, const std::string& APath, int AError) {
  throw std::filesystem::filesystem_error(AWhat, std::filesystem::path(APath),
                                          std::error_code(AError, std::system_category()));
}

std::vector<std::string_view> SplitComponents(std::string_view APath) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= APath.size()) {
    size_t end = APath.find('/', start);
    if (end == std::string_view::npos) end = APath.size();
    if (end > start) components.push_back(APath.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// Opens the folder AName inside ADir (creating it first when asked); invalid with errno set.
TUniqueFd OpenFolderIn(int ADir, const std::string& AName, bool ACreate) {
  TUniqueFd folder(::openat(ADir, AName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder || !ACreate || errno != ENOENT) return folder;
  if (::mkdirat(ADir, AName.c_str(), 0777) != 0 && errno != EEXIST) return TUniqueFd();
  return TUniqueFd(::openat(ADir, AName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks AComponents from the root or the working folder; invalid with errno set on failure.
TUniqueFd OpenFolderChain(bool AAbsolute, const std::vector<std::string_view>& AComponents,
                          bool ACreate) {
  TUniqueFd folder(::open(AAbsolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::string_view component : AComponents) {
    if (!folder) break;
    folder = OpenFolderIn(folder.Get(), std::string(component), ACreate);
  }
  return folder;
}

// A folder descriptor and a name inside it that reach a path. A path the kernel takes whole
// goes through against the working folder; a longer one is walked one folder at a time.
class TAtPath {
 public:
  explicit TAtPath(const std::string& APath) {
    if (APath.size() < PATH_MAX) {
      FName = APath;
      return;
    }
    std::vector<std::string_view> components = SplitComponents(APath);
    if (components.empty()) {
      FError = ENOENT;
      return;
    }
    FName = std::string(components.back());
    components.pop_back();
    FFolder = OpenFolderChain(APath.front() == '/', components, false);
    if (!FFolder) FError = errno;
  }
  bool Valid() const { return FError == 0; }
  int Error() const { return FError; }
  int Dir() const { return FFolder ? FFolder.Get() : AT_FDCWD; }
  const char* Name() const { return FName.c_str(); }

 private:
  TUniqueFd FFolder;
  std::string FName;
  int FError = 0;
};

// Errors that mean "no file of that name", as opposed to one that is there but out of reach.
bool MeansNothingThere(int AError) {
  return AError == ENOENT || AError == ENOTDIR || AError == ELOOP || AError == ENAMETOOLONG;
}

}  // namespace

TReadableFile OpenFileForReading(const std::string& APath) {
  TReadableFile file;
  const TAtPath at(APath);
  struct stat info {};
  if (!at.Valid() || ::fstatat(at.Dir(), at.Name(), &info, 0) != 0) {
    const int error = at.Valid() ? errno : at.Error();
    file.Result = MeansNothingThere(error) ? TOpenResult::NotRegularFile : TOpenResult::Failed;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.Result = TOpenResult::NotRegularFile;
    return file;
  }
  // O_NONBLOCK keeps a FIFO swapped in after the test from blocking the open.
  TUniqueFd fd(::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return file;
  file.Result = TOpenResult::Opened;
  file.Fd = std::move(fd);
  file.Size = static_cast<int64_t>(info.st_size);
  return file;
}

TUniqueFd CreateFileForWriting(const std::string& APath) {
  const TAtPath at(APath);
  if (!at.Valid()) RaiseFileError("cannot create file", APath, at.Error());
  TUniqueFd fd(::openat(at.Dir(), at.Name(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) RaiseFileError("cannot create file", APath, errno);
  return fd;
}

void WriteAll(int AFd, const void* ABuffer, size_t ACount, const std::string& APath) {
  const auto* bytes = static_cast<const char*>(ABuffer);
  while (ACount > 0) {
    const ssize_t written = ::write(AFd, bytes, ACount);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) RaiseFileError("cannot write file", APath, written < 0 ? errno : ENOSPC);
    bytes += written;
    ACount -= static_cast<size_t>(written);
  }
}

void CreateDirectories(const std::string& APath) {
  struct stat info {};
  const TAtPath at(APath);
  // The common case, a folder that is already there, costs one stat instead of a walk.
  if (at.Valid() && ::fstatat(at.Dir(), at.Name(), &info, 0) == 0 && S_ISDIR(info.st_mode)) return;
  // A new folder whose parent is there (a pull makes parents first) costs one call more.
  if (at.Valid() && ::mkdirat(at.Dir(), at.Name(), 0777) == 0) return;
  const std::vector<std::string_view> components = SplitComponents(APath);
  const bool absolute = !APath.empty() && APath.front() == '/';
  if (!OpenFolderChain(absolute, components, true))
    RaiseFileError("cannot create folder", APath, errno);
}

bool ReplaceFile(const std::string& AFrom, const std::string& ATo) {
  const TAtPath from(AFrom);
  const TAtPath to(ATo);
  return from.Valid() && to.Valid() &&
         ::renameat(from.Dir(), from.Name(), to.Dir(), to.Name()) == 0;
}

namespace {
// timespec wants floor seconds and a non-negative fraction, also before 1970.
timespec TimespecOfMs(int64_t AUnixMs) {
  int64_t seconds = AUnixMs / 1000;
  int64_t milliseconds = AUnixMs % 1000;
  if (milliseconds < 0) {
    seconds -= 1;
    milliseconds += 1000;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(milliseconds * 1000000)};
}
}  // namespace

bool SetLastWriteTimeMs(const std::string& APath, int64_t AUnixMs) {
  const TAtPath at(APath);
  const timespec times[2] = {{0, UTIME_OMIT}, TimespecOfMs(AUnixMs)};
  return at.Valid() && ::utimensat(at.Dir(), at.Name(), times, 0) == 0;
}

void CloseStamped(TUniqueFd& AFd, const std::string& /*APath*/,
                  std::optional<int64_t> AStampUnixMs) {
  if (AStampUnixMs && AFd) {
    const timespec times[2] = {{0, UTIME_OMIT}, TimespecOfMs(*AStampUnixMs)};
    ::futimens(AFd.Get(), times);
  }
  AFd.Reset();
}

int64_t ReadAt(int AFd, void* ABuffer, size_t ACount, int64_t AOffset) {
  for (;;) {
    const ssize_t read = ::pread(AFd, ABuffer, ACount, static_cast<off_t>(AOffset));
    if (read >= 0 || errno != EINTR) return read;
  }
}

bool DeleteFile(const std::string& APath) {
  const TAtPath at(APath);
  return at.Valid() && ::unlinkat(at.Dir(), at.Name(), 0) == 0;
}

bool RemoveEmptyFolder(const std::string& APath) {
  const TAtPath at(APath);
  return at.Valid() && ::unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) == 0;
}

bool IsRegularFile(const std::string& APath) {
  const TAtPath at(APath);
  struct stat info {};
  return at.Valid() && ::fstatat(at.Dir(), at.Name(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

}  // namespace dovrin::platform
