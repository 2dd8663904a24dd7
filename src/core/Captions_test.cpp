// The "%" formatter and the console writer's exact bytes, alone and from several threads.
#include "core/Captions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.hpp"
#include "support/Pipe.hpp"

namespace dovrin {
namespace {

TEST(FillPlaceholders, Table) {
  const struct {
    std::string Format;
    std::vector<TPlaceholderArg> Args;
    std::string Expected;
  } cases[] = {
      {std::string(CapPeerFound), {"calm-wren", "192.168.1.20"}, "● calm-wren (192.168.1.20)"},
      {std::string(CapProgress), {"v.mp4", "##..", 45, '%'}, "  ↓ v.mp4 [##..] 45%"},
      {std::string(CapProgress),
       {"v.mp4", "##..", 45},
       "  ↓ v.mp4 [##..] 45"},  // the last "%" dropped
      {"a%b%c", {"x"}, "axbc"},
      {"%%", {1, 2}, "12"},
      {"50% of %", {}, "50% of %"},  // no arguments: unchanged
      {"%", {"a", "b", "c"}, "a"},   // left-over arguments ignored
      {"", {"a"}, ""},
      {"no placeholder", {"a"}, "no placeholder"},
      {std::string(CapClockDrift),
       {"calm-wren", 7, 5},
       "⚠ calm-wren - clock drift 7s exceeds 5s limit"},
      {std::string(CapPorts), {uint16_t{7731}, uint16_t{7732}}, "⌁ UDP :7731, TCP :7732"},
      {"[%] " + std::string(CapUpToDate), {"09:00:01"}, "[09:00:01] ✓ Up to date"},
      {"%|%|%",
       {int32_t{-2147483647 - 1}, int64_t{1234567890123}, uint64_t{18446744073709551615u}},
       "-2147483648|1234567890123|18446744073709551615"},
      {"%", {std::u16string_view(u"\u00e9t\u00e9 \U0001F600")}, "été 😀"},
      {"%",
       {std::u16string_view(u"a\xD800"
                            "b")},
       "a\xEF\xBF\xBD"
       "b"},  // lone surrogate
      {"%%%", {char32_t{U'→'}, char32_t{U'\U0001F600'}, 'x'}, "→😀x"},
      {"%",
       {std::string("st\xC3\xBC"
                    "ck")},
       "stück"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillPlaceholders(c.Format, c.Args), c.Expected) << c.Format;
  }
}

TEST(FillPlaceholders, ThirtyOneArgumentsAtMost) {
  std::vector<TPlaceholderArg> args(31, TPlaceholderArg("x"));
  EXPECT_EQ(FillPlaceholders(std::string(31, '%'), args), std::string(31, 'x'));
  args.emplace_back("x");
  EXPECT_THROW(FillPlaceholders(std::string(32, '%'), args), std::logic_error);
}

// One call of TConsoleWriter::Write.
struct TWrite {
  std::string Text;
  int Colour = ccLightGrey;
  bool NoLineFeed = false;
  bool NoColour = false;
};

std::string BytesWritten(bool AColours, const std::vector<TWrite>& AWrites) {
  test::TPipe pipe;
  {
    TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), AColours));
    for (const TWrite& w : AWrites) writer.Write(w.Text, w.Colour, w.NoLineFeed, w.NoColour);
  }
  pipe.CloseWrite();
  return pipe.ReadToEnd();
}

// Whether colours travel in the byte stream as escapes (POSIX terminals) or beside it, as
// console attributes that a pipe never sees (Windows).
bool ColoursAreEscapes() {
  test::TPipe pipe;
  platform::TConsoleOutput(pipe.WriteFd(), true).SetColour(ccLightGreen);
  pipe.CloseWrite();
  return !pipe.ReadToEnd().empty();
}

TEST(ConsoleWriter, ExactBytes) {
  const bool escapes = ColoursAreEscapes();
  const std::string green = escapes ? "\x1b[92m" : "";
  const std::string cyan = escapes ? "\x1b[96m" : "";
  const std::string reset = escapes ? "\x1b[0m" : "";
  const struct {
    const char* Title;
    bool Colours;
    std::vector<TWrite> Writes;
    std::string Expected;
  } cases[] = {
      {"plain line", false, {{"hi", ccLightGreen}}, "hi\r\n"},
      {"empty line", false, {{""}}, "\r\n"},
      {"no line feed", false, {{"a", ccLightGrey, true}, {"b"}}, "ab\r\n"},
      {"no colour, colours off", false, {{"a", ccLightRed, false, true}}, "a\r\n"},
      {"UTF-8 unchanged", false, {{"✓ été"}}, "✓ été\r\n"},
      {"coloured line", true, {{"hi", ccLightGreen}}, green + "hi\r\n" + reset},
      {"empty coloured line", true, {{"", ccLightGreen}}, green + "\r\n" + reset},
      {"grey needs no escape", true, {{"hi"}}, "hi\r\n"},
      {"no colour gives no escapes", true, {{"a", ccLightRed, false, true}}, "a\r\n"},
      {"progress then line",
       true,
       {{"\r50%", ccLightGrey, true, true}, {"done", ccLightCyan}},
       "\r50%" + cyan + "done\r\n" + reset},
      {"each line restores grey",
       true,
       {{"a", ccLightGreen}, {"b", ccLightGreen}, {"c"}},
       green + "a\r\n" + reset + green + "b\r\n" + reset + "c\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesWritten(c.Colours, c.Writes), c.Expected) << c.Title;
}

TEST(ConsoleWriter, AnOpenProgressLineIsEndedBeforeTheNextLine) {
  test::TPipe pipe;
  {
    TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), false));
    writer.WriteProgress("  ↓ big [#...] 5%");
    writer.WriteProgress("  ↓ big [##..] 50%");
    writer.Write("  ↓ small (1 B)");  // another download finishing meanwhile
    writer.WriteProgress("  ↓ big [####] 100%");
    writer.EndProgress();
    writer.EndProgress();  // nothing open any more
    writer.Write("after");
  }
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(),
            "\r  ↓ big [#...] 5%\r  ↓ big [##..] 50%\r\n  ↓ small (1 B)\r\n"
            "\r  ↓ big [####] 100%\r\nafter\r\n");
}

// Where the output shows no rewrites (a file, a pipe, the journal) progress is left out and the
// lines around it stay whole.
TEST(ConsoleWriter, ProgressIsLeftOutWhereTheOutputShowsNoRewrites) {
  test::TPipe pipe;
  {
    TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), false, false));
    writer.Write("before");
    writer.WriteProgress("  ↓ big [#...] 5%");
    writer.Write("  ↓ small (1 B)");
    writer.WriteProgress("  ↓ big [####] 100%");
    writer.EndProgress();
    writer.Write("after");
  }
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(), "before\r\n  ↓ small (1 B)\r\nafter\r\n");
}

TEST(ConsoleWriter, InvalidDescriptorWritesNothingAndDoesNotFail) {
  test::TPipe pipe;
  const int stale = pipe.WriteFd();
  pipe.CloseWrite();
  for (const int fd : {-1, stale}) {
    TConsoleWriter writer(platform::TConsoleOutput(fd, true));
    EXPECT_NO_THROW(writer.Write("lost", ccLightRed));
    EXPECT_NO_THROW(writer.Play(platform::TSound::Found));
  }
  EXPECT_EQ(pipe.ReadToEnd(), "");
}

// Each thread writes numbered lines in its own colour; the output must be whole lines only,
// each in its writer's colour, and every thread's lines complete and in order.
TEST(ConsoleWriter, LinesFromSeveralThreadsNeverMix) {
  constexpr int kLines = 300;
  const int colours[] = {ccLightGreen, ccLightCyan, ccLightRed, ccYellow};
  std::string escapes[] = {"\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[93m"};
  std::string reset = "\x1b[0m";
  if (!ColoursAreEscapes()) {
    for (std::string& escape : escapes) escape.clear();
    reset.clear();
  }
  test::TPipe pipe;
  auto reader = std::async(std::launch::async, [&pipe] { return pipe.ReadToEnd(); });
  {
    TConsoleWriter writer(platform::TConsoleOutput(pipe.WriteFd(), true));
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&writer, &colours, t] {
        for (int i = 0; i < kLines; ++i)
          writer.Write("thread " + std::to_string(t) + " line " + std::to_string(i), colours[t]);
      });
  }
  pipe.CloseWrite();
  const std::string output = reader.get();

  int next[4] = {0, 0, 0, 0};
  const auto lineOf = [&](int AThread) {
    return escapes[AThread] + "thread " + std::to_string(AThread) + " line " +
           std::to_string(next[AThread]) + "\r\n" + reset;
  };
  size_t at = 0;
  while (at < output.size()) {
    int t = 0;
    while (t < 4 && output.compare(at, lineOf(t).size(), lineOf(t)) != 0) ++t;
    ASSERT_LT(t, 4) << "no whole next line of any thread at byte " << at << ": "
                    << output.substr(at, 40);
    at += lineOf(t).size();
    ++next[t];
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST(ProgressText, DrawsTheBarPercentageAndPadding) {
  struct Case {
    const char* Path;
    int64_t Done, Total;
    const char* Expected;  // before padding
  };
  const Case cases[] = {
      {"v.mp4", 1, 3, "  ↓ v.mp4 [######..............] 33%"},
      {"v.mp4", 3, 3, "  ↓ v.mp4 [####################] 100%"},
      {"v.mp4", 0, 10, "  ↓ v.mp4 [....................] 0%"},
      {"v.mp4", 9, 20, "  ↓ v.mp4 [#########...........] 45%"},
  };
  for (const Case& c : cases) {
    const RawUtf8 text = ProgressText(c.Path, c.Done, c.Total);
    ASSERT_EQ(text.size(), kProgressLineBytes) << c.Expected;
    EXPECT_EQ(text.substr(0, std::string_view(c.Expected).size()), c.Expected);
    EXPECT_EQ(text.find_first_not_of(' ', std::string_view(c.Expected).size()), std::string::npos);
  }
}

TEST(ProgressText, LongPathsGetNoPaddingAndNoTotalGivesNothing) {
  const std::string path(100, 'p');
  const RawUtf8 text = ProgressText(path, 1, 2);
  EXPECT_EQ(text.back(), '%');
  EXPECT_GT(text.size(), kProgressLineBytes);
  EXPECT_TRUE(ProgressText("a", 0, 0).empty());
  EXPECT_TRUE(ProgressText("a", 5, -1).empty());
}

}  // namespace
}  // namespace dovrin
