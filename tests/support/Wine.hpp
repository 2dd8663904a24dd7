// Whether the tests run under Wine, where a few system facilities differ from Windows: cases
// that meet such a difference skip themselves with the reason, only there.
#pragma once

namespace dovrin::test {

// True when ntdll offers wine_get_version, which only Wine's does; false on Linux and Windows.
bool RunsUnderWine();

}  // namespace dovrin::test
