// TCP sockets on Winsock. Connections are non-blocking for their whole life: each call tries
// first and, when it would block, waits for the socket, the socket's shutdown event or the
// time-out. A blocking call could not be ended by another thread's Shutdown, and Wine ignores
// SO_RCVTIMEO and SO_SNDTIMEO on blocking calls; the time-outs are still set on the socket, where
// the waits read them back.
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

// A time-out option in milliseconds as a wait limit: 0 (never set) waits for ever.
int TimeoutOf(SOCKET ASocket, int AName) {
  DWORD value = 0;
  int length = sizeof value;
  if (::getsockopt(ASocket, SOL_SOCKET, AName, reinterpret_cast<char*>(&value), &length) != 0)
    return -1;
  return value == 0 ? -1 : static_cast<int>(std::min<DWORD>(value, INT_MAX));
}

std::string DottedTextOf(const in_addr& AAddress) { return DottedText(ntohl(AAddress.s_addr)); }

int ClampToInt(size_t ACount) { return static_cast<int>(std::min<size_t>(ACount, INT_MAX)); }

TUniqueEvent NewShutdownEvent() { return TUniqueEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
}  // namespace

TTcpSocket::TTcpSocket(TUniqueSocket AFd, std::string ARemoteAddress)
    : FFd(std::move(AFd)), FRemoteAddress(std::move(ARemoteAddress)) {
  // Without the event or the non-blocking mode no wait could be ended: no socket at all then.
  FShutdownEvent = NewShutdownEvent();
  if (!FShutdownEvent || !SetNonBlocking(static_cast<SOCKET>(FFd.Get()), true)) FFd.Reset();
}

TTcpSocket TTcpSocket::Create() {
  if (!EnsureWinsock()) return {};
  const SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return fd == INVALID_SOCKET ? TTcpSocket() : TTcpSocket(TUniqueSocket(fd));
}

namespace {
// Waits until AEvents hold on the socket: true when they do; false after the time-out, a
// shutdown or a failure.
bool WaitFor(SOCKET ASocket, long AEvents, const TUniqueEvent& AShutdown, int ATimeoutMs) {
  return WaitForSocketOrWake(ASocket, AEvents, AShutdown.Get(), ATimeoutMs) == 0;
}
}  // namespace

bool TTcpSocket::Connect(uint32_t AAddress, uint16_t APort, int ATimeoutMs) {
  const auto fd = static_cast<SOCKET>(Fd());
  if (!Valid()) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(APort);
  peer.sin_addr.s_addr = AAddress;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The connect event reports success and refusal alike; SO_ERROR tells them apart.
    if (!WaitFor(fd, FD_CONNECT, FShutdownEvent, ATimeoutMs)) return false;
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
  return true;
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
  const auto fd = static_cast<SOCKET>(Fd());
  for (;;) {
    const int received = ::recv(fd, static_cast<char*>(ABuffer), ClampToInt(ACount), 0);
    if (received >= 0) return received;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!WaitFor(fd, FD_READ | FD_CLOSE, FShutdownEvent, TimeoutOf(fd, SO_RCVTIMEO))) return -1;
  }
}

int64_t TTcpSocket::Send(const void* ABuffer, size_t ACount) {
  const auto fd = static_cast<SOCKET>(Fd());
  for (;;) {
    const int sent = ::send(fd, static_cast<const char*>(ABuffer), ClampToInt(ACount), 0);
    if (sent >= 0) return sent;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!WaitFor(fd, FD_WRITE | FD_CLOSE, FShutdownEvent, TimeoutOf(fd, SO_SNDTIMEO))) return -1;
  }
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
  if (!WaitFor(fd, FD_READ | FD_CLOSE, FShutdownEvent, ATimeoutMs)) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK) == 0;  // readable, so the peek does not block
}

void TTcpSocket::Shutdown() {
  if (!Valid()) return;
  ::SetEvent(FShutdownEvent.Get());
  ::shutdown(static_cast<SOCKET>(Fd()), SD_BOTH);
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

bool TTcpListener::Open(uint16_t APort, TSocketError* AError) {
  const auto fail = [AError] {
    if (AError != nullptr) *AError = LastSocketError();
    return false;
  };
  if (!EnsureWinsock()) return fail();
  TUniqueSocket listener(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!listener) return fail();
  TUniqueEvent wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake) {
    if (AError != nullptr) *AError = SocketErrorOf(static_cast<int>(::GetLastError()));
    return false;
  }
  const auto fd = static_cast<SOCKET>(listener.Get());
  // Without exclusive use Windows would let another program that asks for address reuse take
  // the same port.
  SetIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(APort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
  if (::listen(fd, SOMAXCONN) != 0) return fail();
  int length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return fail();
  FPort = ntohs(local.sin_port);
  FSocket = std::move(listener);
  FWakeEvent = std::move(wake);
  if (AError != nullptr) *AError = {};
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
      TTcpSocket connection(TUniqueSocket(accepted), DottedTextOf(remote.sin_addr));
      if (!connection.Valid()) continue;
      AConnection = std::move(connection);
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
