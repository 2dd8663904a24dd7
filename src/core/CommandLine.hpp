// The command line read as switches: "--name value", "--name=value" and bare flags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrin {

// How the command line marks a switch: POSIX takes "-" and "--" only, so that an absolute path
// such as "/srv/share" is a value; Windows also takes "/".
enum class TSwitchStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr TSwitchStyle kNativeSwitchStyle = TSwitchStyle::Windows;
#else
inline constexpr TSwitchStyle kNativeSwitchStyle = TSwitchStyle::Posix;
#endif

// Reads the arguments left to right. A switch is "-"/"--"/more dashes (or "/" in Windows style)
// and a name; the name is matched without regard to ASCII case. "name=value" carries its value;
// a bare name takes the next argument as its value unless that is a switch or there is none, in
// which case it is a flag. A prefix alone, a remainder that begins with "=" and any argument
// that is neither a switch nor a consumed value are ignored.
class TCommandLine {
 public:
  TCommandLine(const std::vector<std::string>& AArgs, TSwitchStyle AStyle);

  // The value of the first occurrence of AName that came with a value; none when none did.
  std::optional<std::string> Value(std::string_view AName) const;
  // True when AName occurred at least once without a value.
  bool Flag(std::string_view AName) const;

 private:
  struct TSwitch {
    std::string Name;  // lower case
    std::optional<std::string> Value;
  };

  std::vector<TSwitch> FSwitches;
};

}  // namespace dovrin
