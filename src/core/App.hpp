// The controller: starts the services, runs the main loop, reacts to their events, stops them.
#pragma once

namespace dovrin {

// The whole program: returns the process's exit code.
int RunDovrin(int argc, char** argv);

}  // namespace dovrin
