// Inside of the transfer unit: the connection and cancel-token bodies and little-endian helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/Transfer.hpp"
#include "platform/TcpSocket.hpp"

namespace dovrin {

struct TCancelToken::TImpl {
  // Adds a socket that Cancel shuts down; false (nothing added) once cancelled.
  bool Register(platform::TTcpSocket* ASocket);
  void Unregister(platform::TTcpSocket* ASocket);
  void Cancel();
  bool Cancelled() const;

 private:
  mutable std::mutex FLock;
  bool FCancelled = false;
  std::vector<platform::TTcpSocket*> FSockets;
};

struct TConnection::TImpl {
  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  // Unregisters before the socket closes, so Cancel never touches a closed descriptor.
  ~TImpl() { Detach(); }

  // Puts the socket under AToken; false when the token was already cancelled.
  bool Attach(TCancelToken::TImpl& AToken);
  // Takes the socket out from under its token; a later Cancel leaves it alone.
  void Detach();

  platform::TTcpSocket FSocket;
  TCancelToken::TImpl* FToken = nullptr;
};

// An accepted socket as a connection under AToken (may be null); null when the token was
// already cancelled.
std::unique_ptr<TConnection> AdoptConnection(platform::TTcpSocket ASocket,
                                             TCancelToken::TImpl* AToken);

// Wire integers are little-endian whatever the host's byte order.
template <typename T>
void StoreLittleEndian(T AValue, uint8_t* AOut) {
  auto bits = static_cast<std::make_unsigned_t<T>>(AValue);
  for (size_t i = 0; i < sizeof(T); ++i) AOut[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <typename T>
T LoadLittleEndian(const uint8_t* AIn) {
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    bits = static_cast<std::make_unsigned_t<T>>(
        bits | (static_cast<std::make_unsigned_t<T>>(AIn[i]) << (8 * i)));
  return static_cast<T>(bits);
}

// Receives a little-endian integer; false as RecvExact.
template <typename T>
bool RecvLittleEndian(TConnection& AConnection, T& AValue) {
  uint8_t bytes[sizeof(T)];
  if (!RecvExact(AConnection, bytes, sizeof bytes)) return false;
  AValue = LoadLittleEndian<T>(bytes);
  return true;
}

inline constexpr int kServerCloseWaitMs = 1000;  // at most, after a complete reply

// A server closes as soon as it has answered. Closing only after its end of stream leaves the
// TIME_WAIT state with the server's one port, not with an ephemeral port here per request, so
// pulling tens of thousands of files cannot run out of them.
inline void LetServerCloseFirst(TConnection& AConnection) {
  AConnection.Impl().FSocket.WaitForPeerClose(kServerCloseWaitMs);
}

}  // namespace dovrin
