// Splitting the arguments into switches, values, flags and strays.
#include "core/CommandLine.hpp"

#include <algorithm>

namespace dovrin {

namespace {
// What follows the switch prefix, or none when AArg is not a switch. "-" takes every leading
// dash; "/" (Windows style only) is a single character.
std::optional<std::string_view> SwitchRemainder(std::string_view AArg, TSwitchStyle AStyle) {
  if (!AArg.empty() && AArg.front() == '-') {
    AArg.remove_prefix(std::min(AArg.find_first_not_of('-'), AArg.size()));
    return AArg;
  }
  if (AStyle == TSwitchStyle::Windows && !AArg.empty() && AArg.front() == '/')
    return AArg.substr(1);
  return std::nullopt;
}
}  // namespace

std::string LowerAscii(std::string_view AText) {
  std::string result(AText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

TCommandLine::TCommandLine(const std::vector<std::string>& AArgs, TSwitchStyle AStyle) {
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::optional<std::string_view> remainder = SwitchRemainder(AArgs[i], AStyle);
    if (!remainder) {
      FArguments.push_back({AArgs[i], false, "", std::nullopt});
      continue;
    }
    if (remainder->empty()) continue;
    const size_t equals = remainder->find('=');
    if (equals != std::string_view::npos) {
      FArguments.push_back({AArgs[i], true, LowerAscii(remainder->substr(0, equals)),
                            std::string(remainder->substr(equals + 1))});
    } else if (i + 1 < AArgs.size() && !SwitchRemainder(AArgs[i + 1], AStyle)) {
      FArguments.push_back({AArgs[i], true, LowerAscii(*remainder), AArgs[i + 1]});
      ++i;  // the value is consumed, whatever it holds
    } else {
      FArguments.push_back({AArgs[i], true, LowerAscii(*remainder), std::nullopt});
    }
  }
}

std::optional<std::string> TCommandLine::Value(std::string_view AName) const {
  const std::string name = LowerAscii(AName);
  for (const TArgument& item : FArguments)
    if (item.IsSwitch && item.Name == name && item.Value) return item.Value;
  return std::nullopt;
}

std::vector<std::string> TCommandLine::Values(std::string_view AName) const {
  const std::string name = LowerAscii(AName);
  std::vector<std::string> result;
  for (const TArgument& item : FArguments)
    if (item.IsSwitch && item.Name == name && item.Value) result.push_back(*item.Value);
  return result;
}

bool TCommandLine::Flag(std::string_view AName) const {
  const std::string name = LowerAscii(AName);
  for (const TArgument& item : FArguments)
    if (item.IsSwitch && item.Name == name && !item.Value) return true;
  return false;
}

bool TCommandLine::Given(std::string_view AName) const {
  const std::string name = LowerAscii(AName);
  for (const TArgument& item : FArguments)
    if (item.IsSwitch && item.Name == name) return true;
  return false;
}

}  // namespace dovrin
