// Winsock set-up and the socket-or-event wait that the win32 socket files share.
#include "platform/Winsock_win32.hpp"

namespace dovrin::platform {

bool EnsureWinsock() {
  // Started once and never cleaned up: sockets may live until the process ends.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool SetNonBlocking(SOCKET ASocket, bool ANonBlocking) {
  u_long mode = ANonBlocking ? 1 : 0;
  return ::ioctlsocket(ASocket, FIONBIO, &mode) == 0;
}

namespace {
// Whether a datagram or a connection is waiting already. Checked after the event is attached:
// what arrived before may not raise the event, and what arrives after does.
bool IsReadableNow(SOCKET ASocket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(ASocket, &readable);
  timeval none{0, 0};
  return ::select(0, &readable, nullptr, nullptr, &none) == 1;
}
// 0 AReady signalled, 1 AWake (may be null) signalled, 2 timed out, -1 failed. A wake-up that
// came first wins, as on POSIX where the event is listed first.
int WaitForEither(HANDLE AWake, HANDLE AReady, int ATimeoutMs) {
  const HANDLE handles[2] = {AWake, AReady};
  const DWORD first = AWake != nullptr ? 0 : 1;
  const DWORD waited =
      ::WaitForMultipleObjects(2 - first, handles + first, FALSE,
                               ATimeoutMs < 0 ? INFINITE : static_cast<DWORD>(ATimeoutMs));
  if (waited == WAIT_TIMEOUT) return 2;
  if (waited == WAIT_OBJECT_0 && AWake != nullptr) return 1;
  if (waited < WAIT_OBJECT_0 + 2 - first) return 0;
  return -1;
}
}  // namespace

int WaitForSocketOrWake(SOCKET ASocket, long AEvents, HANDLE AWake, int ATimeoutMs) {
  const WSAEVENT ready = ::WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) return -1;
  int result = -1;
  if (::WSAEventSelect(ASocket, ready, AEvents) == 0) {
    result = IsReadableNow(ASocket) ? 0 : WaitForEither(AWake, ready, ATimeoutMs);
    ::WSAEventSelect(ASocket, nullptr, 0);
  }
  ::WSACloseEvent(ready);
  return result;
}

}  // namespace dovrin::platform
