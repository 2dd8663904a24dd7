// The options the program knows, and the help and version texts made from them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/CommandLine.hpp"

namespace dovrin {

// One option as the help text and the manual page describe it.
struct TOptionInfo {
  std::string_view Name;         // what follows "--", lower case
  std::string_view ShortName;    // what follows a single "-"; empty when there is none
  std::string_view Value;        // the value's placeholder, e.g. "PATH"; empty for a flag
  std::string_view Description;  // one sentence, no full stop, shown as it stands
  std::string_view Default;      // what holds without the option; empty when nothing to say
};

// The manual page's OPTIONS section lists exactly these, in this order, with these words.
inline constexpr std::array<TOptionInfo, 8> kOptions = {{
    {"folder", "", "PATH",
     "folder to watch and sync; a relative path starts at the current directory",
     "the current directory"},
    {"name", "", "NAME",
     "name shown to the peers: letters, digits, - and _, at most 255 bytes; any other name is "
     "replaced by a random one",
     "the computer's host name, else a random name such as calm-wren"},
    {"udp-port", "", "N", "UDP discovery port; copies see each other only on the same one", "7731"},
    {"tcp-port", "", "N", "TCP transfer port, announced to the peers", "7732"},
    {"peer", "", "HOST[:PORT]",
     "a computer to announce to directly, besides the broadcast on the subnet; HOST is a host "
     "name or an IPv4 address, PORT its UDP port (1-65535, else the --udp-port value); may be "
     "given more than once",
     ""},
    {"sound", "", "", "play a sound when a peer appears (once) or disappears (twice)", "off"},
    {"help", "h", "", "print this help and exit", ""},
    {"version", "", "", "print the program's name and version and exit", ""},
}};

// The option named AName (lower case, long or short name); nullptr when there is none.
const TOptionInfo* FindOption(std::string_view AName);

// "dovrin 1.0": the program's name and the version it was built as.
std::string VersionText();

// The full help: usage line, every option with its default, the syntax, the ports, the exit
// codes and where to read more. Lines end in "\n"; none is longer than 79 bytes. The Windows
// style also names the "/" switches and "/?".
std::string UsageText(TSwitchStyle AStyle = kNativeSwitchStyle);

}  // namespace dovrin
