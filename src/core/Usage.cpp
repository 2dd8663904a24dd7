// The help and version texts, laid out from the option table.
#include "core/Usage.hpp"

#include "core/Config.hpp"

#ifndef DOVRIN_VERSION
#error "DOVRIN_VERSION must come from the build: the project's version"
#endif

namespace dovrin {

namespace {
constexpr size_t kLineBytes = 79;
constexpr size_t kDescriptionColumn = 24;  // where option descriptions start

// AText broken at blanks into lines of at most kLineBytes, the first starting after AFirst, the
// others after AIndent blanks. A word longer than a line stays whole.
std::string Wrapped(std::string_view AText, const std::string& AFirst, size_t AIndent) {
  std::string result = AFirst;
  size_t column = AFirst.size();
  bool lineEmpty = true;
  while (!AText.empty()) {
    const size_t end = std::min(AText.find(' '), AText.size());
    const std::string_view word = AText.substr(0, end);
    AText.remove_prefix(std::min(end + 1, AText.size()));
    if (word.empty()) continue;
    if (!lineEmpty && column + 1 + word.size() > kLineBytes) {
      result += "\n" + std::string(AIndent, ' ');
      column = AIndent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      result += ' ';
      ++column;
    }
    result += word;
    column += word.size();
    lineEmpty = false;
  }
  return result + "\n";
}

std::string Tag(const TOptionInfo& AOption, TSwitchStyle AStyle) {
  std::string tag;
  if (!AOption.ShortName.empty()) tag = "-" + std::string(AOption.ShortName) + ", ";
  tag += "--" + std::string(AOption.Name);
  if (!AOption.Value.empty()) tag += " " + std::string(AOption.Value);
  if (AOption.Name == "help" && AStyle == TSwitchStyle::Windows) tag += ", /?";
  return tag;
}

std::string OptionLines(const TOptionInfo& AOption, TSwitchStyle AStyle) {
  std::string first = "  " + Tag(AOption, AStyle);
  std::string text(AOption.Description);
  if (!AOption.Default.empty()) text += " (default: " + std::string(AOption.Default) + ")";
  if (first.size() + 1 > kDescriptionColumn) {
    // A tag too long for its column gets a line of its own.
    first += "\n";
    return first + Wrapped(text, std::string(kDescriptionColumn, ' '), kDescriptionColumn);
  }
  first.resize(kDescriptionColumn, ' ');
  return Wrapped(text, first, kDescriptionColumn);
}
}  // namespace

const TOptionInfo* FindOption(std::string_view AName) {
  for (const TOptionInfo& option : kOptions)
    if (AName == option.Name || (!option.ShortName.empty() && AName == option.ShortName))
      return &option;
  return nullptr;
}

std::string VersionText() { return "dovrin " DOVRIN_VERSION; }

std::string UsageText(TSwitchStyle AStyle) {
  const bool windows = AStyle == TSwitchStyle::Windows;
  const std::string udp = std::to_string(kDefaultUdpPort);
  const std::string tcp = std::to_string(kDefaultTcpPort);
  std::string text = "Usage: dovrin [OPTION]...\n";
  text += Wrapped(
      "Keeps one folder identical on every computer of the local network (one subnet). Start "
      "it on each computer; the copies find each other, pull what is missing or newer and pass "
      "on every change as it happens.",
      "", 0);
  text += "\nOptions:\n";
  for (const TOptionInfo& option : kOptions) text += OptionLines(option, AStyle);
  text += "\n";
  text += Wrapped(std::string("Options may start with ") + (windows ? "-, -- or /" : "- or --") +
                      ", are case-insensitive and take their value as the next argument or "
                      "after \"=\" (--name=office); the first occurrence counts. A value that "
                      "begins with " +
                      (windows ? "- or /" : "-") + " needs the \"=\" form.",
                  "", 0);
  text += "\n";
  text += Wrapped("Ports: UDP " + udp + " (discovery, broadcasts in and out) and TCP " + tcp +
                      " (incoming transfers) must be open on the local network. There is no "
                      "authentication and no encryption: for a trusted LAN only.",
                  "", 0);
  text += "\n";
  text += Wrapped(
      "Exit codes: 0 after a normal stop, 1 for a missing folder or a port out of range, 2 for "
      "a command-line error.",
      "", 0);
  text += "\n";
  text += windows ? "More: the README (README.md) of dovrin's sources.\n"
                  : "More: man dovrin, and the README (/usr/share/doc/dovrin/README.md).\n";
  return text;
}

}  // namespace dovrin
