// Socket-to-file receiving on Windows: always through the buffer, recv then WriteFile.
#include "platform/FileReceiver.hpp"

namespace dovrin::platform {

TFileReceiver::TFileReceiver() = default;

TFileReceiver::~TFileReceiver() = default;

bool TFileReceiver::ReceiveExact(TTcpSocket& ASocket, int AFileFd, size_t ACount,
                                 const std::string& APath) {
  return ReceiveThroughBuffer(ASocket, AFileFd, ACount, APath);
}

}  // namespace dovrin::platform
