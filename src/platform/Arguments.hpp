// The process's command-line arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace dovrin::platform {

// The arguments after the program's name. On POSIX those of main; on Windows the split of the
// process's UTF-16 command line, since main's would be in the ANSI code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace dovrin::platform
