// Settings of one run, read once from the command line and the environment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

// How the command line marks a switch: POSIX takes "-" and "--" only, so that an absolute path
// such as "/srv/share" is a value; Windows also takes "/".
enum class TSwitchStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr TSwitchStyle kNativeSwitchStyle = TSwitchStyle::Windows;
#else
inline constexpr TSwitchStyle kNativeSwitchStyle = TSwitchStyle::Posix;
#endif

// What Init reads from outside the command line; tests supply their own.
struct TConfigEnvironment {
  std::string CurrentDirectory;
  std::string ComputerName;  // COMPUTERNAME, else the host name; may be empty
};

struct TDovrinConfig {
  RawUtf8 Name;
  std::string Folder;  // absolute, as UTF-8 bytes
  uint16_t UdpPort = kDefaultUdpPort;
  uint16_t TcpPort = kDefaultTcpPort;
  bool Sound = false;

  // Fills every field from the arguments (without the program name). Raises TFatalError
  // "Folder does not exist: <path>" or for a port outside 0..65535.
  void Init(const std::vector<std::string>& AArgs, const TConfigEnvironment& AEnvironment,
            TSwitchStyle AStyle = kNativeSwitchStyle);
  // The same with the process's own environment.
  void Init(const std::vector<std::string>& AArgs);
};

// Every byte is "-", "0"-"9", "A"-"Z", "_" or "a"-"z", and at most 255 bytes. Empty passes.
bool IsValidName(const RawUtf8& AName);

// "adjective-animal" from the two 32-word tables.
RawUtf8 RandomName();

// The process's environment as Init reads it.
TConfigEnvironment ProcessEnvironment();

}  // namespace dovrin
