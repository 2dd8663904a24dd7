// Wine's ntdll exports wine_get_version; Windows's does not.
#include "support/Wine.hpp"

#include <windows.h>

namespace dovrin::test {

bool RunsUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace dovrin::test
