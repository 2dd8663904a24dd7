// Sequential reading of a file through CreateFileW/ReadFile, kept in a C runtime descriptor.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/SequentialFile.hpp"
#include "platform/UniqueHandle_win32.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
constexpr size_t kMaxReadBytes = 1u << 30;  // ReadFile counts in DWORD
}

TSequentialFile::TSequentialFile(const std::string& APath) {
  // Others may keep reading and writing the file while it is hashed; a file held without read
  // sharing cannot be opened. A folder cannot be opened this way at all.
  TUniqueHandle file(::CreateFileW(WidePathOf(APath).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid() || ::GetFileType(file.Get()) != FILE_TYPE_DISK) return;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return;
  file.Release();  // the descriptor owns the handle now
  FFd.Reset(fd);
}

int64_t TSequentialFile::Read(void* ABuffer, size_t ASize) {
  if (!Valid()) return -1;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(FFd.Get()));
  DWORD count = 0;
  if (!::ReadFile(handle, ABuffer, static_cast<DWORD>(std::min(ASize, kMaxReadBytes)), &count,
                  nullptr))
    return -1;
  return count;
}

}  // namespace dovrin::platform
