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

int WaitForSocketOrWake(SOCKET ASocket, long AEvents, HANDLE AWake, int ATimeoutMs) {
  const WSAEVENT ready = ::WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) return -1;
  int result = -1;
  if (::WSAEventSelect(ASocket, ready, AEvents) == 0) {
    // A wake-up that came first wins, as on POSIX where the event is listed first.
    const HANDLE handles[2] = {AWake, ready};
    const DWORD first = AWake != nullptr ? 0 : 1;
    const DWORD waited =
        ::WaitForMultipleObjects(2 - first, handles + first, FALSE,
                                 ATimeoutMs < 0 ? INFINITE : static_cast<DWORD>(ATimeoutMs));
    if (waited == WAIT_TIMEOUT)
      result = 2;
    else if (waited == WAIT_OBJECT_0 && AWake != nullptr)
      result = 1;
    else if (waited < WAIT_OBJECT_0 + 2 - first)
      result = 0;
    ::WSAEventSelect(ASocket, nullptr, 0);
  }
  ::WSACloseEvent(ready);
  return result;
}

}  // namespace dovrin::platform
