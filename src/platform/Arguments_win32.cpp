// Arguments on Windows: GetCommandLineW split by CommandLineToArgvW, converted to UTF-8.
#include <windows.h>
// shellapi.h needs the types of windows.h
#include <shellapi.h>

#include "platform/Arguments.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8Of(split[i]));
  ::LocalFree(split);
  return arguments;
}

}  // namespace dovrin::platform
