#include "app/Cli.h"
#include "app/window/Window.h"

// The window's program, the only one that loads the toolkit.
int main(int argc, char** argv) { return app::runApplicationProgram(argc, argv, app::runWindowHere); }
