// Scanner cases that need what only POSIX systems give a test freely: symbolic links, named
// pipes and dropping root's rights in a child process.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fs/Scanner.hpp"
#include "fs/ScannerTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

namespace fs = std::filesystem;
using test::kJan2024;
using test::kJan2024Days;
using test::PathsOf;
using test::ScannerTest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST_F(ScannerTest, FollowsLinksToFoldersAndFiles) {
  test::TTempDir outside;
  outside.WriteFile("folder/h.txt", "hh");
  outside.WriteFile("target.bin", "1234567");
  outside.SetModified("target.bin", kJan2024);
  FRoot.WriteFile("f.txt", "f");
  fs::create_directory_symlink(outside / "folder", FRoot / "ext");
  fs::create_symlink(outside / "target.bin", FRoot / "lnk.txt");
  fs::create_symlink(outside / "missing", FRoot / "broken");
  fs::create_symlink("broken-too", FRoot / "broken-too");  // a link to itself

  const TFileEntries entries = Scan();
  EXPECT_THAT(PathsOf(entries), UnorderedElementsAre("f.txt", "ext/h.txt", "lnk.txt"));
  const TFileEntry* link = FindEntry(entries, "lnk.txt");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Size, 7);
  EXPECT_EQ(link->ModifiedUtc, kJan2024Days) << "the target's time, not the link's";
}

TEST_F(ScannerTest, LinkCyclesEndWithEachFileOnce) {
  FRoot.WriteFile("f.txt", "f");
  FRoot.WriteFile("a/g.txt", "g");
  FRoot.WriteFile("a/b/h.txt", "h");
  fs::create_directory_symlink("../..", FRoot / "a/b/to-root");
  fs::create_directory_symlink(".", FRoot / "a/self");
  fs::create_directory_symlink(FRoot.Path(), FRoot / "absolute-root");

  EXPECT_THAT(PathsOf(Scan()), UnorderedElementsAre("f.txt", "a/g.txt", "a/b/h.txt"));
}

TEST_F(ScannerTest, SkipsPipesWithoutBlocking) {
  FRoot.WriteFile("f.txt", "f");
  ASSERT_EQ(::mkfifo((FRoot / "pipe").c_str(), 0644), 0);
  EXPECT_THAT(PathsOf(Scan()), ElementsAre("f.txt"));
  EXPECT_EQ(ComputeFileSha256(FRoot / "pipe"), "") << "a pipe is not a file to hash";
}

// Root reads every folder, so the child gives up root's rights before it looks.
TEST_F(ScannerTest, UnreadableFolderAndFileContributeNothing) {
  FRoot.WriteFile("open/a.txt", "a");
  FRoot.WriteFile("locked/secret.txt", "s");
  FRoot.WriteFile("z.txt", "z");
  FRoot.WriteFile("closed.txt", "c");
  fs::permissions(FRoot.Path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(FRoot / "locked", fs::perms::none);
  fs::permissions(FRoot / "closed.txt", fs::perms::none);

  const auto scanWithoutRights = [&] {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      std::exit(2);
    const std::vector<std::string> paths = PathsOf(Scan());
    const std::vector<std::string> expected = {"open/a.txt", "z.txt", "closed.txt"};
    const bool listed =
        std::is_permutation(paths.begin(), paths.end(), expected.begin(), expected.end());
    const bool unhashed = ComputeFileSha256(FRoot / "closed.txt").empty();
    std::cerr << "listed " << testing::PrintToString(paths) << (unhashed ? "" : ", hashed");
    std::exit(listed && unhashed ? 0 : 1);
  };
  EXPECT_EXIT(scanWithoutRights(), testing::ExitedWithCode(0), "");
}

TEST(FileModifiedUtc, FollowsLinks) {
  test::TTempDir dir;
  dir.WriteFile("target", "x");
  dir.SetModified("target", kJan2024);
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(GetFileModifiedUtc(dir / "link"), kJan2024Days);
}

}  // namespace
}  // namespace dovrin
