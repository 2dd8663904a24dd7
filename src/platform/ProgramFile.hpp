// The name of the program's own file on this platform, as the banner shows it.
#pragma once

#include <string_view>

namespace dovrin::platform {

#if defined(_WIN32)
inline constexpr std::string_view kProgramFileName = "dovrin.exe";
#else
inline constexpr std::string_view kProgramFileName = "dovrin";
#endif

}  // namespace dovrin::platform
