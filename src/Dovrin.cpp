// Entry point: runs one controller; a fatal error becomes a red line and exit code 1.
#include "core/App.hpp"

int main(int argc, char** argv) { return dovrin::RunDovrin(argc, argv); }
