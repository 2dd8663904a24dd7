// Winsock set-up shared by the win32 socket files: WSAStartup once per process.
#pragma once

// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
#include <mswsock.h>

#include <cstdint>

namespace dovrin::platform {

// Starts Winsock 2.2 the first time it is called (thread-safe) and leaves it running for the
// rest of the process; false when it cannot start.
bool EnsureWinsock();

// Sets or clears the socket's non-blocking mode.
bool SetNonBlocking(SOCKET ASocket, bool ANonBlocking);

// Waits for AEvents on ASocket (WSAEventSelect) or for AWake (may be null), up to ATimeoutMs
// (negative: no limit): 0 socket ready, 1 woken, 2 timed out, -1 failed. A wake-up that came
// before wins. The association is dropped before returning, but the socket stays non-blocking.
int WaitForSocketOrWake(SOCKET ASocket, long AEvents, HANDLE AWake, int ATimeoutMs);

}  // namespace dovrin::platform
