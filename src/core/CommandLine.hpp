// The command line read as switches: "--name value", "--name=value", bare flags and strays.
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
// which case it is a flag. A prefix alone is ignored; a remainder that begins with "=" is a
// switch without a name; any other argument that is no switch and no consumed value is a stray.
class TCommandLine {
 public:
  struct TArgument {
    std::string Text;  // the switch or stray as written, without a value taken from the next one
    bool IsSwitch = false;
    std::string Name;  // a switch's name in lower case; empty for strays and "--=value"
    std::optional<std::string> Value;
  };

  TCommandLine(const std::vector<std::string>& AArgs, TSwitchStyle AStyle);

  // The value of the first occurrence of AName that came with a value; none when none did.
  std::optional<std::string> Value(std::string_view AName) const;
  // Every value given to AName, in the order given.
  std::vector<std::string> Values(std::string_view AName) const;
  // True when AName occurred at least once without a value.
  bool Flag(std::string_view AName) const;
  // True when AName occurred at all, with or without a value.
  bool Given(std::string_view AName) const;
  // Switches and strays in the order given; ignored bare prefixes are not among them.
  const std::vector<TArgument>& Arguments() const { return FArguments; }

 private:
  std::vector<TArgument> FArguments;
};

// AText with the ASCII capitals made small.
std::string LowerAscii(std::string_view AText);

}  // namespace dovrin
