// The rule for left-out paths, for files and folders at the top and below it.
#include "core/LeftOut.hpp"

#include <gtest/gtest.h>

namespace dovrin {
namespace {

// Windows lower-cases names with the user's locale, which turns the dotted capital I into "i";
// elsewhere only ASCII letters change.
#if defined(_WIN32)
constexpr bool kLocaleCasing = true;
#else
constexpr bool kLocaleCasing = false;
#endif

TEST(LeftOut, PartialDownloadsAndTheProgramOnly) {
  const struct {
    const char* Path;
    bool IsFolder;
    bool LeftOut;
  } kCases[] = {
      {"a.txt.dovrintmp", false, true},
      {"deep/er/a.txt.dovrintmp", false, true},
      {"NOTES.DOVRINTMP", false, true},
      {".dovrintmp", false, true},
      {"deep/\u00DCber.dovrintmp", false, true},
      {"a.dovrintmp.txt", false, false},
      {"dovrintmp", false, false},
      {"dovrin.exe", false, true},
      {"DoVrIn.ExE", false, true},
      {"tools/dovrin.exe", false, true},
      {"tools/dovrin.exe", true, false},
      {"dovrin", false, true},
      {"DOVRIN", false, true},
      {"dovrin", true, false},
      {"Dovrin", true, false},
      {"projects/Dovrin", true, false},
      {"projects/Dovrin", false, false},
      {"tools/dovrin", false, false},
      {"dovrin/readme.txt", false, false},
      {"dovrin.exe.txt", false, false},
      {"my-dovrin.exe", false, false},
      {"dovrinx", false, false},
      {"", false, false},
      {"DOVR\u0130N.EXE", false, kLocaleCasing},
      {"x.DOVR\u0130NTMP", false, kLocaleCasing},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(IsLeftOut(c.Path, c.IsFolder), c.LeftOut) << c.Path << (c.IsFolder ? "/" : "");
}

}  // namespace
}  // namespace dovrin
