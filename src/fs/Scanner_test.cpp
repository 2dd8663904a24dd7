// Tests of the folder scanner, the content digest and the list lookups on real temporary folders.
#include "fs/Scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/ScannerTestHelpers.hpp"
#include "platform/FileIo.hpp"
#include "platform/FileStatus.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

namespace fs = std::filesystem;
using test::kJan2024;
using test::kJan2024Days;
using test::PathsOf;
using test::ScannerTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The walk order the scanner must produce, built independently: the standard library lists
// each folder in the same order as the file system gives it, and sub-folders go in depth-first.
void ExpectedWalk(const fs::path& AFolder, const std::string& APrefix,
                  std::vector<std::string>& APaths) {
  for (const fs::directory_entry& item : fs::directory_iterator(AFolder)) {
    const std::string name = item.path().filename().string();
    if (item.is_directory())
      ExpectedWalk(item.path(), APrefix + name + "/", APaths);
    else
      APaths.push_back(APrefix + name);
  }
}

// Sets a last-write time with nanoseconds, before 1970 too. False where a time finer than a
// millisecond cannot be set: MinGW's library sets whole seconds only, and Windows keeps 100 ns.
bool SetModifiedExactly(const std::string& APath, int64_t ASeconds, int64_t ANanoseconds) {
  constexpr int64_t kNsPerMs = 1000000;
  if (ANanoseconds % kNsPerMs == 0)
    return platform::SetLastWriteTimeMs(APath, ASeconds * 1000 + ANanoseconds / kNsPerMs);
  using namespace std::chrono;
  const sys_time<nanoseconds> time{seconds(ASeconds) + nanoseconds(ANanoseconds)};
  fs::last_write_time(APath, file_clock::from_sys(time));
  const std::optional<platform::TFileStatus> status = platform::StatusOf(APath);
  return status && status->ModifiedSeconds == ASeconds &&
         status->ModifiedNanoseconds / kNsPerMs == ANanoseconds / kNsPerMs;
}

TEST_F(ScannerTest, NestedFoldersComeDepthFirstWhereTheFolderWasMet) {
  // Enough names that the listing order is unlikely to match any sorted order by chance.
  for (const char* folder : {"A", "m", "Z", ".hidden"}) {
    for (const char* file : {"c.txt", "a.txt", "Q.bin", "z"})
      FRoot.WriteFile(std::string(folder) + "/" + file, "x");
    FRoot.WriteFile(std::string(folder) + "/B/inner.txt", "x");
    FRoot.WriteFile(std::string(folder) + "/B/deeper/last", "x");
  }
  for (const char* file : {"top1", "Top2", ".dotfile", "k.txt"}) FRoot.WriteFile(file, "x");
  FRoot.MakeDir("empty/also-empty");

  std::vector<std::string> expected;
  ExpectedWalk(FRoot.Path(), "", expected);
  ASSERT_EQ(expected.size(), 4u * 6u + 4u);
  EXPECT_EQ(PathsOf(Scan()), expected);
}

TEST_F(ScannerTest, FillsSizeAndTimeAndLeavesTheDigestEmpty) {
  FRoot.WriteFile("docs/report.txt", "hello");
  FRoot.SetModified("docs/report.txt", kJan2024);
  FRoot.WriteFile("zero", "");
  FRoot.SetModified("zero", 0);

  const TFileEntries entries = Scan();
  EXPECT_THAT(entries, UnorderedElementsAre(TFileEntry{"docs/report.txt", 5, kJan2024Days, ""},
                                            TFileEntry{"zero", 0, 0.0, ""}));
}

TEST_F(ScannerTest, RootWithOrWithoutTrailingSlashGivesTheSamePaths) {
  FRoot.WriteFile("A/B/c.txt", "c");
  FRoot.WriteFile("d.txt", "d");
  for (const std::string suffix : {"", "/", "//"}) {
    SCOPED_TRACE("root suffix '" + suffix + "'");
    EXPECT_THAT(PathsOf(Scan(FRoot.Path() + suffix)), UnorderedElementsAre("A/B/c.txt", "d.txt"));
  }
}

TEST_F(ScannerTest, LeavesOutTheProgramAndPartialDownloadsOnly) {
  for (const char* excluded : {"dovrin.exe", "dovrin", "sub/DOVRIN.EXE", "NOTES.DOVRINTMP",
                               "sub/deep/a.txt.dovrintmp", "x.dovrintmp/content.txt"})
    FRoot.WriteFile(excluded, "x");
  // A folder or a file named after the program below the top is the user's own.
  for (const char* listed : {"dovrin.exe.bak", "sub/dovrin.exe2", "sub/deep/.dovrintmp.txt",
                             "sub/Dovrin", "other/dovrin/inside.txt", "more/Dovrin.Exe/inside.txt"})
    FRoot.WriteFile(listed, "x");

  EXPECT_THAT(
      PathsOf(Scan()),
      UnorderedElementsAre("dovrin.exe.bak", "sub/dovrin.exe2", "sub/deep/.dovrintmp.txt",
                           "sub/Dovrin", "other/dovrin/inside.txt", "more/Dovrin.Exe/inside.txt"));
}

TEST_F(ScannerTest, GivesNoEntryForEmptyFoldersExcludedFilesOrAMissingRoot) {
  FRoot.MakeDir("a/b/c");
  FRoot.WriteFile("dovrin.exe", "x");
  FRoot.WriteFile("a/part.dovrintmp", "x");
  EXPECT_THAT(Scan(), IsEmpty());

  TFileEntries entries{TFileEntry{"stale", 1, 1.0, ""}};
  ScanFolder(FRoot / "missing", entries);
  EXPECT_THAT(entries, IsEmpty()) << "the list is emptied before the scan";
}

TEST_F(ScannerTest, ScanDirectoryAppendsOneFolderWithPathsFromTheRoot) {
  FRoot.WriteFile("A/B/c.txt", "c");
  FRoot.WriteFile("A/d.txt", "d");
  FRoot.WriteFile("e.txt", "e");
  TFileEntries entries{TFileEntry{"kept", 1, 1.0, ""}};
  TWalkedFolders walked;
  ScanDirectory(FRoot.Path() + "/", FRoot / "A/", entries, walked);
  EXPECT_THAT(PathsOf(entries), UnorderedElementsAre("kept", "A/B/c.txt", "A/d.txt"));

  ScanDirectory(FRoot.Path(), FRoot / "A/B", entries, walked);
  EXPECT_EQ(entries.size(), 3u) << "a folder already walked in this scan adds nothing";
  test::TTempDir elsewhere;
  elsewhere.WriteFile("x.txt", "x");
  ScanDirectory(FRoot.Path(), elsewhere.Path(), entries, walked);
  EXPECT_EQ(entries.size(), 3u) << "a folder outside the root adds nothing";
}

TEST(FileModifiedUtc, KeepsMillisecondsAndDropsTheRestTowardZero) {
  const struct {
    int64_t Seconds;
    int64_t Nanoseconds;
    TDateTime Expected;
  } kCases[] = {
      {kJan2024, 0, kJan2024Days},
      {kJan2024, 123000000, UnixMsToDateTime(kJan2024 * 1000 + 123)},
      {kJan2024, 123456789, UnixMsToDateTime(kJan2024 * 1000 + 123)},
      {kJan2024 + 43200, 999999999, UnixMsToDateTime((kJan2024 + 43200) * 1000 + 999)},
      {0, 0, 0.0},           // the first second of 1970 reads as "no time"
      {0, 999999999, 0.0},   //
      {-1, 500000000, 0.0},  // half a second before 1970: toward zero is within that second
      {-2, 500000000, UnixMsToDateTime(-1500)},
      {-2, 999999999, UnixMsToDateTime(-1000)},  // -1.000000001 s
      {-86400, 0, kUnixEpochDays - 1.0},
      {1, 0, kUnixEpochDays + (1 / kSecondsPerDay)},
  };
  test::TTempDir dir;
  dir.WriteFile("f", "x");
  int unsettable = 0;
  for (const auto& c : kCases) {
    if (!SetModifiedExactly(dir / "f", c.Seconds, c.Nanoseconds)) {
      ++unsettable;
      continue;
    }
    EXPECT_EQ(GetFileModifiedUtc(dir / "f"), c.Expected)
        << std::setprecision(17) << c.Seconds << "s + " << c.Nanoseconds << " ns";
  }
  if (unsettable > 0)
    std::cout << "[   NOTE   ] " << unsettable
              << " cases left out: this system's library cannot set times finer than 1 ms\n";
}

TEST(FileModifiedUtc, IsZeroForFoldersAndMissingPaths) {
  test::TTempDir dir;
  dir.MakeDir("folder");
  dir.SetModified("folder", kJan2024);
  EXPECT_EQ(GetFileModifiedUtc(dir / "folder"), 0.0);
  EXPECT_EQ(GetFileModifiedUtc(dir / "missing"), 0.0);
}

TEST(FileSha256, DigestsKnownContents) {
  const struct {
    std::string Content;
    const char* Digest;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Spans many reads, the last one short.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  test::TTempDir dir;
  for (const auto& c : kCases) {
    dir.WriteFile("f", c.Content);
    EXPECT_EQ(ComputeFileSha256(dir / "f"), c.Digest) << c.Content.size() << " bytes";
  }
}

TEST(FileSha256, IsEmptyForWhatCannotBeOpenedAsAFile) {
  test::TTempDir dir;
  dir.MakeDir("folder");
  EXPECT_EQ(ComputeFileSha256(dir / "missing"), "");
  EXPECT_EQ(ComputeFileSha256(dir / "folder"), "");
}

class EntryLookupTest : public ::testing::Test {
 protected:
  TFileEntries FEntries{
      {"docs/a.txt", 1, 0.0, ""}, {"other", 2, 0.0, ""}, {"DOCS/A.TXT", 3, 0.0, ""}};
};

TEST_F(EntryLookupTest, FindReturnsTheFirstMatchRegardlessOfAsciiCase) {
  const struct {
    const char* Path;
    int64_t FoundSize;  // 0: none
  } kCases[] = {
      {"docs/a.txt", 1},  {"DOCS/A.TXT", 1}, {"Docs/A.txt", 1}, {"other", 2},
      {"docs/a.txt ", 0}, {"docs/a.tx", 0},  {"", 0},           {"docs\\a.txt", 0},
  };
  for (const auto& c : kCases) {
    const TFileEntry* found = FindEntry(std::as_const(FEntries), c.Path);
    EXPECT_EQ(found ? found->Size : 0, c.FoundSize) << "'" << c.Path << "'";
  }
  EXPECT_EQ(FindEntry(FEntries, "docs/a.txt"), &FEntries[0]) << "a reference into the list";
}

TEST_F(EntryLookupTest, DeleteRemovesTheLastMatchAndKeepsTheOrder) {
  ASSERT_TRUE(DeleteEntry(FEntries, "docs/A.txt"));
  EXPECT_EQ(FEntries, (TFileEntries{{"docs/a.txt", 1, 0.0, ""}, {"other", 2, 0.0, ""}}));
  ASSERT_TRUE(DeleteEntry(FEntries, "docs/a.txt"));
  EXPECT_EQ(FEntries, (TFileEntries{{"other", 2, 0.0, ""}}));
  EXPECT_FALSE(DeleteEntry(FEntries, "docs/a.txt"));
  EXPECT_FALSE(DeleteEntry(FEntries, "other "));
  EXPECT_EQ(FEntries.size(), 1u);
}

}  // namespace
}  // namespace dovrin
