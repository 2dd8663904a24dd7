// Socket-to-file receiving through the buffer, the way every system can.
#include <algorithm>

#include "platform/FileIo.hpp"
#include "platform/FileReceiver.hpp"

namespace dovrin::platform {

// The 64 KiB buffer is made on first use and kept for later calls; each receive asks for at most
// its size. Returns false at the first end, failure or time-out; bytes already received stay
// written.
bool TFileReceiver::ReceiveThroughBuffer(TTcpSocket& ASocket, int AFileFd, size_t ACount,
                                         const std::string& APath) {
  if (!FBuffer) FBuffer = std::make_unique<char[]>(kBufferBytes);
  while (ACount > 0) {
    const int64_t received = ASocket.Receive(FBuffer.get(), std::min(ACount, kBufferBytes));
    if (received <= 0) return false;
    WriteAll(AFileFd, FBuffer.get(), static_cast<size_t>(received), APath);
    ACount -= static_cast<size_t>(received);
  }
  return true;
}

}  // namespace dovrin::platform
