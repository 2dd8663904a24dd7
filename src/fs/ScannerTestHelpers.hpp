// Helpers shared by the scanner tests: the listed paths, a known time and a scanned folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/Scanner.hpp"
#include "support/TempDir.hpp"

namespace dovrin::test {

inline std::vector<std::string> PathsOf(const TFileEntries& AEntries) {
  std::vector<std::string> paths;
  for (const TFileEntry& entry : AEntries) paths.push_back(entry.RelPath);
  return paths;
}

constexpr int64_t kJan2024 = 1704067200;  // 2024-01-01 00:00:00 UTC, TDateTime 45292.0
constexpr TDateTime kJan2024Days = 45292.0;

class ScannerTest : public ::testing::Test {
 protected:
  TFileEntries Scan(const std::string& ARoot) const {
    TFileEntries entries;
    ScanFolder(ARoot, entries);
    return entries;
  }
  TFileEntries Scan() const { return Scan(FRoot.Path()); }

  test::TTempDir FRoot;
};

}  // namespace dovrin::test
