// Downloads onto a full disk: a tiny tmpfs in a mount namespace of the test thread's own.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "net/TransferTestHelpers.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Runs AFunction on a thread that has a mount namespace of its own in which ADir is a tmpfs of
// ABytes; the mount goes with the thread. False when mounting is not allowed here (not root).
bool RunOnTinyDisk(const std::string& ADir, size_t ABytes, const std::function<void()>& AFunction) {
  bool mounted = false;
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Private first, so the mount below never reaches the namespace that the test runs in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const std::string options = "size=" + std::to_string(ABytes);
    if (::mount("tmpfs", ADir.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
    mounted = true;
    AFunction();
  });
  thread.join();
  return mounted;
}

TEST(TransferClientOnAFullDisk, RaisesWithThePathAndReasonAndLeavesNoPartialFile) {
  constexpr size_t kDiskBytes = 1 << 20;
  struct Case {
    const char* What;
    size_t Filler;  // bytes written to the disk before the download
    size_t Size;    // of the file pulled
  };
  const Case cases[] = {
      {"a big file (received by splice)", 0, 2 << 20},
      {"a small file (received through the buffer)", kDiskBytes - 16384, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string content = RandomBytes(c.Size, 5);
    TFakeTransferPeer serving([&](TConnection& AConnection) {
      if (ReadFileRequest(AConnection))
        SendText(AConnection, Le64(static_cast<int64_t>(content.size())) + content);
    });
    TTempDir mountPoint;
    const bool ran = RunOnTinyDisk(mountPoint.Path(), kDiskBytes, [&] {
      const std::string target = mountPoint / "t.bin";
      mountPoint.WriteFile("t.bin", "old");
      if (c.Filler > 0) mountPoint.WriteFile("filler", std::string(c.Filler, 'f'));
      const auto freeBefore = fs::space(mountPoint.Path()).available;
      try {
        Download(serving.Port(), "t.bin", target);
        ADD_FAILURE() << "no error raised";
      } catch (const fs::filesystem_error& AError) {
        EXPECT_EQ(AError.path1(), fs::path(target + ".dovrintmp"));
        EXPECT_EQ(AError.code(), std::errc::no_space_on_device) << AError.what();
        // The text the controller prints holds both.
        EXPECT_NE(std::string(AError.what()).find(target + ".dovrintmp"), std::string::npos);
        EXPECT_NE(std::string(AError.what()).find(std::strerror(ENOSPC)), std::string::npos);
      }
      EXPECT_FALSE(fs::exists(target + ".dovrintmp"));
      EXPECT_EQ(mountPoint.ReadFile("t.bin"), "old");
      EXPECT_EQ(fs::space(mountPoint.Path()).available, freeBefore);  // the space is back
    });
    if (!ran) GTEST_SKIP() << "needs root to mount a tmpfs in a mount namespace of its own";
  }
}

}  // namespace
}  // namespace dovrin
