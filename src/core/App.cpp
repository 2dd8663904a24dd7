// Controller (placeholder until the services land).
#include "core/App.hpp"

namespace dovrin {

int RunDovrin(int, char**) { return 0; }

}  // namespace dovrin
