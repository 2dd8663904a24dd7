// What the command line asks for before anything starts: a run, or a text to print and an exit.
#pragma once

#include <string>
#include <vector>

#include "core/Captions.hpp"
#include "core/CommandLine.hpp"
#include "core/Config.hpp"
#include "core/Usage.hpp"

namespace dovrin {

inline constexpr int kExitUsageError = 2;  // the exit code of a command-line mistake

struct TStartRequest {
  enum TKind { Run, Exit };
  TKind Kind = Run;
  int ExitCode = 0;
  std::string Text;  // lines ending in "\n"; for an error, its first line is the error itself
  bool ToStderr = false;

  bool operator==(const TStartRequest&) const = default;
};

// Decides before the controller exists: "--help"/"-h"/"-?" (and "/?" in Windows style) give the
// usage text, "--version" the version line, both to stdout with exit code 0. Otherwise the first
// stray argument, unknown option, or "--peer" without a value or with a bad one, from the left,
// gives an error naming it, with a hint where one fits, to stderr with exit code 2. Anything else
// is a run: the folder and port checks stay with TDovrinConfig::Init (exit code 1).
// AEnvironment's current directory tells whether a stray argument names a folder.
TStartRequest ClassifyCommandLine(const std::vector<std::string>& AArgs,
                                  const TConfigEnvironment& AEnvironment,
                                  TSwitchStyle AStyle = kNativeSwitchStyle);
// The same with the process's own environment.
TStartRequest ClassifyCommandLine(const std::vector<std::string>& AArgs);

// Prints an Exit request's text to stdout or stderr (an error's first line in light red as
// "✕ ...", where that output shows colours) and gives its exit code. Nothing for a Run request.
int FinishStart(const TStartRequest& ARequest);
// The same with the two writers given.
int FinishStart(const TStartRequest& ARequest, TConsoleWriter& AStdout, TConsoleWriter& AStderr);

// The known option nearest to ASpelling (lower case, prefix removed), for a "did you mean"
// hint: a few letters off or a start of one option alone; nullptr when none is near.
const TOptionInfo* NearestOption(std::string_view ASpelling);

}  // namespace dovrin
