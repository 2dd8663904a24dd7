// A POSIX test process never runs under Wine.
#include "support/Wine.hpp"

namespace dovrin::test {

bool RunsUnderWine() { return false; }

}  // namespace dovrin::test
