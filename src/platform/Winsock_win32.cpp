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
// Whether one of AEvents holds already. Checked after the event is attached: what happened
// before may not raise the event (a connection or data that came earlier, buffer space that
// was free all along), and what happens after does.
bool IsReadyNow(SOCKET ASocket, long AEvents) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if ((AEvents & (FD_READ | FD_ACCEPT | FD_CLOSE)) != 0) FD_SET(ASocket, &readable);
  if ((AEvents & (FD_WRITE | FD_CONNECT)) != 0) FD_SET(ASocket, &writable);
  if ((AEvents & FD_CONNECT) != 0) FD_SET(ASocket, &failed);  // a refused connect shows here
  timeval none{0, 0};
  return ::select(0, &readable, &writable, &failed, &none) > 0;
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
  if (AWake != nullptr && ::WaitForSingleObject(AWake, 0) == WAIT_OBJECT_0) return 1;
  const WSAEVENT ready = ::WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) return -1;
  int result = -1;
  if (::WSAEventSelect(ASocket, ready, AEvents) == 0) {
    result = IsReadyNow(ASocket, AEvents) ? 0 : WaitForEither(AWake, ready, ATimeoutMs);
    ::WSAEventSelect(ASocket, nullptr, 0);
  }
  ::WSACloseEvent(ready);
  return result;
}

}  // namespace dovrin::platform
