// Socket errors on Windows: WSAGetLastError codes and FormatMessageW.
#include "platform/SocketError.hpp"

#include "platform/WideText_win32.hpp"
#include "platform/Winsock_win32.hpp"

namespace dovrin::platform {

namespace {
std::string SystemTextOf(int ACode) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ACode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(ACode);
  std::wstring wide(text, length);
  ::LocalFree(text);
  // The system's texts end with a full stop and a line break; the warning line goes on after it.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                           wide.back() == L' '))
    wide.pop_back();
  return Utf8Of(wide);
}
}  // namespace

TSocketError SocketErrorOf(int ASystemCode) {
  TSocketError error;
  if (ASystemCode == 0) return error;
  switch (ASystemCode) {
    case WSAEADDRINUSE:
    // A port that another socket holds for exclusive use, as every copy of this program holds
    // its ports, is refused with this code; so is one of the ranges the system keeps for itself.
    case WSAEACCES:
      error.Kind = TSocketErrorKind::InUse;
      break;
    default:
      error.Kind = TSocketErrorKind::Other;
      break;
  }
  error.SystemText = SystemTextOf(ASystemCode);
  return error;
}

TSocketError LastSocketError() { return SocketErrorOf(::WSAGetLastError()); }

}  // namespace dovrin::platform
