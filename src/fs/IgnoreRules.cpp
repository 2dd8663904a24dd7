// Ignore rules: each line compiled to components of tokens, matched greedily without backtracking
// beyond the last star, so a path costs at most (pattern length x path length) steps per rule.
#include "fs/IgnoreRules.hpp"

#include <optional>
#include <string>

namespace dovrin {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";  // an editor's mark, not part of a line
constexpr size_t kNoStar = static_cast<size_t>(-1);

uint8_t FoldAscii(uint8_t AByte) {
  return AByte >= 'A' && AByte <= 'Z' ? static_cast<uint8_t>(AByte + ('a' - 'A')) : AByte;
}

bool IsAsciiLetter(uint8_t AByte) { return FoldAscii(AByte) >= 'a' && FoldAscii(AByte) <= 'z'; }

// The named classes of [[:name:]], ASCII only whatever the locale.
std::optional<bool> InNamedClass(std::string_view AName, uint8_t AByte) {
  const bool upper = AByte >= 'A' && AByte <= 'Z', lower = AByte >= 'a' && AByte <= 'z';
  const bool digit = AByte >= '0' && AByte <= '9';
  const bool alnum = upper || lower || digit;
  const bool print = AByte >= 0x20 && AByte < 0x7F;
  const bool space = AByte == ' ' || (AByte >= '\t' && AByte <= '\r');
  if (AName == "alnum") return alnum;
  if (AName == "alpha") return upper || lower;
  if (AName == "blank") return AByte == ' ' || AByte == '\t';
  if (AName == "cntrl") return AByte < 0x20 || AByte == 0x7F;
  if (AName == "digit") return digit;
  if (AName == "graph") return print && AByte != ' ';
  if (AName == "lower") return lower;
  if (AName == "print") return print;
  if (AName == "punct") return print && AByte != ' ' && !alnum;
  if (AName == "space") return space;
  if (AName == "upper") return upper;
  if (AName == "xdigit") return digit || (FoldAscii(AByte) >= 'a' && FoldAscii(AByte) <= 'f');
  return std::nullopt;
}

// Drops the blanks at the end that no backslash protects ("a\ " keeps its last blank).
std::string_view TrimTrailingBlanks(std::string_view ALine) {
  size_t end = 0;
  for (size_t i = 0; i < ALine.size(); ++i) {
    if (ALine[i] == '\\' && i + 1 < ALine.size())
      end = ++i + 1;
    else if (ALine[i] != ' ')
      end = i + 1;
  }
  return ALine.substr(0, end);
}

// The pattern's components; "\/" separates like "/", other escapes stay for the compiler.
std::vector<std::string_view> SplitComponents(std::string_view APattern) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < APattern.size(); ++i) {
    const bool escape = APattern[i] == '\\' && i + 1 < APattern.size();
    if (escape && APattern[i + 1] != '/') {
      ++i;  // the escaped byte belongs to the component
    } else if (escape || APattern[i] == '/') {
      parts.push_back(APattern.substr(start, i - start));
      if (escape) ++i;
      start = i + 1;
    }
  }
  parts.push_back(APattern.substr(start));
  return parts;
}

bool IsDoubleStar(std::string_view AComponent) {
  return AComponent.size() >= 2 && AComponent.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

// Compiles one line into the rule set's flat arrays; a line that fails leaves them as they were.
class TIgnoreRules::TCompiler {
 public:
  explicit TCompiler(TIgnoreRules& ARules) : FRules(ARules) {}

  // Nothing, or why the line cannot be used.
  std::optional<std::string> AddLine(std::string_view APattern) {
    const size_t rules = FRules.FRules.size(), segments = FRules.FSegments.size();
    const size_t tokens = FRules.FTokens.size(), classes = FRules.FClasses.size();
    std::optional<std::string> error = Compile(APattern);
    if (error) {
      FRules.FRules.resize(rules);
      FRules.FSegments.resize(segments);
      FRules.FTokens.resize(tokens);
      FRules.FClasses.resize(classes);
    }
    return error;
  }

 private:
  std::optional<std::string> Compile(std::string_view APattern) {
    TRule rule{static_cast<uint32_t>(FRules.FSegments.size()), 0, false, false, false};
    if (!APattern.empty() && APattern.front() == '!') {
      rule.Negated = true;
      APattern.remove_prefix(1);
    }
    if (!APattern.empty() && APattern.back() == '/') {
      rule.FolderOnly = true;
      APattern.remove_suffix(1);
    }
    if (!APattern.empty() && APattern.front() == '/') {
      rule.Anchored = true;
      APattern.remove_prefix(1);
    }
    if (APattern.empty()) return "empty pattern";
    const std::vector<std::string_view> components = SplitComponents(APattern);
    rule.Anchored = rule.Anchored || components.size() > 1;
    for (size_t i = 0; i < components.size(); ++i) {
      if (rule.Anchored && IsDoubleStar(components[i])) {
        // "x/**" matches what is inside x, not x itself: one component, then any number.
        if (i + 1 == components.size()) AddNameSegment("*");
        FRules.FSegments.push_back({0, 0, true});
      } else if (std::optional<std::string> error = AddNameSegment(components[i])) {
        return error;
      }
    }
    rule.EndSegment = static_cast<uint32_t>(FRules.FSegments.size());
    FRules.FRules.push_back(rule);
    return std::nullopt;
  }

  std::optional<std::string> AddNameSegment(std::string_view AComponent) {
    const auto first = static_cast<uint32_t>(FRules.FTokens.size());
    for (size_t i = 0; i < AComponent.size();) {
      const auto byte = static_cast<uint8_t>(AComponent[i]);
      if (byte == '\\') {
        if (i + 1 == AComponent.size()) return "trailing \\";
        AddByte(static_cast<uint8_t>(AComponent[i + 1]));
        i += 2;
      } else if (byte == '*') {
        FRules.FTokens.push_back({TTokenKind::Star, 0, 0});
        while (i < AComponent.size() && AComponent[i] == '*') ++i;
      } else if (byte == '?') {
        FRules.FTokens.push_back({TTokenKind::AnyByte, 0, 0});
        ++i;
      } else if (byte == '[') {
        if (std::optional<std::string> error = AddClass(AComponent, i)) return error;
      } else {
        AddByte(byte);
        ++i;
      }
    }
    FRules.FSegments.push_back({first, static_cast<uint32_t>(FRules.FTokens.size()), false});
    return std::nullopt;
  }

  void AddByte(uint8_t AByte) {
    FRules.FTokens.push_back({TTokenKind::Byte, FRules.FFoldCase ? FoldAscii(AByte) : AByte, 0});
  }

  // "[...]" from AAt, which it moves past the closing "]": "!" or "^" first negates, "]" first
  // is a member, "a-z" a range, "\" escapes, "[:name:]" a named class.
  std::optional<std::string> AddClass(std::string_view AText, size_t& AAt) {
    TByteSet set{};
    size_t at = AAt + 1;
    const bool negated = at < AText.size() && (AText[at] == '!' || AText[at] == '^');
    if (negated) ++at;
    int previous = -1;  // the member a "-" would start a range from
    for (bool first = true;; first = false) {
      if (at >= AText.size()) return "unclosed [";
      auto byte = static_cast<uint8_t>(AText[at]);
      if (byte == ']' && !first) break;
      if (byte == '\\') {
        if (++at >= AText.size()) return "unclosed [";
        byte = static_cast<uint8_t>(AText[at]);
      } else if (byte == '-' && previous >= 0 && at + 1 < AText.size() && AText[at + 1] != ']') {
        uint8_t last = static_cast<uint8_t>(AText[++at]);
        if (last == '\\') {
          if (++at >= AText.size()) return "unclosed [";
          last = static_cast<uint8_t>(AText[at]);
        }
        for (int member = previous; member <= last; ++member)
          Set(set, static_cast<uint8_t>(member));
        previous = -1;
        ++at;
        continue;
      } else if (byte == '[' && at + 1 < AText.size() && AText[at + 1] == ':') {
        const size_t close = AText.find(']', at + 2);
        if (close == std::string_view::npos) return "unclosed [";
        if (close >= at + 3 && AText[close - 1] == ':') {
          const std::string_view name = AText.substr(at + 2, close - at - 3);
          if (!InNamedClass(name, 0)) return "unknown class [:" + std::string(name) + ":]";
          for (int member = 0; member < 256; ++member)
            if (*InNamedClass(name, static_cast<uint8_t>(member)))
              Set(set, static_cast<uint8_t>(member));
          previous = -1;
          at = close + 1;
          continue;
        }
      }
      Set(set, byte);
      previous = byte;
      ++at;
    }
    AAt = at + 1;
    if (FRules.FFoldCase)
      for (int member = 0; member < 256; ++member)
        if (IsAsciiLetter(static_cast<uint8_t>(member)) && Has(set, static_cast<uint8_t>(member)))
          Set(set, static_cast<uint8_t>(member ^ 0x20));
    if (negated)
      for (uint64_t& word : set) word = ~word;
    FRules.FTokens.push_back({TTokenKind::Class, 0, static_cast<uint32_t>(FRules.FClasses.size())});
    FRules.FClasses.push_back(set);
    return std::nullopt;
  }

  static void Set(TByteSet& ASet, uint8_t AByte) {
    ASet[AByte >> 6] |= uint64_t{1} << (AByte & 63);
  }
  static bool Has(const TByteSet& ASet, uint8_t AByte) {
    return (ASet[AByte >> 6] >> (AByte & 63)) & 1;
  }

  TIgnoreRules& FRules;
};

TIgnoreRules TIgnoreRules::Parse(std::string_view AText, std::vector<RawUtf8>* AWarnings,
                                 TIgnoreCase ACase) {
  TIgnoreRules rules;
  rules.FFoldCase = ACase == TIgnoreCase::FoldAscii;
  TCompiler compiler(rules);
  if (AText.starts_with(kUtf8Bom)) AText.remove_prefix(kUtf8Bom.size());
  size_t lineNumber = 0;
  while (!AText.empty()) {
    ++lineNumber;
    const size_t newline = AText.find('\n');
    std::string_view line = AText.substr(0, newline);
    AText.remove_prefix(newline == std::string_view::npos ? AText.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimTrailingBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    const std::optional<std::string> error = compiler.AddLine(line);
    if (error && AWarnings)
      AWarnings->push_back("line " + std::to_string(lineNumber) + ": " + *error + " in \"" +
                           std::string(line) + "\": skipped");
  }
  return rules;
}

bool TIgnoreRules::IsIgnored(std::string_view ARelPath, bool AIsFolder) const {
  if (FRules.empty()) return false;
  for (size_t slash = ARelPath.find('/'); slash != std::string_view::npos;
       slash = ARelPath.find('/', slash + 1))
    if (IsIgnoredItself(ARelPath.substr(0, slash), true)) return true;
  return IsIgnoredItself(ARelPath, AIsFolder);
}

bool TIgnoreRules::IsIgnoredItself(std::string_view ARelPath, bool AIsFolder) const {
  for (auto rule = FRules.rbegin(); rule != FRules.rend(); ++rule)
    if (Matches(*rule, ARelPath, AIsFolder)) return !rule->Negated;
  return false;
}

bool TIgnoreRules::Matches(const TRule& ARule, std::string_view ARelPath, bool AIsFolder) const {
  if (ARule.FolderOnly && !AIsFolder) return false;
  if (ARule.Anchored) return MatchesComponents(ARule, ARelPath);
  const size_t slash = ARelPath.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? ARelPath : ARelPath.substr(slash + 1);
  return MatchesName(FSegments[ARule.FirstSegment], name);
}

// The path's components against the rule's segments, "**" being the star: on a mismatch only the
// last "**" takes one more component, which finds a match whenever one exists.
bool TIgnoreRules::MatchesComponents(const TRule& ARule, std::string_view ARelPath) const {
  const size_t past = ARelPath.size() + 1;  // offset just past the last component
  auto nextComponent = [&](size_t AAt) {
    const size_t slash = ARelPath.find('/', AAt);
    return slash == std::string_view::npos ? past : slash + 1;
  };
  size_t segment = ARule.FirstSegment, at = 0;
  size_t starSegment = kNoStar, starAt = 0;
  while (at < past) {
    if (segment < ARule.EndSegment && FSegments[segment].AnyComponents) {
      starSegment = ++segment;
      starAt = at;
      continue;
    }
    const size_t next = nextComponent(at);
    if (segment < ARule.EndSegment &&
        MatchesName(FSegments[segment], ARelPath.substr(at, next - 1 - at))) {
      ++segment;
      at = next;
      continue;
    }
    if (starSegment == kNoStar) return false;
    segment = starSegment;
    at = starAt = nextComponent(starAt);
  }
  while (segment < ARule.EndSegment && FSegments[segment].AnyComponents) ++segment;
  return segment == ARule.EndSegment;
}

// One component against one segment's tokens, with the same last-star rule.
bool TIgnoreRules::MatchesName(const TSegment& ASegment, std::string_view AName) const {
  size_t token = ASegment.First, at = 0;
  size_t starToken = kNoStar, starAt = 0;
  while (at < AName.size()) {
    if (token < ASegment.End && FTokens[token].Kind == TTokenKind::Star) {
      starToken = ++token;
      starAt = at;
      continue;
    }
    if (token < ASegment.End && MatchesByte(FTokens[token], static_cast<uint8_t>(AName[at]))) {
      ++token;
      ++at;
      continue;
    }
    if (starToken == kNoStar) return false;
    token = starToken;
    at = ++starAt;
  }
  while (token < ASegment.End && FTokens[token].Kind == TTokenKind::Star) ++token;
  return token == ASegment.End;
}

bool TIgnoreRules::MatchesByte(const TToken& AToken, uint8_t AByte) const {
  switch (AToken.Kind) {
    case TTokenKind::Byte:
      return AToken.Byte == (FFoldCase ? FoldAscii(AByte) : AByte);
    case TTokenKind::AnyByte:
      return true;
    case TTokenKind::Class:
      return (FClasses[AToken.Class][AByte >> 6] >> (AByte & 63)) & 1;
    case TTokenKind::Star:
      break;
  }
  return false;
}

}  // namespace dovrin
