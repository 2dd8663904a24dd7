// TCP sockets on Winsock: connect with a time-out through a non-blocking connect and select,
// receive and send time-outs, file content through ReadFile and send, an event to wake Accept.
#include <io.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/TcpSocket.hpp"
#include "platform/UdpSocket.hpp"
#include "platform/Winsock_win32.hpp"

namespace dovrin::platform {

namespace {
constexpr size_t kFileSliceBytes = 65536;

bool SetIntOption(SOCKET ASocket, int ALevel, int AName, DWORD AValue) {
  return ::setsockopt(ASocket, ALevel, AName, reinterpret_cast<const char*>(&AValue),
                      sizeof AValue) == 0;
}

std::string DottedTextOf(const in_addr& AAddress) { return DottedText(ntohl(AAddress.s_addr)); }

int ClampToInt(size_t ACount) { return static_cast<int>(std::min<size_t>(ACount, INT_MAX)); }

// select() with a time-out in milliseconds (negative: none); the result of select.
int SelectFor(SOCKET ASocket, fd_set* ARead, fd_set* AWrite, fd_set* AExcept, int ATimeoutMs) {
  for (fd_set* set : {ARead, AWrite, AExcept}) {
    if (set == nullptr) continue;
    FD_ZERO(set);
    FD_SET(ASocket, set);
  }
  timeval limit{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
  return ::select(0, ARead, AWrite, AExcept, ATimeoutMs < 0 ? nullptr : &limit);
}
}  // namespace

TTcpSocket TTcpSocket::Create() {
  if (!EnsureWinsock()) return {};
  const SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return fd == INVALID_SOCKET ? TTcpSocket() : TTcpSocket(TUniqueSocket(fd));
}

bool TTcpSocket::Connect(uint32_t AAddress, uint16_t APort, int ATimeoutMs) {
  const auto fd = static_cast<SOCKET>(Fd());
  if (!Valid() || !SetNonBlocking(fd, true)) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(APort);
  peer.sin_addr.s_addr = AAddress;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // A refusal shows in the exception set; success in the write set.
    fd_set writable;
    fd_set failed;
    if (SelectFor(fd, nullptr, &writable, &failed, ATimeoutMs) <= 0) return false;
    if (FD_ISSET(fd, &failed) || !FD_ISSET(fd, &writable)) return false;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0)
      return false;
    sockaddr_in remote{};
    int remoteLength = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) return false;
  }
  FRemoteAddress = DottedTextOf(peer.sin_addr);
  return SetNonBlocking(fd, false);
}

bool TTcpSocket::SetTimeouts(int ASendMs, int AReceiveMs) {
  // Winsock takes the time-outs as a DWORD of milliseconds, not a timeval.
  const auto fd = static_cast<SOCKET>(Fd());
  return SetIntOption(fd, SOL_SOCKET, SO_SNDTIMEO, static_cast<DWORD>(ASendMs)) &&
         SetIntOption(fd, SOL_SOCKET, SO_RCVTIMEO, static_cast<DWORD>(AReceiveMs));
}

bool TTcpSocket::SetNoDelay() {
  return SetIntOption(static_cast<SOCKET>(Fd()), IPPROTO_TCP, TCP_NODELAY, 1);
}

bool TTcpSocket::SetKeepAlive() {
  return SetIntOption(static_cast<SOCKET>(Fd()), SOL_SOCKET, SO_KEEPALIVE, 1);
}

int64_t TTcpSocket::Receive(void* ABuffer, size_t ACount) {
  const int received =
      ::recv(static_cast<SOCKET>(Fd()), static_cast<char*>(ABuffer), ClampToInt(ACount), 0);
  return received < 0 ? -1 : received;
}

int64_t TTcpSocket::Send(const void* ABuffer, size_t ACount) {
  const int sent =
      ::send(static_cast<SOCKET>(Fd()), static_cast<const char*>(ABuffer), ClampToInt(ACount), 0);
  return sent < 0 ? -1 : sent;
}

int64_t TTcpSocket::SendFile(int AFileFd, int64_t& AOffset, size_t ACount) {
  // Read at the offset without moving the file position, then send the slice whole.
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(AFileFd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  const size_t slice = std::min(ACount, kFileSliceBytes);
  const auto buffer = std::make_unique<char[]>(slice);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(AOffset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(AOffset) >> 32);
  DWORD read = 0;
  if (!::ReadFile(file, buffer.get(), static_cast<DWORD>(slice), &read, &at))
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  if (read == 0) return 0;
  for (DWORD done = 0; done < read;) {
    const int64_t sent = Send(buffer.get() + done, read - done);
    if (sent <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += static_cast<DWORD>(sent);
    AOffset += sent;
  }
  return read;
}

bool TTcpSocket::WaitForPeerClose(int ATimeoutMs) {
  const auto fd = static_cast<SOCKET>(Fd());
  fd_set readable;
  if (SelectFor(fd, &readable, nullptr, nullptr, ATimeoutMs) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK) == 0;  // readable, so the peek does not block
}

void TTcpSocket::Shutdown() {
  if (Valid()) ::shutdown(static_cast<SOCKET>(Fd()), SD_BOTH);
}

bool ResolveIPv4(const std::string& AHost, uint32_t& AAddress) {
  if (!EnsureWinsock()) return false;
  in_addr address{};
  if (::inet_pton(AF_INET, AHost.c_str(), &address) == 1) {
    AAddress = address.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(AHost.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  AAddress = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool TTcpListener::Open(uint16_t APort) {
  if (!EnsureWinsock()) return false;
  TUniqueSocket listener(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  TUniqueEvent wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!listener || !wake) return false;
  const auto fd = static_cast<SOCKET>(listener.Get());
  // Without exclusive use Windows would let another program that asks for address reuse take
  // the same port.
  SetIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(APort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  if (::listen(fd, SOMAXCONN) != 0) return false;
  int length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  FPort = ntohs(local.sin_port);
  FSocket = std::move(listener);
  FWakeEvent = std::move(wake);
  return true;
}

TTcpListener::TAcceptResult TTcpListener::Accept(TTcpSocket& AConnection) {
  const auto fd = static_cast<SOCKET>(FSocket.Get());
  if (!SetNonBlocking(fd, true)) return TAcceptResult::Failed;
  for (bool tryFirst = true;; tryFirst = false) {
    if (::WaitForSingleObject(FWakeEvent.Get(), 0) == WAIT_OBJECT_0) return TAcceptResult::Woken;
    // A connection that came while the last one was served is taken at once: the accept event
    // is only raised for connections that arrive after the wait began.
    if (!tryFirst) {
      const int waited = WaitForSocketOrWake(fd, FD_ACCEPT, FWakeEvent.Get(), -1);
      if (waited == 1) return TAcceptResult::Woken;
      if (waited != 0) return TAcceptResult::Failed;
    }
    sockaddr_in remote{};
    int length = sizeof remote;
    const SOCKET accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    if (accepted != INVALID_SOCKET) {
      // The accepted socket inherits the listener's non-blocking mode; connections block.
      TUniqueSocket owner(accepted);
      if (!SetNonBlocking(accepted, false)) continue;
      AConnection = TTcpSocket(std::move(owner), DottedTextOf(remote.sin_addr));
      return TAcceptResult::Accepted;
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEINTR)
      return TAcceptResult::Failed;
  }
}

bool TTcpListener::WaitForWake(int ATimeoutMs) {
  return ::WaitForSingleObject(FWakeEvent.Get(),
                               ATimeoutMs < 0 ? INFINITE : static_cast<DWORD>(ATimeoutMs)) ==
         WAIT_OBJECT_0;
}

void TTcpListener::Wake() {
  if (!Valid()) return;
  // Never reset: every later wait ends at once too.
  ::SetEvent(FWakeEvent.Get());
  ::shutdown(static_cast<SOCKET>(FSocket.Get()), SD_BOTH);
}

}  // namespace dovrin::platform
