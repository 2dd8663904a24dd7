// The Windows console output: pipes get the exact UTF-8 bytes and no colour, bad descriptors
// are refused, and a real console (where the session has one) gets colours.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Console.hpp"
#include "support/Pipe.hpp"
#include "support/ScopedEnv.hpp"

namespace dovrin::platform {
namespace {

TEST(ConsoleOutput, PipeGetsTheExactBytesAndNoColours) {
  test::TPipe pipe;
  test::TScopedEnv noColor("NO_COLOR", std::nullopt);
  const TConsoleOutput output = TConsoleOutput::ForFd(pipe.WriteFd());
  EXPECT_TRUE(output.Valid());
  EXPECT_FALSE(output.ShowsColours());
  EXPECT_FALSE(output.ShowsRewrites());
  const std::string text = "● Ünï 日本 ✓\r\n" + std::string(20000, 'x');  // fits the pipe
  output.SetColour(12);                                                   // nothing to do on a pipe
  EXPECT_TRUE(output.Write(text));
  TConsoleOutput(pipe.WriteFd(), true).Play(TSound::Found);  // a system sound, not bytes
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(), text);
}

TEST(ConsoleOutput, ClosedOrNegativeDescriptorIsNotValid) {
  test::TPipe pipe;
  const int stale = pipe.WriteFd();
  pipe.CloseWrite();
  EXPECT_FALSE(TConsoleOutput(stale, false).Valid());
  EXPECT_FALSE(TConsoleOutput(-1, true).Valid());
  EXPECT_FALSE(TConsoleOutput(-1, true).Write("x"));
}

// The console's screen buffer, opened by name: present only when the process has a console.
struct TScreen {
  TScreen()
      : Handle(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr)) {
    if (Handle != INVALID_HANDLE_VALUE)
      Fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(Handle), 0);
  }
  ~TScreen() {
    if (Fd >= 0) ::_close(Fd);
  }
  WORD Attribute() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(Handle, &info);
    return info.wAttributes;
  }

  HANDLE Handle;
  int Fd = -1;
};

TEST(ConsoleOutput, RealConsoleGetsColoursUnlessNoColor) {
  TScreen screen;
  // The suite runs once without a console (output to a pipe) and once on a terminal, where
  // this case must not skip.
  if (screen.Fd < 0) {
    if (std::getenv("DOVRIN_EXPECT_CONSOLE") != nullptr) FAIL() << "no console on a terminal";
    GTEST_SKIP() << "no console in this session";
  }
  {
    test::TScopedEnv noColor("NO_COLOR", "1");
    EXPECT_FALSE(TConsoleOutput::ForFd(screen.Fd).ShowsColours());
    EXPECT_TRUE(TConsoleOutput::ForFd(screen.Fd).ShowsRewrites());
  }
  test::TScopedEnv noColor("NO_COLOR", "");
  const TConsoleOutput output = TConsoleOutput::ForFd(screen.Fd);
  ASSERT_TRUE(output.ShowsColours());
  output.SetColour(11);
  EXPECT_EQ(screen.Attribute() & 0x0F, 11);
  EXPECT_TRUE(output.Write("✓ Ünï\r\n"));
  output.SetColour(7);
  EXPECT_EQ(screen.Attribute() & 0x0F, 7);
}

}  // namespace
}  // namespace dovrin::platform
