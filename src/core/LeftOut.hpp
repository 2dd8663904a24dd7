// Which paths are never listed, pulled or reported: partial downloads and the program itself.
#pragma once

#include <string_view>

namespace dovrin {

// True for a name ending in ".dovrintmp" (a partial download) at any depth, a file named
// "dovrin.exe" at any depth (copies on Windows leave the program out wherever it lies), and a
// file named "dovrin" directly in the folder (the program's own file on Linux). Any letter case.
// Anything else named "dovrin" (a folder at the top, a file or folder below it) is synced.
bool IsLeftOut(std::string_view ARelPath, bool AIsFolder);

}  // namespace dovrin
