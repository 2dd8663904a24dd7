// What a folder holds, for comparing the trees of several copies: content and last-write second.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dovrin::test {

struct TFileState {
  std::string Content;
  int64_t ModifiedSeconds = 0;
  bool operator==(const TFileState&) const = default;
};

// Relative path ("/" separators) → state, for every regular file below the root.
using TTree = std::map<std::string, TFileState>;

TTree Snapshot(const std::string& ARoot);
// One line per file, for failure messages.
std::string Describe(const TTree& ATree);

}  // namespace dovrin::test
