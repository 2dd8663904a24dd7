// Settings of one run, read once from the command line and the environment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/CommandLine.hpp"
#include "core/Types.hpp"

namespace dovrin {

// The program's one fatal error: raised at start-up, printed by the entry point, exit code 1.
class TFatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint16_t kDefaultUdpPort = 7731;
inline constexpr uint16_t kDefaultTcpPort = 7732;
inline constexpr size_t kMaxNameBytes = 255;  // the discovery datagram's one-byte length field

// What Init reads from outside the command line; tests supply their own.
struct TConfigEnvironment {
  std::string CurrentDirectory;
  std::string ComputerName;  // COMPUTERNAME, else the host name; may be empty
};

// A computer named on the command line to be reached directly, besides the broadcast.
struct TPeerAddress {
  RawUtf8 Host;   // a host name or a dotted IPv4 address, as given
  uint16_t Port;  // its UDP discovery port

  bool operator==(const TPeerAddress&) const = default;
};

// "HOST" or "HOST:PORT": HOST a dotted IPv4 address (four numbers 0-255 without leading zeros)
// or a host name (labels of letters, digits and inner "-", at most 63 bytes each and 253 in all,
// not all numbers), PORT 1-65535 in decimal, else ADefaultPort. None for anything else.
std::optional<TPeerAddress> ReadPeerAddress(std::string_view AText, uint16_t ADefaultPort);

struct TDovrinConfig {
  RawUtf8 Name;
  std::string Folder;  // absolute, as UTF-8 bytes
  uint16_t UdpPort = kDefaultUdpPort;
  uint16_t TcpPort = kDefaultTcpPort;
  bool Sound = false;
  std::vector<TPeerAddress> Peers;  // every --peer in the order given; a port left out is UdpPort

  // Fills every field from the arguments (without the program name). Raises TFatalError
  // "Folder does not exist: <path>", or "UDP port out of range 0-65535: <value>" (likewise
  // "TCP port ...") for a readable number that no port can hold; an unreadable one is ignored;
  // "Bad peer address: <value>" for a --peer value that ReadPeerAddress refuses. Options it does
  // not know and stray arguments are left to ClassifyCommandLine, which runs first.
  void Init(const std::vector<std::string>& AArgs, const TConfigEnvironment& AEnvironment,
            TSwitchStyle AStyle = kNativeSwitchStyle);
  // The same with the process's own environment.
  void Init(const std::vector<std::string>& AArgs);
};

// Every byte is "-", "0"-"9", "A"-"Z", "_" or "a"-"z", and at most 255 bytes. Empty passes.
bool IsValidName(const RawUtf8& AName);

// The two word tables of RandomName; every word passes IsValidName.
inline constexpr std::array<std::string_view, 32> kNameAdjectives = {
    "fast", "calm", "bold", "warm", "cool", "keen", "wise", "wild", "soft", "dark", "tall",
    "deep", "fair", "good", "kind", "pure", "rich", "safe", "true", "vast", "free", "glad",
    "just", "neat", "rare", "slim", "sure", "tidy", "wary", "mild", "pale", "deft"};
inline constexpr std::array<std::string_view, 32> kNameAnimals = {
    "fox",  "owl",  "elk",  "bee",  "cat",  "dog",  "bat",  "ant",  "yak",  "emu",  "jay",
    "ram",  "cod",  "hen",  "ape",  "cow",  "pig",  "rat",  "fly",  "bug",  "wren", "deer",
    "swan", "toad", "wolf", "bear", "lynx", "mole", "hare", "seal", "crab", "dove"};

// "adjective-animal" from the two word tables, drawn from a generator seeded from the clock.
RawUtf8 RandomName();

// The process's environment as Init reads it.
TConfigEnvironment ProcessEnvironment();

}  // namespace dovrin
