// Connections of the transfer protocol: connect with time-outs, exact receive and send, cancel.
#include <algorithm>

#include "net/TransferImpl.hpp"

namespace dovrin {

bool TCancelToken::TImpl::Register(platform::TTcpSocket* ASocket) {
  std::lock_guard lock(FLock);
  if (FCancelled) return false;
  FSockets.push_back(ASocket);
  return true;
}

void TCancelToken::TImpl::Unregister(platform::TTcpSocket* ASocket) {
  std::lock_guard lock(FLock);
  std::erase(FSockets, ASocket);
}

void TCancelToken::TImpl::Cancel() {
  // Shutting down under the lock keeps every registered descriptor open meanwhile: its owner
  // unregisters (and so waits here) before it closes it. shutdown(2) never blocks.
  std::lock_guard lock(FLock);
  FCancelled = true;
  for (platform::TTcpSocket* socket : FSockets) socket->Shutdown();
}

bool TCancelToken::TImpl::Cancelled() const {
  std::lock_guard lock(FLock);
  return FCancelled;
}

TCancelToken::TCancelToken() : FImpl(std::make_unique<TImpl>()) {}
TCancelToken::~TCancelToken() = default;
void TCancelToken::Cancel() { FImpl->Cancel(); }
bool TCancelToken::Cancelled() const { return FImpl->Cancelled(); }

bool TConnection::TImpl::Attach(TCancelToken::TImpl& AToken) {
  Detach();
  if (!AToken.Register(&FSocket)) return false;
  FToken = &AToken;
  return true;
}

void TConnection::TImpl::Detach() {
  if (FToken != nullptr) FToken->Unregister(&FSocket);
  FToken = nullptr;
}

TConnection::TConnection(std::unique_ptr<TImpl> AImpl) : FImpl(std::move(AImpl)) {}
TConnection::~TConnection() = default;
TConnection::TConnection(TConnection&&) noexcept = default;
TConnection& TConnection::operator=(TConnection&&) noexcept = default;

RawUtf8 TConnection::RemoteIP() const {
  const RawUtf8& address = FImpl->FSocket.RemoteAddress();
  return address == "127.0.0.1" ? RawUtf8() : address;
}

std::unique_ptr<TConnection> AdoptConnection(platform::TTcpSocket ASocket,
                                             TCancelToken::TImpl* AToken) {
  auto impl = std::make_unique<TConnection::TImpl>();
  impl->FSocket = std::move(ASocket);
  if (AToken != nullptr && !impl->Attach(*AToken)) return nullptr;
  return std::make_unique<TConnection>(std::move(impl));
}

namespace {
std::unique_ptr<TConnection> OpenConnection(const RawUtf8& AHost, uint16_t APort,
                                            TCancelToken* ACancel) {
  if (ACancel != nullptr && ACancel->Cancelled()) return nullptr;
  uint32_t address = 0;
  if (!platform::ResolveIPv4(AHost, address)) return nullptr;
  auto impl = std::make_unique<TConnection::TImpl>();
  impl->FSocket = platform::TTcpSocket::Create();
  if (!impl->FSocket.Valid()) return nullptr;
  // Registered before connecting, so Cancel also ends a connect that is still waiting.
  if (ACancel != nullptr && !impl->Attach(ACancel->Impl())) return nullptr;
  platform::TTcpSocket& socket = impl->FSocket;
  if (!socket.Connect(address, APort, kClientTimeoutMs)) return nullptr;
  // A Cancel that came before connect() began found nothing to shut down yet.
  if (ACancel != nullptr && ACancel->Cancelled()) return nullptr;
  if (!socket.SetTimeouts(kClientTimeoutMs, kClientTimeoutMs) || !socket.SetNoDelay() ||
      !socket.SetKeepAlive())
    return nullptr;
  return std::make_unique<TConnection>(std::move(impl));
}
}  // namespace

std::unique_ptr<TConnection> ConnectToPeer(const RawUtf8& AHost, uint16_t APort,
                                           TCancelToken* ACancel) {
  try {
    return OpenConnection(AHost, APort, ACancel);
  } catch (...) {  // only allocation can raise here; the caller is promised none
    return nullptr;
  }
}

bool RecvExact(TConnection& AConnection, void* ABuffer, size_t ACount) {
  if (ACount == 0) return false;
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t received = AConnection.Impl().FSocket.Receive(bytes, ACount);
    if (received <= 0) return false;
    bytes += received;
    ACount -= static_cast<size_t>(received);
  }
  return true;
}

bool SendAll(TConnection& AConnection, const void* ABuffer, size_t ACount) {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t sent = AConnection.Impl().FSocket.Send(bytes, ACount);
    if (sent <= 0) return false;
    bytes += sent;
    ACount -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace dovrin
