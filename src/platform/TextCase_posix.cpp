// Letter case on POSIX: ASCII letters only. The names compared against are plain ASCII, and a
// file system here keeps names as bytes, whatever the locale.
#include "platform/TextCase.hpp"

namespace dovrin::platform {

TLowerCased::TLowerCased(std::string_view AText) : FText(AText) {}

}  // namespace dovrin::platform
