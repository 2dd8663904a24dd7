// The process's text output: raw bytes to standard output, colours where it is a terminal, bells.
#pragma once

#include <string_view>

namespace dovrin::platform {

enum class TSound { Found, Lost };

class TConsoleOutput {
 public:
  // AFd is not owned. Colours are shown only when AColours is set, lines rewritten in place
  // (progress) only when ARewrites is.
  TConsoleOutput(int AFd, bool AColours, bool ARewrites = true)
      : FFd(AFd), FColours(AColours), FRewrites(ARewrites) {}

  // AFd (not owned); colours when it is a terminal and NO_COLOR is unset or empty; rewrites
  // when it is a terminal: in a file, a pipe or the journal they would only pile up.
  static TConsoleOutput ForFd(int AFd);
  // Standard output / standard error, by the same rule.
  static TConsoleOutput ForStdout();
  static TConsoleOutput ForStderr();

  bool Valid() const;
  bool ShowsColours() const { return FColours; }
  bool ShowsRewrites() const { return FRewrites; }
  // Writes every byte; false when a write fails (the rest is dropped).
  bool Write(std::string_view ABytes) const;
  // Switches the colour (0..15 of the classic palette) for what is written next.
  void SetColour(int AColour) const;
  // An audible signal; only on a terminal.
  void Play(TSound ASound) const;

 private:
  int FFd;
  bool FColours;
  bool FRewrites;
};

// Makes the console show UTF-8 (a no-op where it always does).
void SetConsoleUtf8();

}  // namespace dovrin::platform
