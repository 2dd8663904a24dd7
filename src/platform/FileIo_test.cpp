// File operations used by transfers, on real temporary folders, including paths past PATH_MAX.
#include "platform/FileIo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempDir.hpp"

namespace dovrin::platform {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Reads from the descriptor's current position until read returns 0 at the end or a negative
// error; an error just ends the content, so a failed read shows up as a content mismatch.
std::string ReadAll(int AFd) {
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(AFd, buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<size_t>(n));
  return content;
}

// Writes through CreateFileForWriting and WriteAll rather than TTempDir, so the functions under
// test create and fill the file; fd lives only for this call.
void WriteFile(const std::string& APath, std::string_view AContent) {
  TUniqueFd fd = CreateFileForWriting(APath);
  WriteAll(fd.Get(), AContent.data(), AContent.size(), APath);
}

TEST(FileIo, OpenForReadingTellsFilesFromEverythingElse) {
  TTempDir dir;
  dir.WriteFile("file.txt", "hello");
  dir.WriteFile("empty.txt", "");
  dir.MakeDir("folder");
  fs::create_symlink(dir / "file.txt", dir / "link.txt");
  fs::create_symlink(dir / "gone.txt", dir / "dangling.txt");
  // Asserted because if mkfifo failed, the "fifo" path would be missing and still pass as
  // NotRegularFile, without testing a pipe at all.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* Path;
    TOpenResult Result;
    int64_t Size;
  };
  const Case cases[] = {
      {"file.txt", TOpenResult::Opened, 5},
      {"empty.txt", TOpenResult::Opened, 0},
      {"link.txt", TOpenResult::Opened, 5},
      {"missing.txt", TOpenResult::NotRegularFile, 0},
      {"folder", TOpenResult::NotRegularFile, 0},
      {"dangling.txt", TOpenResult::NotRegularFile, 0},
      {"fifo", TOpenResult::NotRegularFile, 0},  // and the call does not block on it
      {"file.txt/below", TOpenResult::NotRegularFile, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Path);
    TReadableFile file = OpenFileForReading(dir / test.Path);
    EXPECT_EQ(file.Result, test.Result);
    // A valid descriptor comes back exactly when the result is Opened; every other case also
    // reports size 0.
    EXPECT_EQ(file.Fd.Valid(), test.Result == TOpenResult::Opened);
    EXPECT_EQ(file.Size, test.Size);
    // IsRegularFile must agree with OpenFileForReading on every path, links and broken links
    // included.
    EXPECT_EQ(IsRegularFile(dir / test.Path), test.Result == TOpenResult::Opened);
  }
  // The temporary TReadableFile lives until the end of this full expression, so its descriptor
  // stays open while ReadAll reads; through the link the target's bytes come back.
  EXPECT_EQ(ReadAll(OpenFileForReading(dir / "link.txt").Fd.Get()), "hello");
}

TEST(FileIo, CreatingTruncatesAndFailuresRaiseWithThePath) {
  TTempDir dir;
  WriteFile(dir / "a.txt", "long old content");
  // Without truncation the shorter write would leave "newg old content": "new" replaces only the
  // first three bytes of the 16.
  WriteFile(dir / "a.txt", "new");
  EXPECT_EQ(dir.ReadFile("a.txt"), "new");

  CreateDirectories(dir / "x/y/z");
  // A second call on a path that already exists must not raise.
  CreateDirectories(dir / "x/y/z");  // already there
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));

  // The parent is missing in one case and is a regular file in the other; both must raise
  // filesystem_error with path1 equal to the full path that was passed.
  for (const char* path : {"missing/a.txt", "a.txt/b.txt"}) {
    SCOPED_TRACE(path);
    try {
      CreateFileForWriting(dir / path);
      ADD_FAILURE() << "no error raised";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), dir / path);
    }
  }
  EXPECT_THROW(CreateDirectories(dir / "a.txt/sub"), fs::filesystem_error);
  // A read-only descriptor makes the write itself fail, so WriteAll's raising path runs rather
  // than the create step.
  TUniqueFd readOnly(::open((dir / "a.txt").c_str(), O_RDONLY));
  EXPECT_THROW(WriteAll(readOnly.Get(), "x", 1, dir / "a.txt"), fs::filesystem_error);
}

TEST(FileIo, ReplaceSetTimeAndDelete) {
  TTempDir dir;
  dir.WriteFile("new.tmp", "new");
  dir.WriteFile("target.txt", "old");
  dir.MakeDir("folder");
  EXPECT_TRUE(ReplaceFile(dir / "new.tmp", dir / "target.txt"));
  EXPECT_EQ(dir.ReadFile("target.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));
  // The first replace moved new.tmp away, so a second one has no source and returns false instead
  // of raising.
  EXPECT_FALSE(ReplaceFile(dir / "new.tmp", dir / "target.txt"));  // source gone
  dir.WriteFile("other.tmp", "x");
  // A file cannot replace a folder: false, and the source stays where it was.
  EXPECT_FALSE(ReplaceFile(dir / "other.tmp", dir / "folder"));
  EXPECT_TRUE(fs::exists(dir / "other.tmp"));

  dir.SetModified("target.txt", 1000);  // access time 1000 as well
  struct Case {
    int64_t UnixMs;
    time_t Seconds;
    long Nanoseconds;
  };
  // Negative times floor to whole seconds: -1500 ms is -2 s plus 500000000 ns, since -2 + 0.5 =
  // -1.5.
  const Case cases[] = {
      {1700000000000, 1700000000, 0},
      {1700000000123, 1700000000, 123000000},
      {1700000000999, 1700000000, 999000000},
      {-1500, -2, 500000000},  // before 1970: floor seconds, positive fraction
      {-2000, -2, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetLastWriteTimeMs(dir / "target.txt", c.UnixMs)) << c.UnixMs;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "target.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, c.Seconds) << c.UnixMs;
    EXPECT_EQ(info.st_mtim.tv_nsec, c.Nanoseconds) << c.UnixMs;
    // Only the modification time moves; the access time set earlier stays 1000 for every case.
    EXPECT_EQ(info.st_atim.tv_sec, 1000) << c.UnixMs;
  }
  EXPECT_FALSE(SetLastWriteTimeMs(dir / "missing.txt", 1));

  EXPECT_TRUE(DeleteFile(dir / "target.txt"));
  EXPECT_FALSE(fs::exists(dir / "target.txt"));
  // Deleting again finds nothing and returns false rather than raising.
  EXPECT_FALSE(DeleteFile(dir / "target.txt"));
}

// A file written and closed stamped keeps the stamp (to the millisecond), not the time of its
// last write; without a stamp it keeps its own. ReadAt reads in place, 0 past the end.
TEST(FileIo, CloseStampedAndReadAt) {
  TTempDir dir;
  struct Case {
    std::optional<int64_t> StampMs;
    time_t Seconds;  // -1: the time of writing, whatever it was
    long Nanoseconds;
  };
  // The empty stamp leaves the time of writing, checked only as later than 1700000000; each round
  // truncates the same path again.
  const Case cases[] = {{1700000000123, 1700000000, 123000000}, {-1500, -2, 500000000}, {{}, -1, 0}};
  for (const Case& c : cases) {
    const std::string path = dir / "written.bin";
    TUniqueFd fd = CreateFileForWriting(path);
    WriteAll(fd.Get(), "0123456789", 10, path);
    CloseStamped(fd, path, c.StampMs);
    // CloseStamped leaves the caller's descriptor closed.
    EXPECT_FALSE(fd.Valid());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    if (c.Seconds == -1) {
      EXPECT_GT(info.st_mtim.tv_sec, 1700000000);
      continue;
    }
    EXPECT_EQ(info.st_mtim.tv_sec, c.Seconds);
    EXPECT_EQ(info.st_mtim.tv_nsec, c.Nanoseconds);
  }
  const TReadableFile file = OpenFileForReading(dir / "written.bin");
  ASSERT_EQ(file.Result, TOpenResult::Opened);
  char bytes[8] = {};
  // Offsets count from the start of "0123456789": 4 bytes at 3 give "3456", 8 asked at 6 give only
  // the 4 left, and at 10 nothing.
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 4, 3), 4);
  EXPECT_EQ(std::string(bytes, 4), "3456");
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 8, 6), 4);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_EQ(ReadAt(file.Fd.Get(), bytes, 8, 10), 0);
  // ReadAt takes an explicit offset, so after three reads the descriptor's own offset is still 0.
  EXPECT_EQ(::lseek(file.Fd.Get(), 0, SEEK_CUR), 0) << "the position stays";
}

// Each step appends "/" plus 250 'd', keeping every name short enough for a folder entry while the
// whole path grows past 5000 bytes, beyond PATH_MAX.
TEST(FileIo, PathsLongerThanTheSystemLimitWork) {
  TTempDir dir;
  std::string folder = dir.Path();
  while (folder.size() < 5000) folder += "/" + std::string(250, 'd');
  const std::string file = folder + "/file.txt";
  CreateDirectories(folder);
  WriteFile(file, "deep");
  EXPECT_TRUE(IsRegularFile(file));
  TReadableFile opened = OpenFileForReading(file);
  ASSERT_EQ(opened.Result, TOpenResult::Opened);
  EXPECT_EQ(ReadAll(opened.Fd.Get()), "deep");
  EXPECT_EQ(OpenFileForReading(folder).Result, TOpenResult::NotRegularFile);
  // A missing folder far below the limit reports NotRegularFile, as a short path would.
  EXPECT_EQ(OpenFileForReading(folder + "/missing/x").Result, TOpenResult::NotRegularFile);

  WriteFile(file + ".tmp", "newer");
  EXPECT_TRUE(ReplaceFile(file + ".tmp", file));
  EXPECT_EQ(ReadAll(OpenFileForReading(file).Fd.Get()), "newer");
  EXPECT_TRUE(SetLastWriteTimeMs(file, 1600000000000));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(IsRegularFile(file));
}

}  // namespace
}  // namespace dovrin::platform
