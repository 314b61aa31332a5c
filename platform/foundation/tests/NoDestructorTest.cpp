#include "platform/foundation/NoDestructor.h"

#include <gtest/gtest.h>

namespace {

// Counts its own destruction, so the test sees whether the holder ran it.
// It owns no memory: a holder on the stack is left behind without leaking.
struct Probe {
  Probe(int value, int* destroyed) : value(value), destroyed(destroyed) {}
  ~Probe() { ++*destroyed; }
  int value;
  int* destroyed;
};

TEST(NoDestructorTest, BuildsItsValueInPlaceAndNeverDestroysIt) {
  int destroyed = 0;
  {
    platform::NoDestructor<Probe> held(41, &destroyed);
    EXPECT_EQ(held->value, 41);
    ++(*held).value;
    EXPECT_EQ(held->value, 42);
  }
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
