// Entry point: runs one application; a fatal error becomes a red line and exit code 1.
#include "app/App.hpp"

int main(int argc, char** argv) { return dovrin::RunDovrin(argc, argv); }
