// The help and version texts: every option with its default, the ports, the layout.
#include "core/Usage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/Config.hpp"

namespace dovrin {
namespace {

// The text with every run of blanks and line ends made one blank, so wrapped words compare.
std::string Flowed(const std::string& AText) {
  std::string result;
  for (const char c : AText) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (result.empty() || result.back() == ' ')) continue;
    result += blank ? ' ' : c;
  }
  return result;
}

TEST(Usage, NamesEveryOptionWithItsDescriptionAndDefault) {
  for (const TSwitchStyle style : {TSwitchStyle::Posix, TSwitchStyle::Windows}) {
    const std::string text = Flowed(UsageText(style));
    for (const TOptionInfo& option : kOptions) {
      SCOPED_TRACE(option.Name);
      std::string tag = option.ShortName.empty() ? "" : "-" + std::string(option.ShortName) + ", ";
      tag += "--" + std::string(option.Name);
      if (!option.Value.empty()) tag += " " + std::string(option.Value);
      std::string described = tag + " " + std::string(option.Description);
      if (option.Name == "help" && style == TSwitchStyle::Windows)
        described = tag + ", /? " + std::string(option.Description);
      if (!option.Default.empty()) described += " (default: " + std::string(option.Default) + ")";
      EXPECT_NE(text.find(" " + described + " "), std::string::npos) << text;
    }
  }
}

TEST(Usage, SaysThePortsTheExitCodesAndWhereToReadMore) {
  const struct {
    TSwitchStyle Style;
    std::vector<std::string> Has;
    std::vector<std::string> HasNot;
  } cases[] = {
      {TSwitchStyle::Posix,
       {"Usage: dovrin [OPTION]...", "UDP 7731", "TCP 7732", "man dovrin", "README",
        "Exit codes: 0 after a normal stop, 1 for a missing folder or a port out of range, 2 for "
        "a command-line error.",
        "Options may start with - or --,"},
       {"/?", "-- or /"}},
      {TSwitchStyle::Windows,
       {"Usage: dovrin [OPTION]...", "UDP 7731", "TCP 7732", "README", "-h, --help, /?",
        "Options may start with -, -- or /,", "begins with - or / needs"},
       {"man dovrin"}},
  };
  for (const auto& c : cases) {
    const std::string text = Flowed(UsageText(c.Style));
    for (const std::string& has : c.Has) EXPECT_NE(text.find(has), std::string::npos) << has;
    for (const std::string& hasNot : c.HasNot)
      EXPECT_EQ(text.find(hasNot), std::string::npos) << hasNot;
  }
}

TEST(Usage, LinesFitEightyColumnsAndDescriptionsLineUp) {
  for (const TSwitchStyle style : {TSwitchStyle::Posix, TSwitchStyle::Windows}) {
    const std::string text = UsageText(style);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      const std::string line = text.substr(start, end - start);
      EXPECT_LE(line.size(), 79u) << line;
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank: " << line;
      // An option line or its continuation: the description starts in column 25.
      if (line.starts_with("  ") && line.size() > 24 && line[23] == ' ') {
        EXPECT_NE(line[24], ' ') << line;
      }
    }
  }
}

TEST(Usage, DefaultsOfThePortsAreTheProgramsOwn) {
  EXPECT_EQ(FindOption("udp-port")->Default, std::to_string(kDefaultUdpPort));
  EXPECT_EQ(FindOption("tcp-port")->Default, std::to_string(kDefaultTcpPort));
}

TEST(Usage, FindOptionByLongOrShortName) {
  const struct {
    std::string Name;
    std::string Found;  // empty: none
  } cases[] = {
      {"folder", "folder"}, {"h", "help"}, {"help", "help"}, {"peer", "peer"}, {"FOLDER", ""},
      {"fold", ""},         {"", ""},      {"?", ""},        {"v", ""}};
  for (const auto& c : cases) {
    const TOptionInfo* option = FindOption(c.Name);
    EXPECT_EQ(option ? std::string(option->Name) : "", c.Found) << c.Name;
  }
}

// Numbers joined by single dots, at least two of them: "1.0", "2.10.3".
bool IsDottedVersion(std::string_view AText) {
  if (AText.empty() || AText.front() == '.' || AText.back() == '.') return false;
  if (AText.find("..") != std::string_view::npos || AText.find('.') == std::string_view::npos)
    return false;
  return AText.find_first_not_of("0123456789.") == std::string_view::npos;
}

TEST(Usage, VersionIsTheProgramNameAndTheBuiltVersion) {
  EXPECT_EQ(VersionText(), "dovrin " DOVRIN_VERSION);
  EXPECT_TRUE(IsDottedVersion(DOVRIN_VERSION)) << DOVRIN_VERSION;
  for (const std::string_view bad : {"", "1", "1.", ".1", "1..0", "1.0a"})
    EXPECT_FALSE(IsDottedVersion(bad)) << bad;
}

}  // namespace
}  // namespace dovrin
