/*
 * Checks view and layer animations on a clock moved by hand. Model values change at once, while
 * presentation values follow the clock, and completions are observed by advancing it or by
 * draining the main queue.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace platform::ui {
namespace {

using AnimationTest = UiFixture;

TEST_F(AnimationTest, ViewAnimationCompletesWhenTheClockPassesItsDuration) {
  auto v = View::make(Rect{0, 0, 10, 10});
  bool done = false;
  // The closures capture locals by reference, so the clock must pass the end while they are alive.
  View::animate(0.5, [&] { v->setAlpha(0); }, [&](bool finished) { done = finished; });
  EXPECT_EQ(v->alpha(), 0);  // the model value changes at once
  EXPECT_NEAR(v->layer().presentationValue("opacity"), 1, 1e-9);  // the fade starts from the old value
  queue.drain();
  EXPECT_FALSE(done);
  advance(0.25);
  double mid = v->layer().presentationValue("opacity");
  // The bounds are wide because an easing curve need not be at one half when half the time has
  // passed.
  EXPECT_GT(mid, 0.05);
  EXPECT_LT(mid, 0.95);
  EXPECT_FALSE(done);
  advance(0.25);
  EXPECT_TRUE(done);
  EXPECT_EQ(v->layer().presentationValue("opacity"), 0);
  EXPECT_TRUE(v->layer().animationKeys().empty());  // removed on completion
}

TEST_F(AnimationTest, LayerAnimationsFillForwardAndTransactionsWaitForAll) {
  auto shape = ShapeLayer::make();
  shape->strokeEnd = 1;
  int stopped = 0;
  bool transactionDone = false;
  Transaction::begin();
  Transaction::setCompletionBlock([&] { transactionDone = true; });
  BasicAnimation grow;
  grow.keyPath = "strokeEnd";
  grow.fromValue = 0;
  grow.toValue = 1;
  grow.duration = 1;
  // Linear timing makes the value at half the duration exactly predictable: 0.5.
  grow.timing = TimingFunction::Linear;
  grow.fillMode = FillMode::Forwards;
  grow.removedOnCompletion = false;
  // Adds one only for a finished stop, so the count of 1 below proves both that it ran and that it
  // finished.
  grow.onStop = [&](bool finished) { stopped += finished; };
  shape->addAnimation(grow, "animateCircle");
  BasicAnimation turn;
  turn.keyPath = "transform.rotation.z";
  turn.toValue = -3;
  // Twice as long as the other animation, so at one second the transaction has one part done and
  // one still running.
  turn.duration = 2;
  shape->addAnimation(turn, "rotationAnimation");
  Transaction::commit();

  advance(0.5);
  EXPECT_NEAR(shape->presentationValue("strokeEnd"), 0.5, 1e-9);
  advance(0.5);
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(transactionDone);  // the rotation still runs
  EXPECT_EQ(shape->presentationValue("strokeEnd"), 1);
  ASSERT_NE(shape->animationForKey("animateCircle"), nullptr);  // kept, filling forwards
  // Brings the total to two seconds, the end of the longer animation.
  advance(1);
  EXPECT_TRUE(transactionDone);

  // Removing a running animation stops it unfinished, once.
  int unfinished = 0;
  BasicAnimation fade;
  fade.keyPath = "opacity";
  fade.toValue = 0;
  fade.duration = 1;
  fade.onStop = [&](bool finished) { unfinished += !finished; };
  shape->addAnimation(fade, "fade");
  shape->removeAnimation("fade");
  // Runs past the full duration to show that the removed animation does not report a second stop.
  advance(2);
  EXPECT_EQ(unfinished, 1);

  // An empty transaction completes on the next main-queue turn.
  bool empty = false;
  Transaction::begin();
  Transaction::setCompletionBlock([&] { empty = true; });
  Transaction::commit();
  EXPECT_FALSE(empty);
  queue.drain();
  EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace platform::ui
