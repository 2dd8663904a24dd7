// Console on Windows: UTF-16 to a real console, raw UTF-8 bytes to files and pipes, palette
// colours through SetConsoleTextAttribute, and the system sounds.
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "platform/Console.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {
// A console write of more than this many UTF-16 units can fail on older consoles.
constexpr size_t kConsoleWriteUnits = 16384;
constexpr DWORD kFileWriteBytes = 1u << 30;

HANDLE HandleOf(int AFd) {
  if (AFd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t handle = ::_get_osfhandle(AFd);
  // -2 marks a standard descriptor without a handle (no console attached).
  if (handle == -1 || handle == -2 || handle == 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(handle);
}

bool IsRealConsole(HANDLE AHandle) {
  DWORD mode = 0;
  return AHandle != INVALID_HANDLE_VALUE && ::GetConsoleMode(AHandle, &mode) != 0;
}

bool NoColorRequested() {
  wchar_t value[2] = {};
  // Set and not empty: at least one character (or a value too long for the buffer).
  return ::GetEnvironmentVariableW(L"NO_COLOR", value, 2) > 0;
}

// The console draws UTF-16: the symbols show whatever code page it is set to.
bool WriteToConsoleHandle(HANDLE AHandle, std::string_view ABytes) {
  const std::wstring text = WideOf(ABytes);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    const DWORD units = static_cast<DWORD>(std::min(rest.size(), kConsoleWriteUnits));
    DWORD written = 0;
    if (!::WriteConsoleW(AHandle, rest.data(), units, &written, nullptr) || written == 0)
      return false;
    rest.remove_prefix(written);
  }
  return true;
}

bool WriteToFileHandle(HANDLE AHandle, std::string_view ABytes) {
  while (!ABytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(ABytes.size(), kFileWriteBytes));
    DWORD written = 0;
    if (!::WriteFile(AHandle, ABytes.data(), size, &written, nullptr) || written == 0) return false;
    ABytes.remove_prefix(written);
  }
  return true;
}
}  // namespace

TConsoleOutput TConsoleOutput::ForFd(int AFd) {
  const bool console = IsRealConsole(HandleOf(AFd));
  return TConsoleOutput(AFd, console && !NoColorRequested(), console);
}

// The C runtime's descriptors 1 and 2 are the process's standard output and error handles.
TConsoleOutput TConsoleOutput::ForStdout() { return ForFd(::_fileno(stdout)); }

TConsoleOutput TConsoleOutput::ForStderr() { return ForFd(::_fileno(stderr)); }

bool TConsoleOutput::Valid() const { return HandleOf(FFd) != INVALID_HANDLE_VALUE; }

bool TConsoleOutput::Write(std::string_view ABytes) const {
  const HANDLE handle = HandleOf(FFd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return IsRealConsole(handle) ? WriteToConsoleHandle(handle, ABytes)
                               : WriteToFileHandle(handle, ABytes);
}

void TConsoleOutput::SetColour(int AColour) const {
  // The palette numbers are the console's own attribute values (foreground, black background).
  if (FColours) ::SetConsoleTextAttribute(HandleOf(FFd), static_cast<WORD>(AColour & 0x0F));
}

void TConsoleOutput::Play(TSound ASound) const {
  // The system's own sounds, which need no terminal; the call returns at once.
  ::MessageBeep(ASound == TSound::Found ? MB_OK : MB_ICONHAND);
}

// A console that refuses UTF-8 still shows the text: real consoles get UTF-16 anyway.
void SetConsoleUtf8() { ::SetConsoleOutputCP(CP_UTF8); }

}  // namespace dovrin::platform
