#include "measurement/engine/RUZIzaverido.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace measurement {
namespace {

using platform::plist::Dictionary;

struct Logged {
  std::string name;
  RUZIzaverido::Parameters parameters;
};

TEST(RUZIzaveridoTest, EventsReachTheInstalledSinkWithTheirParameters) {
  RUZIzaverido::logEventWithName("dropped", std::nullopt);  // no sink yet: nothing happens

  std::vector<Logged> logged;
  {
    ScopedEventSink sink([&](const std::string& name, const RUZIzaverido::Parameters& parameters) {
      logged.push_back({name, parameters});
    });
    Dictionary restored{{"inputParameters", Dictionary{{"aTextField", "2"}}}, {"count", 3}};
    RUZIzaverido::logEventWithName("tapped_history_item", restored);
    RUZIzaverido::logEventWithName("tapped_menu_button", std::nullopt);

    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].name, "tapped_history_item");
    EXPECT_EQ(logged[0].parameters, restored);
    EXPECT_EQ(logged[1].name, "tapped_menu_button");
    EXPECT_FALSE(logged[1].parameters.has_value());
  }
  RUZIzaverido::logEventWithName("after", std::nullopt);
  EXPECT_EQ(logged.size(), 2u);
}

TEST(RUZIzaveridoTest, ASinkMayReplaceItselfWhileRunning) {
  std::vector<std::string> names;
  ScopedEventSink outer([&](const std::string& name, const RUZIzaverido::Parameters&) {
    names.push_back("outer " + name);
    RUZIzaverido::setEventSink([&](const std::string& next, const RUZIzaverido::Parameters&) {
      names.push_back("inner " + next);
    });
  });
  RUZIzaverido::logEventWithName("a", std::nullopt);
  RUZIzaverido::logEventWithName("b", std::nullopt);
  EXPECT_EQ(names, (std::vector<std::string>{"outer a", "inner b"}));
}

}  // namespace
}  // namespace measurement
