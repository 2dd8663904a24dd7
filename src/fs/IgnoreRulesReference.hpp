// A slow, direct reading of the ignore rules for tests and fuzzing to hold TIgnoreRules against:
// each line is kept as text and matched by memoised recursion over the raw pattern.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dovrin::test {

class TReferenceIgnoreRules {
 public:
  TReferenceIgnoreRules(std::string_view AText, bool AFoldCase) : FFoldCase(AFoldCase) {
    if (AText.substr(0, 3) == "\xEF\xBB\xBF") AText.remove_prefix(3);
    while (!AText.empty()) {
      const size_t newline = AText.find('\n');
      std::string_view line = AText.substr(0, newline);
      AText = newline == std::string_view::npos ? std::string_view() : AText.substr(newline + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      AddLine(Trimmed(line));
    }
  }

  // How many lines were patterns that cannot be used.
  size_t Refused() const { return FRefused; }

  bool IsIgnored(std::string_view APath, bool AIsFolder) const {
    for (size_t i = 0; i < APath.size(); ++i)
      if (APath[i] == '/' && IsIgnoredItself(APath.substr(0, i), true)) return true;
    return IsIgnoredItself(APath, AIsFolder);
  }

  bool IsIgnoredItself(std::string_view APath, bool AIsFolder) const {
    for (size_t i = FRules.size(); i-- > 0;) {
      const TRule& rule = FRules[i];
      if (rule.FolderOnly && !AIsFolder) continue;
      std::string_view subject = APath;
      if (!rule.Anchored && subject.rfind('/') != std::string_view::npos)
        subject.remove_prefix(subject.rfind('/') + 1);
      if (TMatch(rule.Pattern, subject, FFoldCase).Run()) return !rule.Negated;
    }
    return false;
  }

 private:
  struct TRule {
    std::string Pattern;  // "\/" already turned into "/"
    bool Negated = false;
    bool FolderOnly = false;
    bool Anchored = false;
  };

  static std::string_view Trimmed(std::string_view ALine) {
    size_t keep = 0;
    for (size_t i = 0; i < ALine.size(); ++i) {
      if (ALine[i] == '\\' && i + 1 < ALine.size())
        keep = ++i + 1;
      else if (ALine[i] != ' ')
        keep = i + 1;
    }
    return ALine.substr(0, keep);
  }

  void AddLine(std::string_view ALine) {
    if (ALine.empty() || ALine[0] == '#') return;
    TRule rule;
    rule.Negated = ALine[0] == '!';
    if (rule.Negated) ALine.remove_prefix(1);
    rule.FolderOnly = !ALine.empty() && ALine.back() == '/';
    if (rule.FolderOnly) ALine.remove_suffix(1);
    rule.Anchored = !ALine.empty() && ALine[0] == '/';
    if (rule.Anchored) ALine.remove_prefix(1);
    for (size_t i = 0; i < ALine.size(); ++i) {
      if (ALine[i] == '\\' && i + 1 < ALine.size() && ALine[i + 1] != '/') {
        rule.Pattern += ALine.substr(i++, 2);
        continue;
      }
      if (ALine[i] == '\\' && i + 1 < ALine.size()) ++i;  // "\/" is "/"
      rule.Pattern += ALine[i];
    }
    rule.Anchored = rule.Anchored || rule.Pattern.find('/') != std::string::npos;
    if (rule.Pattern.empty() || !Valid(rule.Pattern)) {
      ++FRefused;
      return;
    }
    FRules.push_back(std::move(rule));
  }

  // -1: not a usable class; else whether AByte is in the class "[..." at AAt, AEnd past its "]".
  static int InClass(std::string_view AP, size_t AAt, uint8_t AByte, bool AFold, size_t& AEnd) {
    size_t at = AAt + 1;
    bool negated = at < AP.size() && (AP[at] == '!' || AP[at] == '^');
    if (negated) ++at;
    bool in = false;
    int previous = -1;
    for (bool first = true;; first = false) {
      if (at >= AP.size() || AP[at] == '/') return -1;
      uint8_t c = static_cast<uint8_t>(AP[at]);
      if (c == ']' && !first) break;
      if (c == '\\') {
        if (++at >= AP.size() || AP[at] == '/') return -1;
        c = static_cast<uint8_t>(AP[at]);
      } else if (c == '-' && previous >= 0 && at + 1 < AP.size() && AP[at + 1] != ']') {
        uint8_t last = static_cast<uint8_t>(AP[++at]);
        if (last == '\\') {
          if (++at >= AP.size()) return -1;
          last = static_cast<uint8_t>(AP[at]);
        }
        if (last == '/') return -1;
        for (uint8_t b : {AByte, Other(AByte, AFold)})
          if (b >= previous && b <= last) in = true;
        previous = -1;
        ++at;
        continue;
      } else if (c == '[' && at + 1 < AP.size() && AP[at + 1] == ':') {
        size_t close = at + 2;
        while (close < AP.size() && AP[close] != ']') {
          if (AP[close] == '/') return -1;
          ++close;
        }
        if (close >= AP.size()) return -1;
        if (close >= at + 3 && AP[close - 1] == ':') {
          const int named = InNamed(AP.substr(at + 2, close - at - 3), AByte, AFold);
          if (named < 0) return -1;
          in = in || named == 1;
          previous = -1;
          at = close + 1;
          continue;
        }
      }
      if (c == AByte || c == Other(AByte, AFold)) in = true;
      previous = c;
      ++at;
    }
    AEnd = at + 1;
    return in != negated ? 1 : 0;
  }

  static uint8_t Other(uint8_t AByte, bool AFold) {
    const bool letter = (AByte | 0x20) >= 'a' && (AByte | 0x20) <= 'z';
    return AFold && letter ? static_cast<uint8_t>(AByte ^ 0x20) : AByte;
  }

  static int InNamed(std::string_view AName, uint8_t AByte, bool AFold) {
    int result = 0;
    for (uint8_t c : {AByte, Other(AByte, AFold)}) {
      const bool up = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z', dig = c >= '0' && c <= '9';
      const bool print = c >= 32 && c <= 126;
      const bool hex = dig || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      bool in;
      if (AName == "alnum")
        in = up || low || dig;
      else if (AName == "alpha")
        in = up || low;
      else if (AName == "blank")
        in = c == ' ' || c == '\t';
      else if (AName == "cntrl")
        in = c < 32 || c == 127;
      else if (AName == "digit")
        in = dig;
      else if (AName == "graph")
        in = print && c != ' ';
      else if (AName == "lower")
        in = low;
      else if (AName == "print")
        in = print;
      else if (AName == "punct")
        in = print && c != ' ' && !up && !low && !dig;
      else if (AName == "space")
        in = c == ' ' || (c >= 9 && c <= 13);
      else if (AName == "upper")
        in = up;
      else if (AName == "xdigit")
        in = hex;
      else
        return -1;
      if (in) result = 1;
    }
    return result;
  }

  static bool Valid(std::string_view AP) {
    for (size_t i = 0; i < AP.size(); ++i) {
      size_t end = 0;
      if (AP[i] == '\\') {
        if (++i >= AP.size()) return false;
      } else if (AP[i] == '[') {
        if (InClass(AP, i, 0, false, end) < 0) return false;
        i = end - 1;
      }
    }
    return true;
  }

  // Pattern against text, wildmatch-style: "*" stops at "/", "**" between slashes (or at either
  // end) crosses them, "**/" may match nothing.
  class TMatch {
   public:
    TMatch(std::string_view AP, std::string_view AT, bool AFold)
        : FP(AP), FT(AT), FFold(AFold), FMemo((AP.size() + 1) * (AT.size() + 1), -1) {}
    bool Run() { return At(0, 0); }

   private:
    bool Same(uint8_t A, uint8_t B) const { return A == B || (FFold && A == Other(B, true)); }

    bool At(size_t AP, size_t AT) {
      int8_t& memo = FMemo[AP * (FT.size() + 1) + AT];
      if (memo < 0) memo = Step(AP, AT) ? 1 : 0;
      return memo == 1;
    }

    bool Step(size_t AP, size_t AT) {
      if (AP == FP.size()) return AT == FT.size();
      const bool more = AT < FT.size();
      const auto t = more ? static_cast<uint8_t>(FT[AT]) : uint8_t{0};
      switch (FP[AP]) {
        case '*': {
          size_t run = AP;
          while (run < FP.size() && FP[run] == '*') ++run;
          const bool whole = run - AP >= 2 && (AP == 0 || FP[AP - 1] == '/') &&
                             (run == FP.size() || FP[run] == '/');
          if (whole && run == FP.size()) return true;
          if (whole) {
            if (At(run + 1, AT)) return true;
            for (size_t i = AT; i < FT.size(); ++i)
              if (FT[i] == '/' && At(run + 1, i + 1)) return true;
            return false;
          }
          for (size_t i = AT;; ++i) {
            if (At(run, i)) return true;
            if (i == FT.size() || FT[i] == '/') return false;
          }
        }
        case '?':
          return more && t != '/' && At(AP + 1, AT + 1);
        case '[': {
          size_t end = 0;
          return more && t != '/' && InClass(FP, AP, t, FFold, end) == 1 && At(end, AT + 1);
        }
        case '\\':
          return more && Same(static_cast<uint8_t>(FP[AP + 1]), t) && At(AP + 2, AT + 1);
        default:
          return more && Same(static_cast<uint8_t>(FP[AP]), t) && At(AP + 1, AT + 1);
      }
    }

    std::string_view FP, FT;
    bool FFold;
    std::vector<int8_t> FMemo;
  };

  bool FFoldCase;
  std::vector<TRule> FRules;
  size_t FRefused = 0;
};

}  // namespace dovrin::test
