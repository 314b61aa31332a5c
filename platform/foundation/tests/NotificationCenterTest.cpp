/*
 * Registers callbacks with a NotificationCenter, posts to it and compares the recorded calls in
 * order. The first test covers matching by name and sender and removal with and without a name.
 * The second changes registrations from inside a callback, and the third does so from several
 * threads while others post. An observer or sender is an address that serves as identity, so the
 * tests use plain local integers whose values are never read.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int a = 0, b = 0, c = 0, configuration = 0, other = 0;
  center.addObserver(&a, "didLoadMenu", [&](const Notification& n) { calls.push_back("a:" + n.name); });
  // An empty name matches posts of any name.
  center.addObserver(&b, "", [&](const Notification& n) { calls.push_back("b:" + n.name); });
  center.addObserver(&c, "didLoadMenu", [&](const Notification&) { calls.push_back("c"); });
  center.addObserver(&a, "setEnabled", [&](const Notification& n) {
    calls.push_back("a:from configuration, enabled=" +
                    std::to_string(*n.userInfo->at("setEnabled").boolean()));
  }, &configuration);

  center.post("didLoadMenu");
  center.post("somethingElse");
  // The sender differs from the one that a's registration asks for, so b alone hears this post.
  center.post("setEnabled", plist::Dictionary{{"setEnabled", true}}, &other);
  center.post("setEnabled", plist::Dictionary{{"setEnabled", true}}, &configuration);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:didLoadMenu", "b:didLoadMenu", "c", "b:somethingElse",
                                             "b:setEnabled", "b:setEnabled",
                                             "a:from configuration, enabled=1"}));

  calls.clear();
  // Removing by name leaves a's registration for setEnabled in place, which the later post shows;
  // removing b without a name drops it altogether.
  center.removeObserver(&a, "didLoadMenu");
  center.removeObserver(&b);
  center.post("didLoadMenu");
  center.post("setEnabled", plist::Dictionary{{"setEnabled", false}}, &configuration);
  EXPECT_EQ(calls, (std::vector<std::string>{"c", "a:from configuration, enabled=0"}));
}

TEST(NotificationCenter, ObserversMayChangeRegistrationsWhileCalled) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int self, victim, late;
  // The callback calls back into the center, so post must not hold a lock across it that these
  // calls need.
  center.addObserver(&self, "n", [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(&self);
    center.removeObserver(&victim);
    center.addObserver(&late, "n", [&](const Notification&) { calls.push_back("late"); });
  });
  center.addObserver(&victim, "n", [&](const Notification&) { calls.push_back("victim"); });

  center.post("n");
  EXPECT_EQ(calls, std::vector<std::string>{"self"}) << "a removed observer is not called later in the same post, "
                                                        "and one added during it waits for the next";
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "late"}));
}

TEST(NotificationCenter, PostingFromManyThreads) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  int owner = 0;
  center.addObserver(&owner, "tick", [&](const Notification&) { ++delivered; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int mine;
      for (int i = 0; i < 200; ++i) {
        // Registrations under other names come and go during the posts; they must neither disturb
        // the observer of "tick" nor make it miss a post.
        center.addObserver(&mine, "other" + std::to_string(t), [](const Notification&) {});
        center.post("tick");
        center.removeObserver(&mine);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads post 200 times each, and the one observer gets every post once.
  EXPECT_EQ(delivered, 800);
}

}  // namespace
}  // namespace platform
