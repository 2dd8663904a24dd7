// Ignore rules: the .gitignore examples people rely on, bad lines, and every short pattern held
// against a direct recursive reading of the rules.
#include "fs/IgnoreRules.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fs/IgnoreRulesReference.hpp"

namespace dovrin {
namespace {

constexpr bool kFolder = true, kFile = false;

struct TMatchCase {
  const char* Rules;
  const char* Path;
  bool IsFolder;
  bool Ignored;  // IsIgnored: the path or a folder above it
  bool Itself;   // IsIgnoredItself: the path alone
};

void ExpectMatches(const TMatchCase* ACases, size_t ACount, TIgnoreCase ACase) {
  for (size_t i = 0; i < ACount; ++i) {
    const TMatchCase& test = ACases[i];
    SCOPED_TRACE(std::string("rules \"") + test.Rules + "\", path \"" + test.Path + "\"" +
                 (test.IsFolder ? " (folder)" : ""));
    std::vector<RawUtf8> warnings;
    const TIgnoreRules rules = TIgnoreRules::Parse(test.Rules, &warnings, ACase);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(rules.IsIgnored(test.Path, test.IsFolder), test.Ignored);
    EXPECT_EQ(rules.IsIgnoredItself(test.Path, test.IsFolder), test.Itself);
  }
}

TEST(IgnoreRules, FollowsTheGitignoreExamples) {
  const TMatchCase cases[] = {
      // A trailing "/" matches folders only; a "/" before it anchors to the top.
      {"doc/frotz/", "doc/frotz", kFolder, true, true},
      {"doc/frotz/", "doc/frotz/a.txt", kFile, true, false},
      {"doc/frotz/", "a/doc/frotz", kFolder, false, false},
      {"doc/frotz/", "doc/frotz", kFile, false, false},
      {"frotz/", "frotz", kFolder, true, true},
      {"frotz/", "a/frotz", kFolder, true, true},
      {"frotz/", "a/frotz/x.c", kFile, true, false},
      {"frotz/", "frotz", kFile, false, false},
      {"frotz/", "frotzz", kFolder, false, false},
      {"foo/", "a/foo/b", kFile, true, false},
      // Without a "/" a pattern matches the name at any depth, files and folders alike.
      {"*.o", "a.o", kFile, true, true},
      {"*.o", "src/deep/b.o", kFile, true, true},
      {"*.o", ".o", kFile, true, true},
      {"*.o", "a.oo", kFile, false, false},
      {"*.o", "o", kFile, false, false},
      {"*.o", "lib.o/x.c", kFile, true, false},
      {"hello.*", "hello.c", kFile, true, true},
      {"hello.*", "a/hello.h", kFile, true, true},
      {"hello.*", "hello", kFile, false, false},
      // A leading "/" anchors.
      {"/foo", "foo", kFile, true, true},
      {"/foo", "foo/x", kFile, true, false},
      {"/foo", "a/foo", kFile, false, false},
      {"/foo", "foobar", kFile, false, false},
      {"doc/*.txt", "doc/a.txt", kFile, true, true},
      {"doc/*.txt", "x/doc/a.txt", kFile, false, false},
      {"doc/*.txt", "doc/sub/a.txt", kFile, false, false},
      // "*" and "?" never match a "/".
      {"foo/*", "foo/test.json", kFile, true, true},
      {"foo/*", "foo/bar", kFolder, true, true},
      {"foo/*", "foo/bar/hello.c", kFile, true, false},
      {"a/*/c", "a/b/c", kFile, true, true},
      {"a/*/c", "a/b/x/c", kFile, false, false},
      {"a?c", "abc", kFile, true, true},
      {"x/a?c", "x/a/c", kFile, false, false},
      // "**" as a whole component.
      {"**/foo", "foo", kFile, true, true},
      {"**/foo", "a/foo", kFile, true, true},
      {"**/foo", "a/b/foo", kFolder, true, true},
      {"**/foo", "a/foo/x", kFile, true, false},
      {"**/foo", "foox", kFile, false, false},
      {"**/foo/bar", "foo/bar", kFile, true, true},
      {"**/foo/bar", "x/y/foo/bar", kFile, true, true},
      {"**/foo/bar", "foo/x/bar", kFile, false, false},
      {"abc/**", "abc", kFolder, false, false},
      {"abc/**", "abc/x", kFile, true, true},
      {"abc/**", "abc/x/y", kFile, true, true},
      {"abc/**", "x/abc/y", kFile, false, false},
      {"a/**/b", "a/b", kFile, true, true},
      {"a/**/b", "a/x/b", kFile, true, true},
      {"a/**/b", "a/x/y/b", kFile, true, true},
      {"a/**/b", "a/xb", kFile, false, false},
      {"a/**/b", "x/a/b", kFile, false, false},
      {"a/**/b", "a/b/c", kFile, true, false},
      {"**", "anything", kFile, true, true},
      {"a**b", "a/b", kFile, false, false},  // not a whole component: an ordinary "*"
      {"a**b", "axyb", kFile, true, true},
      // "!" re-includes; the last matching line wins; an ignored folder's content stays out.
      {"*.o\n!important.o", "x.o", kFile, true, true},
      {"*.o\n!important.o", "important.o", kFile, false, false},
      {"*.o\n!important.o", "d/important.o", kFile, false, false},
      {"!a.txt\na.txt", "a.txt", kFile, true, true},
      {"build/\n!build/keep.txt", "build/keep.txt", kFile, true, false},
      {"build/*\n!build/keep.txt", "build/keep.txt", kFile, false, false},
      {"build/*\n!build/keep.txt", "build/other", kFile, true, true},
      {"*\n!*/", "d", kFolder, false, false},
      {"*\n!*/", "d/x", kFile, true, true},
      {"*\n!/foo", "foo", kFile, false, false},
      {"*\n!/foo", "a/foo", kFile, true, true},
      // Comments, escapes, blanks at the end, line ends.
      {"#file", "#file", kFile, false, false},
      {"\\#file", "#file", kFile, true, true},
      {"\\!x", "!x", kFile, true, true},
      {"\\!x", "x", kFile, false, false},
      {"foo\\ ", "foo ", kFile, true, true},
      {"foo\\ ", "foo", kFile, false, false},
      {"foo   ", "foo", kFile, true, true},
      {"a\\*b", "a*b", kFile, true, true},
      {"a\\*b", "axb", kFile, false, false},
      {"*.a\r\n*.b\r\n", "x.a", kFile, true, true},
      {"\xEF\xBB\xBF*.o", "x.o", kFile, true, true},
      {"\n\n   \n", "x", kFile, false, false},
      // Bracket expressions.
      {"[abc].txt", "b.txt", kFile, true, true},
      {"[abc].txt", "d.txt", kFile, false, false},
      {"[a-c].txt", "c.txt", kFile, true, true},
      {"[a-c].txt", "d.txt", kFile, false, false},
      {"[!a-c].txt", "d.txt", kFile, true, true},
      {"[!a-c].txt", "a.txt", kFile, false, false},
      {"[^a-c].txt", "a.txt", kFile, false, false},
      {"[]].txt", "].txt", kFile, true, true},
      {"[a-].txt", "-.txt", kFile, true, true},
      {"[a-].txt", "b.txt", kFile, false, false},
      {"[z-a]", "m", kFile, false, false},
      {"[[:digit:]]*.log", "1a.log", kFile, true, true},
      {"[[:digit:]]*.log", "a1.log", kFile, false, false},
      {"[[:a]", ":", kFile, true, true},    // no ":]": "[" is an ordinary member
      {"[a-c-e]", "-", kFile, true, true},  // a "-" right after a range is a member
      {"[a-c-e]", "d", kFile, false, false},
      {"[[:digit:]-z]", "-", kFile, true, true},
      {"[[:digit:]-z]", "m", kFile, false, false},
      {"[a-\\c]", "b", kFile, true, true},  // an escaped range end
      // Letter case counts.
      {"*.TXT", "a.txt", kFile, false, false},
      {"[A-Z]", "q", kFile, false, false},
  };
  ExpectMatches(cases, std::size(cases), TIgnoreCase::Exact);
}

TEST(IgnoreRules, FoldsAsciiLetterCaseWhenAsked) {
  const TMatchCase cases[] = {
      {"*.TXT", "a.txt", kFile, true, true},
      {"Build/", "BUILD/x", kFile, true, false},
      {"[A-C].md", "b.md", kFile, true, true},
      {"[!a-c].md", "B.md", kFile, false, false},
      {"[[:upper:]]", "q", kFile, true, true},
      {"\xC3\x84.txt", "\xC3\xA4.txt", kFile, false, false},  // letters beyond ASCII: as bytes
  };
  ExpectMatches(cases, std::size(cases), TIgnoreCase::FoldAscii);
}

TEST(IgnoreRules, SkipsBadLinesWithOneWarningEach) {
  struct Case {
    const char* Rules;
    std::vector<RawUtf8> Warnings;
    size_t Count;  // rules kept
  };
  const Case cases[] = {
      {"foo[", {"line 1: unclosed [ in \"foo[\": skipped"}, 0},
      {"# c\n\n*.o\n  \n[!", {"line 5: unclosed [ in \"[!\": skipped"}, 1},
      {"a[\r\n*.o", {"line 1: unclosed [ in \"a[\": skipped"}, 1},
      {"  x[  ", {"line 1: unclosed [ in \"  x[\": skipped"}, 0},
      {"a[/]b", {"line 1: unclosed [ in \"a[/]b\": skipped"}, 0},
      {"[]", {"line 1: unclosed [ in \"[]\": skipped"}, 0},
      {"bar\\", {"line 1: trailing \\ in \"bar\\\": skipped"}, 0},
      {"!\n/\n!/",
       {"line 1: empty pattern in \"!\": skipped", "line 2: empty pattern in \"/\": skipped",
        "line 3: empty pattern in \"!/\": skipped"},
       0},
      {"[[:word:]]", {"line 1: unknown class [:word:] in \"[[:word:]]\": skipped"}, 0},
      {"[z-a]\n\\[x\n[[:alpha:]]", {}, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Rules);
    std::vector<RawUtf8> warnings;
    const TIgnoreRules rules = TIgnoreRules::Parse(test.Rules, &warnings);
    EXPECT_EQ(warnings, test.Warnings);
    EXPECT_EQ(rules.Count(), test.Count);
    EXPECT_EQ(TIgnoreRules::Parse(test.Rules, nullptr).Count(), test.Count);
  }
  // A skipped line leaves no trace in the rules compiled after it.
  const TIgnoreRules rules = TIgnoreRules::Parse("a[bc\n*.o", nullptr);
  EXPECT_TRUE(rules.IsIgnored("x.o", kFile));
  EXPECT_FALSE(rules.IsIgnored("abc", kFile));
}

TEST(IgnoreRules, EmptyWhenNothingIsARule) {
  const struct {
    const char* Rules;
    bool Empty;
  } cases[] = {{"", true}, {"# only a comment\n\n   \n", true}, {"[", true}, {"x", false}};
  for (const auto& test : cases)
    EXPECT_EQ(TIgnoreRules::Parse(test.Rules, nullptr).Empty(), test.Empty) << test.Rules;
}

// Every path of up to four bytes over "a", "b", "/" with no empty component.
std::vector<std::string> ShortPaths() {
  std::vector<std::string> paths;
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level)
      for (char c : {'a', 'b', '/'}) next.push_back(prefix + c);
    for (const std::string& path : next)
      if (path.front() != '/' && path.back() != '/' && path.find("//") == std::string::npos)
        paths.push_back(path);
    level = std::move(next);
  }
  return paths;
}

void ExpectSameAsReference(const std::string& ARules, const std::vector<std::string>& APaths,
                           TIgnoreCase ACase) {
  std::vector<RawUtf8> warnings;
  const TIgnoreRules rules = TIgnoreRules::Parse(ARules, &warnings, ACase);
  const test::TReferenceIgnoreRules reference(ARules, ACase == TIgnoreCase::FoldAscii);
  ASSERT_EQ(warnings.size(), reference.Refused()) << "rules \"" << ARules << "\"";
  for (const std::string& path : APaths)
    for (bool folder : {kFile, kFolder}) {
      ASSERT_EQ(rules.IsIgnoredItself(path, folder), reference.IsIgnoredItself(path, folder))
          << "rules \"" << ARules << "\", path \"" << path << "\", folder " << folder;
      ASSERT_EQ(rules.IsIgnored(path, folder), reference.IsIgnored(path, folder))
          << "rules \"" << ARules << "\", path \"" << path << "\", folder " << folder;
    }
}

// All patterns of up to four bytes from an alphabet that reaches every construct.
TEST(IgnoreRules, EveryShortPatternMatchesLikeTheReference) {
  const std::string alphabet = "ab*?/[]!-\\";
  const std::vector<std::string> paths = ShortPaths();
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level)
      for (char c : alphabet) next.push_back(prefix + c);
    for (const std::string& pattern : next)
      ExpectSameAsReference(pattern, paths, TIgnoreCase::Exact);
    level = std::move(next);
  }
}

// Longer patterns and several lines, drawn with a fixed seed so a failure repeats.
TEST(IgnoreRules, RandomRuleSetsMatchLikeTheReference) {
  const std::string alphabet = "abAB*?/[]!-^:\\ \n";
  const std::vector<std::string> paths = ShortPaths();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(1, 14);
  for (int round = 0; round < 3000; ++round) {
    std::string rules;
    for (size_t i = length(random); i > 0; --i) rules += alphabet[pick(random)];
    ExpectSameAsReference(rules, paths, round % 2 ? TIgnoreCase::FoldAscii : TIgnoreCase::Exact);
    ExpectSameAsReference("**/" + rules, paths, TIgnoreCase::Exact);
    ExpectSameAsReference("a/**/" + rules, paths, TIgnoreCase::Exact);
  }
}

// Patterns that make a backtracking matcher take exponential time finish here (the test has
// no clock: a slow matcher shows as a test that never ends).
TEST(IgnoreRules, PathologicalStarsStillAnswer) {
  const std::string many(60, 'a');
  const struct {
    std::string Rules;
    std::string Path;
    bool Ignored;
  } cases[] = {
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", many, false},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a", many, true},
      {"**/**/**/**/**/**/**/**/**/**/b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/c", false},
      {"**/a*/**/a*/**/a*/**/a*/**/b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/b", true},
  };
  for (const auto& test : cases)
    EXPECT_EQ(TIgnoreRules::Parse(test.Rules, nullptr).IsIgnored(test.Path, kFile), test.Ignored)
        << test.Rules;
}

}  // namespace
}  // namespace dovrin
