// Deciding from the command line whether to run, or to print help, the version or an error.
#include "core/StartRequest.hpp"

#include <algorithm>

#include "platform/Environment.hpp"

namespace dovrin {

namespace {
constexpr size_t kShortSpelling = 4;  // bytes; spellings this short may be one letter off
constexpr size_t kMinPrefix = 3;      // bytes; a shorter start of an option names none

// Letters inserted, deleted, replaced or swapped with a neighbour to turn A into B.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<std::vector<size_t>> d(A.size() + 1, std::vector<size_t>(B.size() + 1));
  for (size_t i = 0; i <= A.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= B.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    for (size_t j = 1; j <= B.size(); ++j) {
      const size_t replace = d[i - 1][j - 1] + (A[i - 1] == B[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && A[i - 1] == B[j - 2] && A[i - 2] == B[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[A.size()][B.size()];
}

bool IsHelpName(std::string_view AName) { return AName == "help" || AName == "h" || AName == "?"; }

bool IsKnown(const TCommandLine::TArgument& AArgument) {
  return !AArgument.Name.empty() && (FindOption(AArgument.Name) || IsHelpName(AArgument.Name));
}

// A blank would split the hinted argument in two.
std::string Quoted(const std::string& AText) {
  return AText.find(' ') == std::string::npos ? AText : "\"" + AText + "\"";
}

TStartRequest UsageError(const std::string& AMessage) {
  return {TStartRequest::Exit, kExitUsageError,
          AMessage + "\nRun dovrin --help to see the options.\n", true};
}

std::string NearHint(std::string_view ASpelling) {
  const TOptionInfo* near = NearestOption(LowerAscii(ASpelling));
  return near ? " - did you mean --" + std::string(near->Name) + "?" : "";
}

TStartRequest StrayError(const std::string& AText, const TConfigEnvironment& AEnvironment) {
  const std::string path = platform::AbsolutePath(AText, AEnvironment.CurrentDirectory);
  if (!AText.empty() && platform::DirectoryExists(path))
    return UsageError("Unexpected argument: " + AText + " - to sync that folder, use --folder " +
                      Quoted(AText));
  return UsageError("Unexpected argument: " + AText + NearHint(AText));
}

// APrevious is the argument before the unknown switch, when there is one.
TStartRequest UnknownOptionError(const TCommandLine::TArgument& AUnknown,
                                 const TCommandLine::TArgument* APrevious) {
  std::string hint = NearHint(AUnknown.Name);
  const TOptionInfo* previous =
      APrevious && APrevious->IsSwitch && !APrevious->Value ? FindOption(APrevious->Name) : nullptr;
  // "--udp-port -5": the value was taken for a switch of its own.
  if (hint.empty() && previous && !previous->Value.empty())
    hint = " - to pass it as the value of --" + std::string(previous->Name) + ", write " +
           APrevious->Text + "=" + AUnknown.Text;
  return UsageError("Unknown option: " + AUnknown.Text + hint);
}

// The first mistake from the left; none when there is none.
std::optional<TStartRequest> FirstMistake(const TCommandLine& ALine,
                                          const TConfigEnvironment& AEnvironment) {
  const std::vector<TCommandLine::TArgument>& arguments = ALine.Arguments();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const TCommandLine::TArgument& argument = arguments[i];
    if (!argument.IsSwitch) return StrayError(argument.Text, AEnvironment);
    if (!IsKnown(argument))
      return UnknownOptionError(argument, i > 0 ? &arguments[i - 1] : nullptr);
    if (argument.Name != "peer") continue;
    if (!argument.Value)
      return UsageError("Missing value: " + argument.Text + " needs HOST[:PORT]");
    if (!ReadPeerAddress(*argument.Value, kDefaultUdpPort))
      return UsageError("Bad peer address: " + *argument.Value +
                        " - expected HOST or HOST:PORT with PORT 1-65535");
  }
  return std::nullopt;
}
}  // namespace

const TOptionInfo* NearestOption(std::string_view ASpelling) {
  const size_t limit = ASpelling.size() <= kShortSpelling ? 1 : 2;
  const TOptionInfo* nearest = nullptr;
  size_t nearestDistance = limit + 1;
  const TOptionInfo* prefixOf = nullptr;
  size_t prefixCount = 0;
  for (const TOptionInfo& option : kOptions) {
    const size_t distance = EditDistance(ASpelling, option.Name);
    if (distance < nearestDistance) {
      nearest = &option;
      nearestDistance = distance;
    }
    if (ASpelling.size() >= kMinPrefix && option.Name.starts_with(ASpelling)) {
      prefixOf = &option;
      ++prefixCount;
    }
  }
  if (nearest) return nearest;
  return prefixCount == 1 ? prefixOf : nullptr;
}

TStartRequest ClassifyCommandLine(const std::vector<std::string>& AArgs,
                                  const TConfigEnvironment& AEnvironment, TSwitchStyle AStyle) {
  const TCommandLine line(AArgs, AStyle);
  if (line.Given("help") || line.Given("h") || line.Given("?"))
    return {TStartRequest::Exit, 0, UsageText(AStyle), false};
  if (line.Given("version")) return {TStartRequest::Exit, 0, VersionText() + "\n", false};
  return FirstMistake(line, AEnvironment).value_or(TStartRequest{});
}

TStartRequest ClassifyCommandLine(const std::vector<std::string>& AArgs) {
  return ClassifyCommandLine(AArgs, ProcessEnvironment());
}

int FinishStart(const TStartRequest& ARequest) {
  TConsoleWriter errors(platform::TConsoleOutput::ForStderr());
  return FinishStart(ARequest, Console(), errors);
}

int FinishStart(const TStartRequest& ARequest, TConsoleWriter& AStdout, TConsoleWriter& AStderr) {
  if (ARequest.Kind != TStartRequest::Exit) return ARequest.ExitCode;
  TConsoleWriter& writer = ARequest.ToStderr ? AStderr : AStdout;
  const bool error = ARequest.ExitCode != 0;
  std::string_view text = ARequest.Text;
  for (bool first = true; !text.empty(); first = false) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (error && first)
      writer.Write(FillPlaceholders(CapError, {line}), ccLightRed);
    else
      writer.Write(line);
  }
  return ARequest.ExitCode;
}

}  // namespace dovrin
