// Console on POSIX: write(2) to a descriptor, ANSI escapes for the 16 palette colours, BEL.
#include "platform/Console.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace dovrin::platform {

namespace {
// Palette bits: blue 1, green 2, red 4, bright 8. ANSI orders red 1, green 2, blue 4.
std::string AnsiColour(int AColour) {
  if (AColour == 7) return "\x1b[0m";  // light grey is the terminal's own default
  const int ansi = ((AColour & 4) ? 1 : 0) | ((AColour & 2) ? 2 : 0) | ((AColour & 1) ? 4 : 0);
  const int base = (AColour & 8) ? 90 : 30;
  return "\x1b[" + std::to_string(base + ansi) + "m";
}
}  // namespace

TConsoleOutput TConsoleOutput::ForFd(int AFd) {
  const char* noColor = ::getenv("NO_COLOR");
  const bool terminal = ::isatty(AFd) == 1;
  return TConsoleOutput(AFd, terminal && (noColor == nullptr || *noColor == 0), terminal);
}

TConsoleOutput TConsoleOutput::ForStdout() { return ForFd(STDOUT_FILENO); }

TConsoleOutput TConsoleOutput::ForStderr() { return ForFd(STDERR_FILENO); }

bool TConsoleOutput::Valid() const { return FFd >= 0 && ::fcntl(FFd, F_GETFD) != -1; }

bool TConsoleOutput::Write(std::string_view ABytes) const {
  while (!ABytes.empty()) {
    const ssize_t written = ::write(FFd, ABytes.data(), ABytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    ABytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void TConsoleOutput::SetColour(int AColour) const {
  if (FColours) Write(AnsiColour(AColour));
}

void TConsoleOutput::Play(TSound ASound) const {
  if (::isatty(FFd) != 1) return;
  // The Linux console takes a bell pitch and length (CSI 10;Hz ] and CSI 11;ms ]); other
  // terminals ignore them. A lost peer rings twice, low and long, a found one once.
  if (ASound == TSound::Found)
    Write("\x1b[10;880]\x1b[11;120]\a\x1b[10]\x1b[11]");
  else
    Write("\x1b[10;220]\x1b[11;350]\a\a\x1b[10]\x1b[11]");
}

void SetConsoleUtf8() {}

}  // namespace dovrin::platform
