// Receives file content from a TCP socket straight into a file, skipping user space where possible.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/TcpSocket.hpp"
#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

// One per download. On Linux the bytes go socket → pipe → file with splice(2), so they are
// copied once instead of into a buffer and out again; elsewhere, or where a file system cannot
// take spliced pages, through a 64 KiB buffer.
class TFileReceiver {
 public:
  TFileReceiver();
  ~TFileReceiver();
  TFileReceiver(const TFileReceiver&) = delete;
  TFileReceiver& operator=(const TFileReceiver&) = delete;

  // Appends exactly ACount bytes from ASocket to AFileFd at its position. False when the
  // connection ends, fails or times out first; what did arrive is in the file. Raises
  // std::filesystem::filesystem_error naming APath when the file cannot be written.
  bool ReceiveExact(TTcpSocket& ASocket, int AFileFd, size_t ACount, const std::string& APath);

 private:
  static constexpr size_t kBufferBytes = 65536;

  bool ReceiveThroughBuffer(TTcpSocket& ASocket, int AFileFd, size_t ACount,
                            const std::string& APath);
  void DrainPipe(int AFileFd, size_t ACount, const std::string& APath);
  void OpenPipe();  // on the first whole slice

  TUniqueFd FPipeRead;
  TUniqueFd FPipeWrite;
  bool FPipeTried = false;
  bool FSpliceToFile = true;  // false once the file system refused spliced pages
  std::unique_ptr<char[]> FBuffer;
};

}  // namespace dovrin::platform
