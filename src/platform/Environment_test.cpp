// The environment queries on POSIX: directory test, working directory, variables, host name.
#include "platform/Environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

// Trailing slashes are cut down to one character before stat, links count as their target, and the
// link to the never-made "gone" fails stat just like a missing path, so it reads as false.
TEST(Environment, DirectoryExistsTable) {
  test::TTempDir dir;
  dir.MakeDir("sub");
  dir.WriteFile("file.txt", "x");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "dirlink");
  std::filesystem::create_symlink(dir / "file.txt", dir / "filelink");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  const struct {
    std::string Path;
    bool Exists;
  } cases[] = {
      {dir / "sub", true},       {dir / "sub/", true},       {dir / "sub//", true},
      {dir / "dirlink", true},   {dir / "dirlink/", true},   {"/", true},
      {dir / "file.txt", false}, {dir / "file.txt/", false}, {dir / "filelink", false},
      {dir / "dangling", false}, {dir / "missing", false},   {"", false},
  };
  // Streaming the path names the failing row, since every row shares one assertion.
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.Path), c.Exists) << c.Path;
}

TEST(Environment, CurrentDirectoryIsTheWorkingDirectory) {
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
}

TEST(Environment, VariableSetEmptyOrUnset) {
  const std::string name = "DOVRIN_TEST_VARIABLE";
  {
    test::TScopedEnv variable(name, "some value");
    // A set variable hands back its value unchanged.
    EXPECT_EQ(EnvironmentVariable(name), "some value");
  }
  {
    test::TScopedEnv variable(name, "");
    // A set but empty variable must come back as "" rather than none, because getenv returns an
    // empty string, not null, for it.
    EXPECT_EQ(EnvironmentVariable(name), "");
  }
  test::TScopedEnv variable(name, std::nullopt);
  EXPECT_EQ(EnvironmentVariable(name), std::nullopt);
}

TEST(Environment, HostNameIsTheKernels) {
  std::ifstream kernel("/proc/sys/kernel/hostname");
  std::string expected;
  // Where this file cannot be read there is no kernel name to compare with, so the test is skipped
  // instead of failed.
  if (!std::getline(kernel, expected)) GTEST_SKIP() << "no /proc/sys/kernel/hostname";
  EXPECT_EQ(HostName(), expected);
}

}  // namespace
}  // namespace dovrin::platform
