// The Windows environment queries: folder test, working directory, variables, host name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Environment.hpp"
#include "platform/WideText_win32.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

// The backslash rows and "C:/" check that either separator is stripped. The drive roots keep
// theirs, because IsDriveRoot stops the loop at three characters and "C:" alone would name the
// drive's current folder.
TEST(Environment, DirectoryExistsTable) {
  test::TTempDir dir;
  dir.MakeDir("sub");
  // A non-ASCII folder name checks that a UTF-8 path still reaches the folder.
  dir.MakeDir("日本");
  dir.WriteFile("file.txt", "x");
  const std::string native = dir.Path() + "\\sub";
  const struct {
    std::string Path;
    bool Exists;
  } cases[] = {
      {dir / "sub", true},
      {dir / "sub/", true},
      {native, true},
      {native + "\\\\", true},
      {dir / "日本", true},
      {"C:\\", true},
      {"C:/", true},
      {dir / "file.txt", false},
      {dir / "file.txt\\", false},
      {dir / "missing", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.Path), c.Exists) << c.Path;
}

TEST(Environment, CurrentDirectoryIsTheWorkingDirectoryInUtf8) {
  test::TTempDir dir;
  dir.MakeDir("Ünï");
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_TRUE(::SetCurrentDirectoryW(WidePathOf(dir / "Ünï").c_str()));
  // The old folder is put back before the check, so a failed comparison does not leave later tests
  // in the temporary one.
  const std::string current = CurrentDirectory();
  ::SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(current, dir.Path() + "\\Ünï");
}

TEST(Environment, VariableSetEmptyOrUnset) {
  const std::string name = "DOVRIN_TEST_VARIABLE";
  // 1000 characters overflow the first 256-wide buffer: the first call returns 1001, the size
  // needed, and the retry fits.
  const std::string longValue(1000, 'v');  // beyond the first buffer
  // The empty value makes the system return length 0, so this row checks the error-code test that
  // tells it apart from an unset variable.
  for (const std::string& value : {std::string("some välue"), std::string(), longValue}) {
    test::TScopedEnv variable(name, value);
    EXPECT_EQ(EnvironmentVariable(name), value);
  }
  test::TScopedEnv variable(name, std::nullopt);
  EXPECT_EQ(EnvironmentVariable(name), std::nullopt);
}

TEST(Environment, HostNameIsTheComputersDnsName) {
  wchar_t expected[256] = {};
  DWORD length = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameDnsHostname, expected, &length));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(HostName(), Utf8Of(std::wstring_view(expected, length)));
}

}  // namespace
}  // namespace dovrin::platform
