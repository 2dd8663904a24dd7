// Why a socket call failed, in the few kinds the program tells apart, with the system's own words.
#pragma once

#include <string>

namespace dovrin::platform {

enum class TSocketErrorKind {
  None,          // no failure
  InUse,         // another socket holds the address and port (on Windows also WSAEACCES)
  NotPermitted,  // the system refuses this port to this program (POSIX: EACCES, EPERM)
  Other,         // anything else: SystemText says what
};

struct TSocketError {
  TSocketErrorKind Kind = TSocketErrorKind::None;
  std::string SystemText;  // the system's description of the code (UTF-8); empty for None

  bool Failed() const { return Kind != TSocketErrorKind::None; }
};

// The error of a system code: errno on POSIX, a WSAGetLastError() value on Windows.
TSocketError SocketErrorOf(int ASystemCode);
// The error that the calling thread's last socket call left behind.
TSocketError LastSocketError();

}  // namespace dovrin::platform
