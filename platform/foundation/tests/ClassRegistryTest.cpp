/*
 * Tests that a class registry finds entries by name, hands out a shared instance only under its
 * own type, and forgets entries on request.
 */
#include "platform/foundation/ClassRegistry.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Greeter {
  virtual ~Greeter() = default;
  virtual std::string greet() const { return "hello"; }
};

TEST(ClassRegistry, LookUpByNameAndInterface) {
  ClassRegistry registry;
  EXPECT_FALSE(registry.classExists("Greeter"));
  EXPECT_EQ(registry.sharedInstance<Greeter>("Greeter"), nullptr);

  auto greeter = std::make_shared<Greeter>();
  // The instance travels in a std::any holding a shared_ptr<Greeter>, which is what lets a request
  // for another type come back null.
  registry.registerClass("Greeter", [greeter] { return std::any(greeter); });
  registry.registerClass("Marker");
  EXPECT_TRUE(registry.classExists("Greeter"));
  EXPECT_TRUE(registry.classExists("Marker"));
  // Compares pointers, so this proves the same object is returned rather than an equal copy.
  EXPECT_EQ(registry.sharedInstance<Greeter>("Greeter"), greeter);
  // A class without a shared instance, or one of another type, gives none.
  EXPECT_EQ(registry.sharedInstance<Greeter>("Marker"), nullptr);
  EXPECT_EQ(registry.sharedInstance<int>("Greeter"), nullptr);

  registry.unregisterClass("Greeter");
  EXPECT_FALSE(registry.classExists("Greeter"));
}

}  // namespace
}  // namespace platform
