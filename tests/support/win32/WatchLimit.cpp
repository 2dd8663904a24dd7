// Windows has no watch limit to lower: one change handle covers the whole tree, whatever its
// number of folders. The limit tests therefore find the fixture unsupported and skip.
#include "support/WatchLimit.hpp"

namespace dovrin::test {

TChildRun RunWithWatchLimit(unsigned /*ALimit*/, const std::function<void()>& /*ABody*/) {
  return TChildRun{};
}

}  // namespace dovrin::test
