#include "app/Cli.h"

// The program that brings the application up (--headless, script, measure).
int main(int argc, char** argv) { return app::runApplicationProgram(argc, argv); }
