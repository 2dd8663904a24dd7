// The folder's ignore file, ".dovrinignore" at its top: read at start and again when it changes,
// and handed to any thread as an immutable set of rules.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SnapshotHolder.hpp"
#include "core/Types.hpp"
#include "fs/IgnoreRules.hpp"

namespace dovrin {

inline constexpr std::string_view kIgnoreFileName = ".dovrinignore";
inline constexpr size_t kMaxIgnoreFileBytes = 1 << 20;  // a larger file is read up to here

class TIgnoreFile {
 public:
  explicit TIgnoreFile(std::string ARoot);

  // Reads the file again (none: no rules) and makes its rules current; returns one text per
  // line that could not be used, such as ".dovrinignore line 3: unclosed [ ...: skipped".
  std::vector<RawUtf8> Reload();
  std::shared_ptr<const TIgnoreRules> Current() const { return FRules.Current(); }
  bool IsIgnored(std::string_view ARelPath, bool AIsFolder) const {
    return Current()->IsIgnored(ARelPath, AIsFolder);
  }

 private:
  const std::string FRoot;
  TSnapshotHolder<TIgnoreRules> FRules;
};

}  // namespace dovrin
