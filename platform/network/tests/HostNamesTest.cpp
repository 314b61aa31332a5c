/*
 * Runs neverResolves over a table of hosts: it must hold only when the last label is exactly
 * invalid, whatever its case and with or without a trailing dot, so notinvalid and invalid.example
 * both answer false.
 */
#include "platform/network/HostNames.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(HostNamesTest, OnlyNamesUnderInvalidNeverResolve) {
  const struct {
    std::string_view host;
    bool never;
  } cases[] = {{"invalid", true},          {"upload.measurement.invalid", true}, {"A.B.INVALID", true},
               {"x.invalid.", true},       {"invalid.", true},                   {"invalid.example", false},
               {"notinvalid", false},      {"x.invalid-host.org", false},       {"127.0.0.1", false},
               {"localhost", false},       {"", false},                         {".", false}};
  for (const auto& test : cases) EXPECT_EQ(platform::network::neverResolves(test.host), test.never) << test.host;
}

}  // namespace
