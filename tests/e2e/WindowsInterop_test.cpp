// The Linux and the Windows build on one test network: the Windows program runs under Wine on
// its own host, and both trees end identical, changes and deletions crossing both ways. This
// shows that both builds speak the same wire format and keep the same times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "support/Process.hpp"
#include "support/TempDir.hpp"
#include "support/TestNet.hpp"
#include "support/TreeSnapshot.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

constexpr auto kConverge = 90s;  // Wine starts slowly; generous, never a speed check
constexpr int kLinuxHost = 0;
constexpr int kWindowsHost = 1;

using test::Describe;
using test::Snapshot;
using test::TTree;

// The Windows program that scripts/test built, when Wine can run it here.
std::string WindowsBinary() {
  const char* binary = std::getenv("DOVRIN_WINDOWS_BINARY");
  if (binary == nullptr || ::access(binary, R_OK) != 0) return {};
  return test::RunCommand({"sh", "-c", "command -v wine && command -v wineserver"}).ExitCode == 0
             ? binary
             : "";
}

class WindowsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    DOVRIN_REQUIRE_TEST_NET();
    FWindowsBinary = WindowsBinary();
    if (FWindowsBinary.empty())
      GTEST_SKIP() << "needs wine and DOVRIN_WINDOWS_BINARY (the Windows build of scripts/test)";
    FNet = std::make_unique<test::TTestNet>(2);
  }

  void TearDown() override {
    if (FWindows) {
      FWindows->SendSignal(SIGINT);
      FWindows->WaitExit();
    }
    if (FLinux) {
      FLinux->SendSignal(SIGINT);
      FLinux->WaitExit();
    }
    // Whatever still runs of Wine in that host ends with its server, also after a failure.
    if (FNet) FNet->Run(kWindowsHost, {"env", "WINEPREFIX=" + Prefix(), "wineserver", "-k"});
  }

  std::string Prefix() const { return FWine.Path() + "/prefix"; }

  void StartBoth() {
    FLinux = std::make_unique<test::TProcess>(FNet->CommandIn(
        kLinuxHost, {DOVRIN_BINARY, "--folder", FLinuxTree.Path(), "--name", "tux"}));
    ASSERT_TRUE(FLinux->WaitForOutput("Ready")) << FLinux->Output();
    // Wine sees the Linux root as drive Z:; the Windows program takes "/" switches.
    FWindows = std::make_unique<test::TProcess>(FNet->CommandIn(
        kWindowsHost, {"env", "WINEPREFIX=" + Prefix(), DOVRIN_WITH_WINE, "wine", FWindowsBinary,
                       "/folder", "Z:" + FWindowsTree.Path(), "/name", "winbox"}));
    ASSERT_TRUE(FWindows->WaitForOutput("Ready", 120s)) << FWindows->Output();
  }

  // Both trees equal AExpected (content and modification second).
  void ExpectBothBecome(const TTree& AExpected) {
    const bool converged = test::WaitUntil(
        [&] {
          return Snapshot(FLinuxTree.Path()) == AExpected &&
                 Snapshot(FWindowsTree.Path()) == AExpected;
        },
        kConverge);
    EXPECT_TRUE(converged) << "expected:\n"
                           << Describe(AExpected) << "Linux:\n"
                           << Describe(Snapshot(FLinuxTree.Path())) << "Windows:\n"
                           << Describe(Snapshot(FWindowsTree.Path())) << "Linux output:\n"
                           << FLinux->Output() << "Windows output:\n"
                           << FWindows->Output();
  }

  std::string FWindowsBinary;
  std::unique_ptr<test::TTestNet> FNet;
  test::TTempDir FLinuxTree;
  test::TTempDir FWindowsTree;
  test::TTempDir FWine;
  std::unique_ptr<test::TProcess> FLinux;
  std::unique_ptr<test::TProcess> FWindows;
};

// Bytes that differ from slice to slice, so that a piece sent twice or left out shows.
std::string Patterned(size_t ASize, uint32_t ASeed) {
  std::string bytes(ASize, '\0');
  uint32_t state = ASeed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(WindowsInterop, TreesBecomeIdenticalAndChangesAndDeletionsCrossBothWays) {
  // Large enough in both directions for many full socket buffers, with progress lines.
  const std::string fromWindows = Patterned(24 << 20, 1);
  const std::string fromLinux = Patterned(24 << 20, 2);
  FLinuxTree.WriteFile("big from linux.bin", fromLinux);
  FLinuxTree.SetModified("big from linux.bin", 1550000000);
  FLinuxTree.WriteFile("docs/from-linux.txt", "written on Linux");
  FLinuxTree.SetModified("docs/from-linux.txt", 1600000000);
  FLinuxTree.WriteFile("Grüße/€.txt", "euro");
  FLinuxTree.SetModified("Grüße/€.txt", 1650000000);
  FWindowsTree.WriteFile("Ünïcödé 日本/from-windows.bin", fromWindows);
  FWindowsTree.SetModified("Ünïcödé 日本/from-windows.bin", 1500000000);
  FWindowsTree.WriteFile("both.txt", "older on Windows");
  FWindowsTree.SetModified("both.txt", 1400000000);
  FLinuxTree.WriteFile("both.txt", "newer on Linux");
  FLinuxTree.SetModified("both.txt", 1700000000);
  ASSERT_NO_FATAL_FAILURE(StartBoth());

  TTree expected = {
      {"docs/from-linux.txt", {"written on Linux", 1600000000}},
      {"Ünïcödé 日本/from-windows.bin", {fromWindows, 1500000000}},
      {"big from linux.bin", {fromLinux, 1550000000}},
      {"both.txt", {"newer on Linux", 1700000000}},
      {"Grüße/€.txt", {"euro", 1650000000}},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectBothBecome(expected));

  // A change on each side reaches the other.
  FLinuxTree.WriteFile("docs/from-linux.txt", "changed on Linux");
  FWindowsTree.WriteFile("new on windows.txt", "made on Windows");
  const auto settled = [](const std::string& APath) {
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtim.tv_sec) : 0;
  };
  expected["docs/from-linux.txt"] = {"changed on Linux",
                                     settled(FLinuxTree / "docs/from-linux.txt")};
  expected["new on windows.txt"] = {"made on Windows",
                                    settled(FWindowsTree / "new on windows.txt")};
  ASSERT_NO_FATAL_FAILURE(ExpectBothBecome(expected));

  // A deletion on each side reaches the other.
  stdfs::remove(FWindowsTree / "docs/from-linux.txt");
  stdfs::remove(FLinuxTree / "Ünïcödé 日本/from-windows.bin");
  expected.erase("docs/from-linux.txt");
  expected.erase("Ünïcödé 日本/from-windows.bin");
  ExpectBothBecome(expected);
}

}  // namespace
}  // namespace dovrin
