// The console output on POSIX: terminal detection, NO_COLOR, the colour escapes and the bell.
#include "platform/Console.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/UniqueFd.hpp"
#include "support/Pipe.hpp"
#include "support/ScopedEnv.hpp"

namespace dovrin::platform {
namespace {

// A pseudo-terminal: the program side is a real terminal, the other side reads what it shows.
struct TPseudoTerminal {
  TPseudoTerminal() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    Master.Reset(master);
    Slave.Reset(slave);
  }

  // What arrived on the other side until AWanted is among it or a generous deadline passes.
  std::string ReadUntil(char AWanted) const {
    std::string result;
    pollfd ready{Master.Get(), POLLIN, 0};
    while (result.find(AWanted) == std::string::npos && ::poll(&ready, 1, 10000) == 1) {
      char buffer[256];
      const ssize_t got = ::read(Master.Get(), buffer, sizeof buffer);
      if (got <= 0) break;
      result.append(buffer, static_cast<size_t>(got));
    }
    return result;
  }

  TUniqueFd Master;
  TUniqueFd Slave;
};

// Rewrites (progress lines) follow the terminal alone: NO_COLOR is about colours, and a pipe,
// a file or the journal would only collect every rewritten state.
TEST(ConsoleOutput, ColoursOnlyOnATerminalWithoutNoColorRewritesOnATerminal) {
  TPseudoTerminal terminal;
  test::TPipe pipe;
  const struct {
    const char* Title;
    bool Terminal;
    std::optional<std::string> NoColor;
    bool Colours;
    bool Rewrites;
  } cases[] = {
      {"terminal", true, std::nullopt, true, true},
      {"terminal, NO_COLOR empty", true, "", true, true},
      {"terminal, NO_COLOR=1", true, "1", false, true},
      {"pipe", false, std::nullopt, false, false},
      {"pipe, NO_COLOR empty", false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    test::TScopedEnv noColor("NO_COLOR", c.NoColor);
    const int fd = c.Terminal ? terminal.Slave.Get() : pipe.WriteFd();
    const TConsoleOutput output = TConsoleOutput::ForFd(fd);
    EXPECT_EQ(output.ShowsColours(), c.Colours);
    EXPECT_EQ(output.ShowsRewrites(), c.Rewrites);
    EXPECT_TRUE(output.Valid());
  }
}

TEST(ConsoleOutput, StandardErrorIsDescriptorTwo) {
  test::TPipe pipe;
  const TUniqueFd saved(::dup(STDERR_FILENO));
  ASSERT_TRUE(saved.Valid());
  ASSERT_EQ(::dup2(pipe.WriteFd(), STDERR_FILENO), STDERR_FILENO);
  const TConsoleOutput output = TConsoleOutput::ForStderr();
  const bool written = output.Write("to stderr");
  const bool colours = output.ShowsColours();
  ::dup2(saved.Get(), STDERR_FILENO);
  pipe.CloseWrite();
  EXPECT_TRUE(written);
  EXPECT_FALSE(colours);
  EXPECT_EQ(pipe.ReadToEnd(), "to stderr");
}

TEST(ConsoleOutput, ClosedOrNegativeDescriptorIsNotValid) {
  test::TPipe pipe;
  const int stale = pipe.WriteFd();
  pipe.CloseWrite();
  EXPECT_FALSE(TConsoleOutput(stale, false).Valid());
  EXPECT_FALSE(TConsoleOutput(-1, true).Valid());
  EXPECT_FALSE(TConsoleOutput(-1, true).Write("x"));
}

TEST(ConsoleOutput, PaletteColoursAsAnsiEscapes) {
  const struct {
    int Colour;
    const char* Escape;
  } cases[] = {
      {7, "\x1b[0m"},    // light grey is the terminal's default
      {8, "\x1b[90m"},   // dark grey
      {10, "\x1b[92m"},  // light green
      {11, "\x1b[96m"},  // light cyan
      {12, "\x1b[91m"},  // light red
      {14, "\x1b[93m"},  // yellow
      {15, "\x1b[97m"},  // white
      {1, "\x1b[34m"},   // blue: palette and ANSI order the three bits differently
      {4, "\x1b[31m"},   // red
  };
  for (const auto& c : cases) {
    test::TPipe pipe;
    TConsoleOutput(pipe.WriteFd(), true).SetColour(c.Colour);
    TConsoleOutput(pipe.WriteFd(), false).SetColour(c.Colour);  // writes nothing
    pipe.CloseWrite();
    EXPECT_EQ(pipe.ReadToEnd(), c.Escape) << c.Colour;
  }
}

TEST(ConsoleOutput, WriteSendsEveryByte) {
  test::TPipe pipe;
  const std::string text(10000, 'x');
  EXPECT_TRUE(TConsoleOutput(pipe.WriteFd(), false).Write(text));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(), text);
}

TEST(ConsoleOutput, BellOnlyOnATerminal) {
  TPseudoTerminal terminal;
  TConsoleOutput::ForFd(terminal.Slave.Get()).Play(TSound::Found);
  EXPECT_NE(terminal.ReadUntil('\a').find('\a'), std::string::npos);

  test::TPipe pipe;
  TConsoleOutput(pipe.WriteFd(), true).Play(TSound::Lost);
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(), "");
}

}  // namespace
}  // namespace dovrin::platform
