/*
 * Checks how a process context makes, hands out and ends shared objects, and what lasts through a
 * relaunch. Small probe types record their making and ending in a global journal or count
 * attempts, and the tests compare those records with the expected order. The fixture gives each
 * test a fresh context, which some tests replace with options of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContextFixture.h"
#include "content/ProcessContext.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/preferences/Preferences.h"

namespace shell {
namespace {

// Shared objects that note their making and ending, each with a serial
// number, so a test can tell a fresh object from the one before.
std::vector<std::string> gJournal;
// Not reset between tests, so no two Older objects share a number.
int gSerial = 0;

struct Older {
  Older() : serial(++gSerial) { gJournal.push_back("make Older"); }
  ~Older() { gJournal.push_back("end Older"); }
  int serial;
};

// Made with the context; uses an older object, also while it ends.
struct Newer {
  // Asking for Older in the initialiser makes it first, so it is the older of the two and must end
  // last.
  explicit Newer(ProcessContext& context) : older(context.shared<Older>()) { gJournal.push_back("make Newer"); }
  ~Newer() {
    // Runs while the context is being torn down, so it sees whether current() still gives that
    // context and Older is still in it.
    const bool sameContext = ProcessContext::current().find<Older>() == &older;
    gJournal.push_back(sameContext ? "end Newer, Older still there" : "end Newer, Older gone");
  }
  Older& older;
};

// Asks for itself while still being made, which would recurse without end if the context did not
// refuse.
struct SelfNeeding {
  explicit SelfNeeding(ProcessContext& context) { context.shared<SelfNeeding>(); }
};

struct Failing {
  Failing() {
    if (++attempts == 1) throw std::runtime_error("first attempt fails");
  }
  static inline int attempts = 0;
};

class ProcessContextTest : public ContextFixture {
 protected:
  // The base fixture has already reset the context here, so entries made by that are dropped as
  // well.
  ProcessContextTest() { gJournal.clear(); }
};

TEST_F(ProcessContextTest, SharedObjectIsMadeOnceAndResetGivesAFreshOne) {
  EXPECT_EQ(context().find<Older>(), nullptr);
  Older& first = context().shared<Older>();
  EXPECT_EQ(&context().shared<Older>(), &first);
  EXPECT_EQ(context().find<Older>(), &first);
  // Copied because the reset ends the object and leaves the reference dangling. Serials are
  // compared, not addresses, since a new object may reuse the old address.
  const int firstSerial = first.serial;

  ProcessContext::reset(options());
  EXPECT_EQ(context().find<Older>(), nullptr);
  EXPECT_NE(context().shared<Older>().serial, firstSerial);
}

TEST_F(ProcessContextTest, ObjectsEndNewestFirstWhileTheirContextIsStillCurrent) {
  context().shared<Newer>();
  ASSERT_EQ(gJournal, (std::vector<std::string>{"make Older", "make Newer"}));
  gJournal.clear();

  relaunch();
  EXPECT_EQ(gJournal, (std::vector<std::string>{"end Newer, Older still there", "end Older"}));
  EXPECT_EQ(context().find<Newer>(), nullptr);
}

TEST_F(ProcessContextTest, MakerGivenFirstDecidesTheObject) {
  // Makers may return a unique_ptr or, as below, a shared_ptr. The second is not called because
  // the object already exists.
  Older& chosen = context().shared<Older>([] { return std::make_unique<Older>(); });
  int calls = 0;
  Older& again = context().shared<Older>([&calls] {
    ++calls;
    return std::make_shared<Older>();
  });
  EXPECT_EQ(&again, &chosen);
  EXPECT_EQ(calls, 0);
}

TEST_F(ProcessContextTest, AnObjectThatNeedsItselfIsRefused) {
  EXPECT_THROW(context().shared<SelfNeeding>(), std::logic_error);
  EXPECT_EQ(context().find<SelfNeeding>(), nullptr);
}

TEST_F(ProcessContextTest, AFailedMakingLeavesTheSlotEmptyForALaterTry) {
  // The counter is static and outlives a test, so it is set back for the first attempt to throw
  // again.
  Failing::attempts = 0;
  EXPECT_THROW(context().shared<Failing>(), std::runtime_error);
  EXPECT_EQ(context().find<Failing>(), nullptr);
  EXPECT_NO_THROW(context().shared<Failing>());
  EXPECT_EQ(Failing::attempts, 2);
}

TEST_F(ProcessContextTest, RelaunchReadsBackWhatThePreviousContextStored) {
  defaults().set("counterForRating", 3);
  defaults().set("isDsgvoAccepted", true);
  ASSERT_FALSE(std::filesystem::exists(defaults().path())) << "written before the delay passed";

  ProcessContext& next = relaunch();
  EXPECT_TRUE(std::filesystem::exists(next.standardDefaults().path()));
  EXPECT_EQ(next.standardDefaults().integer("counterForRating"), 3);
  EXPECT_TRUE(next.standardDefaults().boolean("isDsgvoAccepted"));
  EXPECT_EQ(next.container(), platform::Container(root.path()));
}

TEST_F(ProcessContextTest, EachContextPostsOnACentreOfItsOwnUnlessGivenOne) {
  int seen = 0;
  platform::NotificationCenter& first = context().notificationCenter();
  first.addObserver(this, "didLoadMenu", [&seen](const platform::Notification&) { ++seen; });
  // The observer sits on the old context's centre, so a post on the new one must not reach it.
  relaunch().notificationCenter().post("didLoadMenu");
  EXPECT_EQ(seen, 0);

  platform::NotificationCenter given;
  ProcessContext::Options withCentre = options();
  withCentre.notificationCenter = &given;
  EXPECT_EQ(&ProcessContext::reset(withCentre).notificationCenter(), &given);
  // A centre given in the options is kept through a relaunch.
  EXPECT_EQ(&relaunch().notificationCenter(), &given);
  // The given centre is a local that ends before the fixture does, so the context is moved off it
  // first.
  ProcessContext::reset(options());
}

TEST_F(ProcessContextTest, WithoutATestContextTheProgramsServicesAreUsed) {
  ProcessContext::reset();
  ProcessContext& program = ProcessContext::current();
  EXPECT_EQ(&program.preferences(), &platform::Preferences::shared());
  EXPECT_EQ(&program.notificationCenter(), &platform::NotificationCenter::defaultCenter());
  EXPECT_EQ(program.container(), platform::Container::processDefault());

  program.shared<Older>();
  ProcessContext& relaunched = ProcessContext::relaunch();
  EXPECT_EQ(&relaunched.preferences(), &platform::Preferences::shared());
  // A relaunch keeps the program's services but drops the shared objects.
  EXPECT_EQ(relaunched.find<Older>(), nullptr);
}

}  // namespace
}  // namespace shell
