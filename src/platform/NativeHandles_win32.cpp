// Closing halves of the Windows socket and event owners.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include "platform/NativeHandles.hpp"

namespace dovrin::platform {

void TUniqueSocket::Reset(uintptr_t ASocket) {
  if (Valid()) ::closesocket(static_cast<SOCKET>(FSocket));
  FSocket = ASocket;
}

void TUniqueEvent::Reset(void* AEvent) {
  if (Valid()) ::CloseHandle(FEvent);
  FEvent = AEvent;
}

}  // namespace dovrin::platform
