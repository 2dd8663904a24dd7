// Console lines: the caption table, the "%" formatter and the one process-wide console writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/Types.hpp"
#include "platform/Console.hpp"

namespace dovrin {

// Colours of the classic 16-colour palette (bits: blue 1, green 2, red 4, bright 8).
enum TColour : int {
  ccDarkGrey = 8,
  ccLightGrey = 7,
  ccLightGreen = 10,
  ccLightCyan = 11,
  ccLightRed = 12,
  ccYellow = 14,
  ccWhite = 15,
};

inline constexpr std::string_view CapName = "◆ %";
inline constexpr std::string_view CapFolder = "▸ %";
inline constexpr std::string_view CapPorts = "⌁ UDP :%, TCP :%";
inline constexpr std::string_view CapPeerFound = "● % (%)";
inline constexpr std::string_view CapPeerLost = "○ %";
inline constexpr std::string_view CapOnline = "● % online: %";
inline constexpr std::string_view CapWaiting = "○ Waiting for peers...";
inline constexpr std::string_view CapSyncing = "⇄ %...";
inline constexpr std::string_view CapSyncResult = "✓ % received, % sent";
inline constexpr std::string_view CapUpToDate = "✓ Up to date";
inline constexpr std::string_view CapChanged = "△ %";
inline constexpr std::string_view CapDeleted = "✕ %";
inline constexpr std::string_view CapReceived = "  ↓ % (%)";
inline constexpr std::string_view CapProgress = "  ↓ % [%] %%";
inline constexpr std::string_view CapRemoteDeleted = "  ✕ %";
inline constexpr std::string_view CapScanning = "… Scanning...";
inline constexpr std::string_view CapFileCount = "▪ % files";
inline constexpr std::string_view CapReady = "▶ Ready";
inline constexpr std::string_view CapStopping = "■ Stopping...";
inline constexpr std::string_view CapClockDrift = "⚠ % - clock drift %s exceeds %s limit";
inline constexpr std::string_view CapError = "✕ %";
// Lines of our own beyond the original table.
inline constexpr std::string_view CapWatchLimit =
    "⚠ Watch limit reached: % folders are not watched for changes; raise "
    "fs.inotify.max_user_watches";
// Lines of our own about the network services: what cannot work, why, and what the user can do.
inline constexpr std::string_view CapTcpPortInUse =
    "⚠ TCP port % is in use: peers cannot pull from this computer. Another copy running? Choose "
    "--tcp-port";
inline constexpr std::string_view CapTcpPortRefused =
    "⚠ TCP port % cannot be opened (%): peers cannot pull from this computer. Choose --tcp-port";
inline constexpr std::string_view CapUdpPortInUse =
    "⚠ UDP port % is in use: this computer cannot find peers or be found. Another copy running? "
    "Choose --udp-port";
inline constexpr std::string_view CapUdpPortRefused =
    "⚠ UDP port % cannot be opened (%): this computer cannot find peers or be found. Choose "
    "--udp-port";
inline constexpr std::string_view CapNameClash =
    "⚠ Another computer (%) uses this computer's name %: the two cannot see each other. Start one "
    "with --name";

inline constexpr size_t kProgressBarChars = 20;
inline constexpr size_t kProgressLineBytes = 78;  // progress text padded to this many bytes

// A sync that did not complete: said once per attempt, with when it is tried again.
inline constexpr std::string_view CapListFailed =
    "⚠ % - file list could not be fetched; trying again in %s";
inline constexpr std::string_view CapPullsFailed =
    "⚠ % files could not be pulled from % (first: %, %); trying again in %s";
inline constexpr std::string_view CapLocalError = "⚠ % - sync stopped: %; trying again in %s";

// Additions to the lines above: how fast a big file comes and how long it has to go; the many
// files of a sync as one live line on a terminal; what a sync moved and how long it took.
inline constexpr std::string_view CapRate = " %/s, %s left";
inline constexpr std::string_view CapFilesProgress = "  ↓ % of % files, % of % (%/s)";
inline constexpr std::string_view CapMoved = " (% in %s)";
inline constexpr std::string_view CapTook = " (%s)";

inline constexpr std::string_view CapIgnoreWarning = "⚠ %";

// One argument of FillPlaceholders: an integer, UTF-8 text, UTF-16 text or one character,
// kept as the UTF-8 text that replaces its placeholder.
class TPlaceholderArg {
 public:
  template <typename T>
  requires std::is_integral_v<T> &&
      (!std::is_same_v<T, char>)&&(!std::is_same_v<T, bool>)TPlaceholderArg(T AValue)
      : FText(std::to_string(AValue)) {}
  TPlaceholderArg(char AChar) : FText(1, AChar) {}
  TPlaceholderArg(char32_t AChar);
  TPlaceholderArg(std::string_view AText) : FText(AText) {}
  TPlaceholderArg(const char* AText) : FText(AText) {}
  TPlaceholderArg(const std::string& AText) : FText(AText) {}
  TPlaceholderArg(std::u16string_view AText);

  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

inline constexpr size_t kMaxPlaceholderArgs = 31;

// Each "%" takes the next argument; no escape ("%%" is two placeholders); a "%" met after the
// last argument is dropped. No arguments: the format unchanged. 32 or more: std::logic_error.
RawUtf8 FillPlaceholders(std::string_view AFormat, std::initializer_list<TPlaceholderArg> AArgs);
RawUtf8 FillPlaceholders(std::string_view AFormat, std::span<const TPlaceholderArg> AArgs);

// "  ↓ path [#####...............] 25%" padded with spaces to 78 bytes; empty when ATotal ≤ 0.
RawUtf8 ProgressText(std::string_view ARelPath, int64_t ADone, int64_t ATotal);

// Serialises whole lines: colour, text, CR LF and colour reset under one lock.
class TConsoleWriter {
 public:
  // Whether the output is open is asked once: a line per pulled file must not cost a system
  // call more.
  explicit TConsoleWriter(platform::TConsoleOutput AOutput)
      : FOutput(AOutput), FValid(AOutput.Valid()) {}

  void Write(std::string_view AText, int AColour = ccLightGrey, bool ANoLineFeed = false,
             bool ANoColour = false);
  // A line rewritten in place ("\r" + AText, no line end, no colour); nothing where the output
  // shows no rewrites. While one is open, the next whole line first ends it, so a line from
  // another thread never lands on its tail.
  void WriteProgress(std::string_view AText);
  // Ends an open progress line so it stays on screen; nothing when none is open.
  void EndProgress();
  void Play(platform::TSound ASound);
  // Whether progress lines are rewritten in place (a terminal) or left out (a pipe, a file).
  bool ShowsRewrites() const { return FOutput.ShowsRewrites(); }

 private:
  std::mutex FLock;
  platform::TConsoleOutput FOutput;
  const bool FValid;
  int FLastColour = ccLightGrey;
  bool FProgressOpen = false;
};

// The process-wide writer on standard output.
TConsoleWriter& Console();

void WriteToConsole(std::string_view AText, int AColour = ccLightGrey, bool ANoLineFeed = false,
                    bool ANoColour = false);

// "[hh:nn:ss] " + the filled caption, in AColour, with a line end.
void WriteTimedLine(std::string_view ACaption, int AColour,
                    std::initializer_list<TPlaceholderArg> AArgs = {});
// The filled caption alone, in AColour, with a line end.
void WriteLine(std::string_view ACaption, int AColour,
               std::initializer_list<TPlaceholderArg> AArgs = {});

}  // namespace dovrin
