// Symbolic links for tests, where the toolchain can make them: the Windows build's standard
// library cannot (std::filesystem reports "Function not implemented").
#pragma once

#include <filesystem>
#include <string>

namespace dovrin::test {

// Makes a link at ALink to ATarget (a folder when AFolder); false when links cannot be made here.
inline bool TryMakeLink(const std::string& ATarget, const std::string& ALink, bool AFolder) {
  std::error_code error;
  if (AFolder)
    std::filesystem::create_directory_symlink(ATarget, ALink, error);
  else
    std::filesystem::create_symlink(ATarget, ALink, error);
  return !error;
}

}  // namespace dovrin::test
