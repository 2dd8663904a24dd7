// The Windows file backends: listings, status, sequential reads with their sharing, SHA-256.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/DirListing.hpp"
#include "platform/FileIo.hpp"
#include "platform/FileStatus.hpp"
#include "platform/SequentialFile.hpp"
#include "platform/Sha256.hpp"
#include "platform/UniqueHandle_win32.hpp"
#include "platform/WideText_win32.hpp"
#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

// Compares listings whatever order they arrive in; emplace keeps the first kind if a name came
// twice.
std::map<std::string, TEntryKind> ListAll(TDirListing& AListing) {
  std::map<std::string, TEntryKind> items;
  TDirItem item;
  while (AListing.Next(item)) items.emplace(std::string(item.Name), item.Kind);
  return items;
}

// Opens an existing file with the given access and sharing, so a test can hold it the way another
// program would.
TUniqueHandle OpenShared(const std::string& APath, DWORD AAccess, DWORD AShare) {
  return TUniqueHandle(::CreateFileW(WidePathOf(APath).c_str(), AAccess, AShare, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The UTF-8 to wide round trip keeps every character; WidePathOf turns each '/' into '\' and keeps
// a trailing separator, and an invalid byte becomes one replacement character rather than an
// error.
TEST(WideText, RoundTripsAndTurnsSlashes) {
  const std::string text = "Ünïcödé/日本/😀.txt";
  EXPECT_EQ(Utf8Of(WideOf(text)), text);
  EXPECT_EQ(WidePathOf("a/b\\c/"), L"a\\b\\c\\");
  EXPECT_EQ(WideOf("\xff"), L"\xfffd");  // invalid UTF-8
  EXPECT_EQ(Utf8Of(L""), "");
}

// The hidden file is still listed, "." and ".." are not, and the non-ASCII name comes back as the
// same UTF-8.
TEST(DirListing, ListsEveryItemWithItsKindButNotDots) {
  test::TTempDir dir;
  dir.WriteFile("plain.txt", "x");
  dir.WriteFile("hidden.txt", "x");
  dir.WriteFile("Ünï 日本.txt", "x");
  dir.MakeDir("sub");
  ::SetFileAttributesW(WidePathOf(dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  TDirListing listing = TDirListing::Open(dir.Path());
  ASSERT_TRUE(listing.Valid());
  const std::map<std::string, TEntryKind> expected = {{"plain.txt", TEntryKind::File},
                                                      {"hidden.txt", TEntryKind::File},
                                                      {"Ünï 日本.txt", TEntryKind::File},
                                                      {"sub", TEntryKind::Folder}};
  EXPECT_EQ(ListAll(listing), expected);
  TDirItem item;
  EXPECT_FALSE(listing.Next(item));  // stays at the end
}

TEST(DirListing, ChildrenStatusAndIdentity) {
  test::TTempDir dir;
  dir.WriteFile("sub/deeper/file.bin", std::string(5000, 'x'));
  dir.SetModified("sub/deeper/file.bin", 1700000000);
  // The root is opened with a trailing backslash; OpenChild then goes down by bare names relative
  // to each listing.
  TDirListing root = TDirListing::Open(dir.Path() + "\\");
  TDirListing sub = root.OpenChild("sub");
  ASSERT_TRUE(sub.Valid());
  TDirListing deeper = sub.OpenChild("deeper");
  ASSERT_TRUE(deeper.Valid());
  EXPECT_EQ(ListAll(deeper).size(), 1u);

  const std::optional<TFileStatus> file = deeper.ChildStatus("file.bin");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsRegularFile);
  EXPECT_EQ(file->Size, 5000);
  EXPECT_EQ(file->ModifiedSeconds, 1700000000);
  // A missing child gives nullopt from ChildStatus and an invalid listing from OpenChild, never an
  // error.
  EXPECT_FALSE(deeper.ChildStatus("missing"));
  EXPECT_FALSE(sub.OpenChild("missing").Valid());

  // The same folder by two spellings has one identity; another folder has another.
  const TDirListing again = TDirListing::Open(dir / "sub/./deeper/");
  ASSERT_TRUE(deeper.Identity() && again.Identity() && sub.Identity());
  EXPECT_EQ(*deeper.Identity(), *again.Identity());
  EXPECT_NE(*deeper.Identity(), *sub.Identity());
}

TEST(DirListing, EmptyFolderListsNothingAndMissingOrFileCannotBeOpened) {
  test::TTempDir dir;
  dir.MakeDir("empty");
  dir.WriteFile("file.txt", "x");
  TDirListing empty = TDirListing::Open(dir / "empty");
  EXPECT_TRUE(empty.Valid());
  EXPECT_TRUE(ListAll(empty).empty());
  // The empty string is one of the paths that must fail to open.
  for (const std::string& path : {dir / "missing", dir / "file.txt", std::string()})
    EXPECT_FALSE(TDirListing::Open(path).Valid()) << path;
}

TEST(FileStatus, KindSizeAndTimeTable) {
  test::TTempDir dir;
  dir.WriteFile("five.txt", "12345");
  dir.WriteFile("old.txt", "");
  dir.MakeDir("folder");
  dir.SetModified("five.txt", 1234567890);
  dir.SetModified("old.txt", -86400);  // before 1970: still whole seconds
  const struct {
    std::string Path;
    bool Exists, IsFolder, IsFile;
    int64_t Size, Seconds;
  } cases[] = {
      {dir / "five.txt", true, false, true, 5, 1234567890},
      {dir.Path() + "\\five.txt", true, false, true, 5, 1234567890},
      {dir / "old.txt", true, false, true, 0, -86400},
      {dir / "folder", true, true, false, 0, -1},
      {dir / "folder/", true, true, false, 0, -1},
      {dir / "missing", false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const std::optional<TFileStatus> status = StatusOf(c.Path);
    ASSERT_EQ(status.has_value(), c.Exists);
    if (!status) continue;
    EXPECT_EQ(status->IsFolder, c.IsFolder);
    EXPECT_EQ(status->IsRegularFile, c.IsFile);
    // Size is checked only for files, because the Windows status sets 0 for every folder.
    if (c.IsFile) {
      EXPECT_EQ(status->Size, c.Size);
    }
    if (c.Seconds != -1) {
      EXPECT_EQ(status->ModifiedSeconds, c.Seconds);
      // The times were set in whole seconds, so no nanoseconds may appear.
      EXPECT_EQ(status->ModifiedNanoseconds, 0);
    }
  }
}

// A pulled file takes the peer's time to the millisecond: 100 ns steps, before 1970 too.
TEST(FileIo, SetsTheLastWriteTimeToTheMillisecond) {
  test::TTempDir dir;
  dir.WriteFile("f.txt", "x");
  struct Case {
    int64_t UnixMs;
    int64_t Seconds;
    int32_t Nanoseconds;
  };
  const Case cases[] = {
      {1700000000000, 1700000000, 0},
      {1700000000123, 1700000000, 123000000},
      {-1500, -2, 500000000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetLastWriteTimeMs(dir / "f.txt", c.UnixMs)) << c.UnixMs;
    const std::optional<TFileStatus> status = StatusOf(dir / "f.txt");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->ModifiedSeconds, c.Seconds) << c.UnixMs;
    EXPECT_EQ(status->ModifiedNanoseconds, c.Nanoseconds) << c.UnixMs;
  }
  // Opening with OPEN_EXISTING fails on a missing file, so the call returns false.
  EXPECT_FALSE(SetLastWriteTimeMs(dir / "missing.txt", 1));
}

// A file written and closed stamped keeps the stamp, not the time of its last write or close;
// ReadAt reads where it is told without moving the position.
TEST(FileIo, ClosedStampedKeepsTheStampAndReadAtReadsInPlace) {
  test::TTempDir dir;
  const std::string path = dir / "written.bin";
  TUniqueFd fd = CreateFileForWriting(path);
  WriteAll(fd.Get(), "0123456789", 10, path);
  CloseStamped(fd, path, 1700000000123);
  EXPECT_FALSE(fd.Valid());
  // Read back through StatusOf, so this checks the whole trip from milliseconds to a FILETIME and
  // back to seconds and nanoseconds.
  const std::optional<TFileStatus> status = StatusOf(path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ModifiedSeconds, 1700000000);
  EXPECT_EQ(status->ModifiedNanoseconds, 123000000);

  const TReadableFile file = OpenFileForReading(path);
  ASSERT_EQ(file.Result, TOpenResult::Opened);
  char bytes[8] = {};
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 4, 3), 4);
  EXPECT_EQ(std::string(bytes, 4), "3456");
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 8, 6), 4);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  // At the end ReadFile either fails with ERROR_HANDLE_EOF or reads nothing, and both give 0.
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 8, 10), 0);
}

TEST(SequentialFile, ReadsTheWholeFileInPieces) {
  test::TTempDir dir;
  std::string content(200000, '\0');
  // Byte i is i*7 cut to a char, so the pattern repeats every 256 bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  dir.WriteFile("data.bin", content);
  TSequentialFile file(dir / "data.bin");
  ASSERT_TRUE(file.Valid());
  std::string read;
  char buffer[65536];
  // 200000 bytes are three full 65536-byte pieces and a short last one of 3392.
  for (int64_t count; (count = file.Read(buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<size_t>(count));
  EXPECT_EQ(read, content);
  // Past the end, Read keeps returning 0.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
}

// TSequentialFile opens only if the holder shares reading, and it must itself share writing: a new
// open has to allow every access already granted, which is why the first case opens.
TEST(SequentialFile, OpensWhileOthersWriteButNotWhenReadSharingIsRefused) {
  test::TTempDir dir;
  dir.WriteFile("file.txt", "content");
  const std::string path = dir / "file.txt";
  const struct {
    const char* Title;
    DWORD Access, Share;
    bool Opens;
  } cases[] = {
      {"held for writing, read shared", GENERIC_WRITE, FILE_SHARE_READ, true},
      {"held for reading, all shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"held without sharing", GENERIC_READ, 0, false},
      {"held for writing, write shared only", GENERIC_WRITE, FILE_SHARE_WRITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // The holder stays open until the end of each round, so the open competes with it.
    const TUniqueHandle other = OpenShared(path, c.Access, c.Share);
    ASSERT_TRUE(other.Valid());
    EXPECT_EQ(TSequentialFile(path).Valid(), c.Opens);
  }
  // A folder cannot be opened for sequential reading.
  EXPECT_FALSE(TSequentialFile(dir.Path()).Valid());  // a folder
  EXPECT_FALSE(TSequentialFile(dir / "missing").Valid());
}

// Two lowercase hex digits per byte, high half first.
std::string Hex(const TSha256::TDigest& ADigest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : ADigest) text += {kDigits[byte >> 4], kDigits[byte & 15]};
  return text;
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string Data;
    const char* Digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    TSha256 whole;
    whole.Update(c.Data.data(), c.Data.size());
    EXPECT_EQ(Hex(whole.Final()), c.Digest);
    TSha256 pieces;
    // Pieces of 4099 bytes do not fill whole 64-byte blocks, so Update must carry partial blocks
    // across calls; for the empty string the loop never runs and Final alone must give the digest.
    for (size_t at = 0; at < c.Data.size(); at += 4099)
      pieces.Update(c.Data.data() + at, std::min<size_t>(4099, c.Data.size() - at));
    EXPECT_EQ(Hex(pieces.Final()), c.Digest);
  }
}

}  // namespace
}  // namespace dovrin::platform
