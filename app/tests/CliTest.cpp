#include "app/Cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult runPellor(std::initializer_list<std::string> list) {
  std::vector<std::string> args(list);
  args.insert(args.begin(), "pellor");
  std::ostringstream out, err;
  int status = app::runCli(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Cli, HelpAndVersion) {
  CliResult help = runPellor({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos);

  CliResult version = runPellor({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.1.0\n");
}

TEST(Cli, UnknownOptionIsAUsageError) {
  CliResult r = runPellor({"--no-such-option"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pellor:"), std::string::npos);
}

}  // namespace
