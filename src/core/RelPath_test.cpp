// The relative-path rules: matching, safety of paths from outside, and the local path.
#include "core/RelPath.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dovrin {
namespace {

TEST(RelPath, SameRelPathTable) {
  const struct {
    std::string A;
    std::string B;
    bool Same;
  } cases[] = {
      {"docs/a.txt", "docs/a.txt", true},
      {"Docs/A.TXT", "docs/a.txt", true},
      {"docs/a.txt", "docs/a.txt2", false},
      {"docs/a.txt", "docs/b.txt", false},
      {"a", "", false},
      {"", "", true},
      // The rule clears bit 0x20 of every byte, so some non-letters match too.
      {"a\\b", "a|b", true},
      {"[x]", "{x}", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},  // "Été" and "été" in UTF-8
      {"a/b",
       "a\x0F"
       "b",
       true},
      {"a/b", "a.b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameRelPath(c.A, c.B), c.Same) << "\"" << c.A << "\" vs \"" << c.B << "\"";
    EXPECT_EQ(SameRelPath(c.B, c.A), c.Same) << "reversed";
  }
}

TEST(RelPath, IsSafeRelPathTable) {
  const struct {
    std::string Path;
    bool Safe;
  } cases[] = {
      {"", false},
      {"..", false},
      {"../etc/passwd", false},
      {"a/../../b", false},
      {"notes..txt", false},  // any two dots are refused, not only a ".." component
      {"/etc/passwd", false},
      {std::string("a\0b", 3), false},
      {"a//b", false},
      {"a/", false},
      {"a.txt", true},
      {"docs/2024/report.pdf", true},
      {".hidden/a", true},
      {"Fotos/\xC3\xA9t\xC3\xA9.jpg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeRelPath(c.Path), c.Safe) << "\"" << c.Path << "\"";
}

TEST(RelPath, ContainsDotDotAnywhere) {
  EXPECT_TRUE(ContainsDotDot("a/b.."));
  EXPECT_TRUE(ContainsDotDot("..."));
  EXPECT_FALSE(ContainsDotDot("a/./b.c"));
}

TEST(RelPath, LocalPathOfJoinsWithOneSlash) {
  EXPECT_EQ(LocalPathOf("/srv/share", "docs/a.txt"), "/srv/share/docs/a.txt");
  EXPECT_EQ(LocalPathOf("/srv/share/", "docs/a.txt"), "/srv/share/docs/a.txt");
  EXPECT_EQ(LocalPathOf("/", "a.txt"), "/a.txt");
}

TEST(FoldedPathKey, EqualExactlyWhenSameRelPathMatches) {
  const std::string paths[] = {
      "docs/a.txt", "DOCS/A.TXT", "docs/a.txt ", "docs\\a.txt", "docs|a.txt",
      "[x]",        "{x}",        "\xC3\x89",    "\xC3\xA9",    "",
      "b"};
  for (const std::string& a : paths)
    for (const std::string& b : paths)
      EXPECT_EQ(FoldedPathKey(a) == FoldedPathKey(b), SameRelPath(a, b)) << a << " / " << b;
}

}  // namespace
}  // namespace dovrin
