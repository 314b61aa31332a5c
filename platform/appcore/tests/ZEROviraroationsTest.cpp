/*
 * Checks that an installation ID is made once, kept in a file, replaced after a reset or damage,
 * and reported as an error where it cannot be stored. Each test has its own temporary folder,
 * notification center and seeded random source. A second object made over the same folder plays
 * the part of a later launch.
 */
#include "platform/appcore/ZEROviraroations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace platform::appcore {
namespace {

struct Answer {
  std::optional<std::string> id;
  std::optional<Error> error;
};

Answer ask(ZEROviraroations& installations) {
  Answer answer;
  int calls = 0;
  // The callback writes to locals by reference, so the completion has to run before this call
  // returns; the count exposes one that comes late, twice or not at all.
  installations.installationIDWithCompletion(
      [&](std::optional<std::string> id, std::optional<Error> error) {
        ++calls;
        answer = {std::move(id), std::move(error)};
      });
  EXPECT_EQ(calls, 1);
  return answer;
}

class ZEROviraroationsTest : public ::testing::Test {
 protected:
  // The "Core" folder does not exist yet, so the first ID also needs its folder created. Objects
  // made here share one file and one random source.
  ZEROviraroations make() {
    return ZEROviraroations({folder.path() / "Core" / "installation-id", &center, &random});
  }

  TemporaryDirectory folder{"installations"};
  NotificationCenter center;
  SeededRandom random{7};
};

TEST_F(ZEROviraroationsTest, TheIDIsMadeOnceAndOutlivesTheProcess) {
  auto installations = make();
  Answer first = ask(installations);
  ASSERT_TRUE(first.id);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.id->size(), 22u);
  EXPECT_EQ(first.id->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(ask(installations).id, first.id);
  // A later launch reads the kept one.
  auto relaunched = make();
  EXPECT_EQ(ask(relaunched).id, first.id);
}

TEST_F(ZEROviraroationsTest, AResetMakesANewIDAndTellsTheObservers) {
  auto installations = make();
  const auto before = ask(installations).id;
  std::vector<std::optional<std::string>> seen;
  int owner = 0;
  center.addObserver(&owner, std::string(ZEROviraroations::kIDDidChangeNotification),
                     [&](const Notification& notification) {
                       EXPECT_EQ(notification.sender, &installations);
                       // The new ID is there when observers ask.
                       seen.push_back(ask(installations).id);
                     });
  auto reset = installations.resetInstallation();
  ASSERT_TRUE(reset);
  EXPECT_NE(reset.value(), before);
  // One entry proves a single post, and its value proves that the new ID was already in place when
  // the observer asked.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{reset.value()}));
  auto relaunched = make();
  EXPECT_EQ(ask(relaunched).id, reset.value());
}

TEST_F(ZEROviraroationsTest, ADamagedFileIsReplacedAndAnUnwritableOneIsAnError) {
  std::filesystem::create_directories(folder.path() / "Core");
  // The file exists but holds no usable ID, which must lead to a new one rather than an error.
  std::ofstream(folder.path() / "Core" / "installation-id") << "not an id";
  auto installations = make();
  Answer replaced = ask(installations);
  ASSERT_TRUE(replaced.id);
  EXPECT_NE(*replaced.id, "not an id");

  // The folder the file should go into is a file.
  std::ofstream(folder.path() / "blocked") << "x";
  // A regular file as parent makes the write fail whatever rights the test runs with, which a
  // read-only folder would not do for a superuser.
  ZEROviraroations blocked({folder.path() / "blocked" / "installation-id", &center, &random});
  Answer failed = ask(blocked);
  EXPECT_FALSE(failed.id);
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.error->message.empty());
  int posts = 0;
  int owner = 0;
  center.addObserver(&owner, "", [&](const Notification&) { ++posts; });
  // A reset that fails must not post, or observers would hear of a change that did not happen.
  EXPECT_FALSE(blocked.resetInstallation());
  EXPECT_EQ(posts, 0);
}

}  // namespace
}  // namespace platform::appcore
