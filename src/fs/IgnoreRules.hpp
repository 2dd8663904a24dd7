// Ignore rules written as people know them from .gitignore: parsed once, matched without
// allocating.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Types.hpp"

namespace dovrin {

// Exact: bytes compare as they are (Linux file names). FoldAscii: A-Z and a-z compare equal, in
// literals and in [...] alike (file systems that ignore letter case).
enum class TIgnoreCase : uint8_t { Exact, FoldAscii };

// One pattern a line: "*", "?", "[a-z]", "[!a-z]" or "[^a-z]", "[[:digit:]]", "**" as a whole
// component ("**/x", "x/**", "a/**/b"), a leading or inner "/" anchors to the top, a trailing "/"
// matches folders only, "!" re-includes, the last matching line wins; "#" comments, "\" escapes
// the next byte ("\#", "\!", "\ "), trailing blanks are dropped unless escaped. A path below an
// ignored folder stays ignored whatever later lines say, as with git.
class TIgnoreRules {
 public:
  // Each line that cannot be used is skipped with one text in AWarnings (when given), such as
  // `line 3: unclosed [ in "foo[": skipped`; the caller adds where the text came from.
  static TIgnoreRules Parse(std::string_view AText, std::vector<RawUtf8>* AWarnings,
                            TIgnoreCase ACase = TIgnoreCase::Exact);

  // ARelPath: "docs/a.txt", "/" separators, no leading or trailing "/". True when the rules
  // ignore the path itself or any folder above it.
  bool IsIgnored(std::string_view ARelPath, bool AIsFolder) const;
  // The path alone, its folders taken as not ignored: for a walk that never enters an ignored
  // folder and so has already asked about each of them.
  bool IsIgnoredItself(std::string_view ARelPath, bool AIsFolder) const;

  bool Empty() const { return FRules.empty(); }
  size_t Count() const { return FRules.size(); }

 private:
  enum class TTokenKind : uint8_t { Byte, AnyByte, Star, Class };
  struct TToken {
    TTokenKind Kind;
    uint8_t Byte;    // Byte: the byte, already folded when letter case is ignored
    uint32_t Class;  // Class: index into FClasses
  };
  using TByteSet = std::array<uint64_t, 4>;
  // One component of a pattern: tokens [First, End), or "**" (any number of components).
  struct TSegment {
    uint32_t First;
    uint32_t End;
    bool AnyComponents;
  };
  struct TRule {
    uint32_t FirstSegment;
    uint32_t EndSegment;
    bool Negated;
    bool FolderOnly;
    bool Anchored;  // matched against the whole path, else against its last component
  };
  class TCompiler;

  bool Matches(const TRule& ARule, std::string_view ARelPath, bool AIsFolder) const;
  bool MatchesComponents(const TRule& ARule, std::string_view ARelPath) const;
  bool MatchesName(const TSegment& ASegment, std::string_view AName) const;
  bool MatchesByte(const TToken& AToken, uint8_t AByte) const;

  std::vector<TRule> FRules;
  std::vector<TSegment> FSegments;
  std::vector<TToken> FTokens;
  std::vector<TByteSet> FClasses;
  bool FFoldCase = false;
};

}  // namespace dovrin
