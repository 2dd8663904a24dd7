// Whether a folder's file system tells names apart by letter case (Linux) or not (Windows, macOS).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace dovrin::test {

// Probes with a file of its own in AFolder (ASCII names only), removed again.
inline bool IgnoresLetterCase(const std::string& AFolder) {
  const std::filesystem::path folder(AFolder);
  { std::ofstream(folder / "letter-case-probe"); }
  const bool same = std::filesystem::exists(folder / "LETTER-CASE-PROBE");
  std::filesystem::remove(folder / "letter-case-probe");
  return same;
}

}  // namespace dovrin::test
