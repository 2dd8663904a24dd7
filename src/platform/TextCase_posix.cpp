// Letter case on POSIX: ASCII letters only. The names compared against are plain ASCII, and a
// file system here keeps names as bytes, whatever the locale.
#include "platform/TextCase.hpp"

namespace dovrin::platform {

bool MatchesLowerCased(std::string_view AText, std::string_view ALower, TCaseMatch AMatch) {
  return MatchesAsciiLowerCased(AText, ALower, AMatch);
}

}  // namespace dovrin::platform
