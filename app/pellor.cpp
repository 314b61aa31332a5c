#include "app/Cli.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return app::runCli(args, std::cin, std::cout, std::cerr);
}
