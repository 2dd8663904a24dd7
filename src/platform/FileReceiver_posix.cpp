// Socket-to-file receiving on Linux: splice(2) through a pipe, a buffer where that is refused.
#include "platform/FileReceiver.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/FileIo.hpp"

namespace dovrin::platform {

namespace {
constexpr int kPipeBytes = 1 << 20;  // room for a whole slice even when segments are small
// Splicing pays off only for whole slices: for a small file the pipe's set-up costs more
// syscalls than the one copy through the buffer that it saves.
constexpr size_t kSpliceMinBytes = 65536;

[[noreturn]] void RaiseWriteError(const std::string& APath, int AError) {
  throw std::filesystem::filesystem_error("cannot write file", std::filesystem::path(APath),
                                          std::error_code(AError, std::system_category()));
}
}  // namespace

TFileReceiver::TFileReceiver() = default;

void TFileReceiver::OpenPipe() {
  FPipeTried = true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // no pipe: the buffer does the work
  FPipeRead.Reset(ends[0]);
  FPipeWrite.Reset(ends[1]);
  ::fcntl(FPipeWrite.Get(), F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs calls
}

TFileReceiver::~TFileReceiver() = default;

bool TFileReceiver::ReceiveExact(TTcpSocket& ASocket, int AFileFd, size_t ACount,
                                 const std::string& APath) {
  if (!FPipeTried && ACount >= kSpliceMinBytes) OpenPipe();
  if (!FPipeRead) return ReceiveThroughBuffer(ASocket, AFileFd, ACount, APath);
  while (ACount > 0) {
    // The pipe is empty here, so this waits on the socket alone (and its receive time-out).
    const ssize_t moved = ::splice(ASocket.Fd(), nullptr, FPipeWrite.Get(), nullptr, ACount,
                                   SPLICE_F_MOVE | SPLICE_F_MORE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    DrainPipe(AFileFd, static_cast<size_t>(moved), APath);
    ACount -= static_cast<size_t>(moved);
  }
  return true;
}

void TFileReceiver::DrainPipe(int AFileFd, size_t ACount, const std::string& APath) {
  while (ACount > 0) {
    ssize_t written = -1;
    if (FSpliceToFile) {
      written = ::splice(FPipeRead.Get(), nullptr, AFileFd, nullptr, ACount, SPLICE_F_MOVE);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EINVAL) {
        FSpliceToFile = false;  // this file system takes no spliced pages: copy them
        continue;
      }
      if (written <= 0) RaiseWriteError(APath, written < 0 ? errno : ENOSPC);
    } else {
      if (!FBuffer) FBuffer = std::make_unique<char[]>(kBufferBytes);
      written = ::read(FPipeRead.Get(), FBuffer.get(), std::min(ACount, kBufferBytes));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) RaiseWriteError(APath, written < 0 ? errno : EIO);
      WriteAll(AFileFd, FBuffer.get(), static_cast<size_t>(written), APath);
    }
    ACount -= static_cast<size_t>(written);
  }
}

}  // namespace dovrin::platform
