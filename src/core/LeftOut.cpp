// The one rule for what is left out of listing, pulling and change reports.
#include "core/LeftOut.hpp"

#include "platform/TextCase.hpp"

namespace dovrin {

namespace {
constexpr std::string_view kPartialDownloadSuffix = ".dovrintmp";
constexpr std::string_view kWindowsProgramName = "dovrin.exe";
constexpr std::string_view kLinuxProgramName = "dovrin";
}  // namespace

bool IsLeftOut(std::string_view ARelPath, bool AIsFolder) {
  const size_t slash = ARelPath.rfind('/');
  const bool atTop = slash == std::string_view::npos;
  const platform::TLowerCased name(atTop ? ARelPath : ARelPath.substr(slash + 1));
  if (name.EndsWith(kPartialDownloadSuffix)) return true;
  if (AIsFolder) return false;
  return name.Equals(kWindowsProgramName) || (atTop && name.Equals(kLinuxProgramName));
}

}  // namespace dovrin
