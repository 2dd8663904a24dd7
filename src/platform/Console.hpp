// The process's text output: raw bytes to standard output, colours where it is a terminal, bells.
#pragma once

#include <string_view>

namespace dovrin::platform {

enum class TSound { Found, Lost };

class TConsoleOutput {
 public:
  // AFd is not owned. Colours are shown only when AColours is set.
  TConsoleOutput(int AFd, bool AColours) : FFd(AFd), FColours(AColours) {}

  // AFd (not owned); colours when it is a terminal and NO_COLOR is unset or empty.
  static TConsoleOutput ForFd(int AFd);
  // Standard output, by the same rule.
  static TConsoleOutput ForStdout();

  bool Valid() const;
  bool ShowsColours() const { return FColours; }
  // Writes every byte; false when a write fails (the rest is dropped).
  bool Write(std::string_view ABytes) const;
  // Switches the colour (0..15 of the classic palette) for what is written next.
  void SetColour(int AColour) const;
  // An audible signal; only on a terminal.
  void Play(TSound ASound) const;

 private:
  int FFd;
  bool FColours;
};

// Makes the console show UTF-8 (a no-op where it always does).
void SetConsoleUtf8();

}  // namespace dovrin::platform
