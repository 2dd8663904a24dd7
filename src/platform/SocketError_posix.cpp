// Socket errors on POSIX: errno and strerror.
#include "platform/SocketError.hpp"

#include <errno.h>
#include <string.h>

namespace dovrin::platform {

TSocketError SocketErrorOf(int ASystemCode) {
  TSocketError error;
  if (ASystemCode == 0) return error;
  switch (ASystemCode) {
    case EADDRINUSE:
      error.Kind = TSocketErrorKind::InUse;
      break;
    case EACCES:
    case EPERM:
      error.Kind = TSocketErrorKind::NotPermitted;
      break;
    default:
      error.Kind = TSocketErrorKind::Other;
      break;
  }
  char text[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  error.SystemText = ::strerror_r(ASystemCode, text, sizeof text);
  return error;
}

TSocketError LastSocketError() { return SocketErrorOf(errno); }

}  // namespace dovrin::platform
