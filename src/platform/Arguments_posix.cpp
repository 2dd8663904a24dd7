// Arguments on POSIX: main's, which are already the bytes the user typed.
#include "platform/Arguments.hpp"

namespace dovrin::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace dovrin::platform
