// Fuzz target: the ignore-rules parser and matcher. The input is rule lines, then a NUL byte and
// paths one a line (without the NUL, the rule lines double as paths). Nothing may crash or take
// more than polynomial time, and on small inputs every answer must equal the slow reference's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.hpp"
#include "fs/IgnoreRules.hpp"
#include "fs/IgnoreRulesReference.hpp"

namespace {

using namespace dovrin;
using fuzz::Check;

constexpr size_t kMaxPaths = 32;
// The reference costs rules x pattern length x path length per question: keep it to small inputs.
constexpr size_t kMaxReferenceRulesBytes = 256;
constexpr size_t kMaxReferencePathBytes = 64;

std::vector<std::string_view> Lines(std::string_view AText) {
  std::vector<std::string_view> lines;
  while (!AText.empty() && lines.size() < kMaxPaths) {
    const size_t newline = AText.find('\n');
    lines.push_back(AText.substr(0, newline));
    AText.remove_prefix(newline == std::string_view::npos ? AText.size() : newline + 1);
  }
  return lines;
}

// The form the rules are asked about: components without "/", none empty.
bool IsWellFormedPath(std::string_view APath) {
  return !APath.empty() && APath.front() != '/' && APath.back() != '/' &&
         APath.find("//") == std::string_view::npos;
}

void CheckRules(std::string_view ARules, const std::vector<std::string_view>& APaths,
                TIgnoreCase ACase) {
  std::vector<RawUtf8> warnings;
  const TIgnoreRules rules = TIgnoreRules::Parse(ARules, &warnings, ACase);
  Check(rules.Empty() == (rules.Count() == 0), "Empty agrees with Count");
  const bool small = ARules.size() <= kMaxReferenceRulesBytes;
  const test::TReferenceIgnoreRules reference(small ? ARules : std::string_view(),
                                              ACase == TIgnoreCase::FoldAscii);
  if (small) Check(warnings.size() == reference.Refused(), "the same lines are refused");
  for (const std::string_view path : APaths) {
    for (const bool folder : {false, true}) {
      const bool ignored = rules.IsIgnored(path, folder);
      const bool itself = rules.IsIgnoredItself(path, folder);
      Check(!itself || ignored, "a path ignored itself is ignored");
      if (!small || path.size() > kMaxReferencePathBytes || !IsWellFormedPath(path)) continue;
      Check(itself == reference.IsIgnoredItself(path, folder), "IsIgnoredItself as the reference");
      Check(ignored == reference.IsIgnored(path, folder), "IsIgnored as the reference");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view input(reinterpret_cast<const char*>(AData), ASize);
  const size_t nul = input.find('\0');
  const std::string_view rulesText = input.substr(0, nul);
  const std::vector<std::string_view> paths =
      Lines(nul == std::string_view::npos ? rulesText : input.substr(nul + 1));
  CheckRules(rulesText, paths, TIgnoreCase::Exact);
  CheckRules(rulesText, paths, TIgnoreCase::FoldAscii);
  return 0;
}
