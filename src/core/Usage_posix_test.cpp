// The manual page against the option table: the same options, in the same order, in the same
// words as "dovrin --help". Manual pages are a POSIX matter; the Windows build has none.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Usage.hpp"

namespace dovrin {
namespace {

std::string ReadManPage() {
  std::ifstream file(DOVRIN_MAN_PAGE);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A roff text as it reads: font changes dropped, "\-" a dash, "\(aq" an apostrophe.
std::string Plain(std::string AText) {
  const struct {
    std::string_view From, To;
  } escapes[] = {{"\\fB", ""}, {"\\fI", ""},   {"\\fR", ""}, {"\\fP", ""},
                 {"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}};
  for (const auto& e : escapes)
    for (size_t at = AText.find(e.From); at != std::string::npos; at = AText.find(e.From, at))
      AText.replace(at, e.From.size(), e.To);
  return AText;
}

// The words of a macro line: ".B a b" gives "a b"; the alternating fonts (".BI", ".BR", ...)
// join their arguments without a blank, as roff prints them.
std::string MacroText(const std::string& ALine) {
  const size_t space = ALine.find(' ');
  const std::string macro = ALine.substr(0, space);
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (size_t i = space == std::string::npos ? ALine.size() : space + 1; i < ALine.size(); ++i) {
    const char c = ALine[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  std::string text;
  const bool alternating = macro.size() == 3;
  for (const std::string& argument : arguments)
    text += (alternating || text.empty() ? "" : " ") + argument;
  return Plain(text);
}

struct TManOption {
  std::string Tag;   // "--folder PATH"
  std::string Text;  // the paragraph after it, lines joined by blanks
};

// The ".TP" items of the OPTIONS section, up to the first paragraph that is no item.
std::vector<TManOption> ManPageOptions(const std::string& APage) {
  std::vector<TManOption> options;
  std::istringstream lines(APage.substr(APage.find("\n.SH OPTIONS\n") + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && line == ".TP") {
    TManOption option;
    std::getline(lines, line);
    option.Tag = MacroText(line);
    while (lines.peek() != '.' && std::getline(lines, line))
      option.Text += (option.Text.empty() ? "" : " ") + Plain(line);
    options.push_back(option);
  }
  return options;
}

TEST(ManPage, ListsTheOptionsOfTheHelpInItsWords) {
  const std::string page = ReadManPage();
  ASSERT_NE(page.find("\n.SH OPTIONS\n"), std::string::npos)
      << "no manual page at " DOVRIN_MAN_PAGE;
  const std::vector<TManOption> options = ManPageOptions(page);
  ASSERT_EQ(options.size(), kOptions.size());
  for (size_t i = 0; i < options.size(); ++i) {
    const TOptionInfo& expected = kOptions[i];
    SCOPED_TRACE(expected.Name);
    std::string tag =
        expected.ShortName.empty() ? "" : "-" + std::string(expected.ShortName) + ", ";
    tag += "--" + std::string(expected.Name);
    if (!expected.Value.empty()) tag += " " + std::string(expected.Value);
    EXPECT_EQ(options[i].Tag, tag);
    std::string text = std::string(expected.Description) + ".";
    if (!expected.Default.empty()) text += " Default: " + std::string(expected.Default) + ".";
    EXPECT_EQ(options[i].Text, text);
  }
}

TEST(ManPage, CarriesTheVersionThePortsAndTheExitCodes) {
  const std::string page = Plain(ReadManPage());
  for (const std::string& has :
       {std::string("\"dovrin " DOVRIN_VERSION "\""), std::string("UDP 7731"),
        std::string("TCP 7732"), std::string(".SH EXIT STATUS\n.TP\n.B 0\n"),
        std::string(".TP\n.B 1\n"), std::string(".TP\n.B 2\n"), std::string("NO_COLOR")})
    EXPECT_NE(page.find(has), std::string::npos) << has;
}

}  // namespace
}  // namespace dovrin
