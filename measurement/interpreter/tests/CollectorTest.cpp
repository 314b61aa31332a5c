/*
 * Checks how scopes bind names and how the object manager finds and empties objects that no root
 * reaches. Arrays, maps and functions made through its factories are tracked, yet owned by shared
 * pointers: most go when their last reference does, and a collection empties unreachable ones,
 * which also breaks cycles. So the tests tell two outcomes apart: an object they still hold is
 * seen to be emptied, and one watched through a weak pointer is seen to be freed. The last two
 * tests cover the cell counts that limit a collection and the creation of objects.
 */
#include "InterpreterFixture.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPScope.h"

namespace measurement::interpreter::testing {
namespace {

// A root and a global scope registered as roots, as a runtime sets them up.
class CollectorTest : public ValueFixture {
 protected:
  // The factories are static and are given a scope, through which they reach the manager, so
  // state_ must know manager_ before a test creates its first object.
  CollectorTest() {
    state_->setObjectManager(&manager_);
    manager_.addRoot(root_);
    manager_.addRoot(global_);
  }
  // The order matters: sweepAll empties the tracked objects and so breaks their cycles, then
  // clearing the bindings drops what the two scopes still hold. state_ is inherited and outlives
  // manager_, so its pointer has to be reset before the members are destroyed.
  ~CollectorTest() override {
    manager_.sweepAll();
    root_->clearBindings();
    global_->clearBindings();
    state_->setObjectManager(nullptr);
  }

  // Goes through the factory because an array built directly would be unknown to the manager and
  // never emptied by it.
  std::shared_ptr<APMPArrayValue> trackedArray(std::initializer_list<V> elements) {
    APMPError error;
    auto a = APMPObjectManager::arrayValueWithArray(ValueList(elements), *global_, error);
    EXPECT_FALSE(error);
    return a;
  }
  std::shared_ptr<APMPMapValue> trackedMap() {
    APMPError error;
    return APMPObjectManager::mapValueWithScope(*global_, error);
  }
  std::shared_ptr<APMPScope> child(const std::shared_ptr<APMPScope>& parent) {
    APMPError error;
    return parent->createChildScope(error);
  }

  APMPObjectManager manager_;
  std::shared_ptr<APMPScope> root_ = APMPScope::initWithParentScope(nullptr, state_);
  // Needs root_ to be built already, so the declaration order counts. child() keeps an error of
  // its own and can therefore run before error_ exists.
  std::shared_ptr<APMPScope> global_ = child(root_);
  APMPError error_;
};

// setValue writes to the nearest scope that binds the name, while addValue binds it in the scope
// it is called on. hasName also asks the ancestors; bindings().hasName looks at one scope alone.
TEST_F(CollectorTest, ScopeBindings) {
  auto inner = child(global_);
  global_->addValue(u"g", num(1), error_);
  global_->addImmutableValue(u"k", num(2), error_);

  inner->setValue(u"g", num(10), error_);  // reaches the binding ancestor
  EXPECT_EQ(text(global_->valueForName(u"g")), "10");
  EXPECT_FALSE(inner->bindings().hasName(u"g"));

  inner->setValue(u"k", num(20), error_);  // immutable name: ignored
  global_->addValue(u"k", num(21), error_);
  EXPECT_EQ(text(inner->valueForName(u"k")), "2");

  inner->setValue(u"fresh", num(3), error_);  // undeclared: lands here
  EXPECT_TRUE(inner->bindings().hasName(u"fresh"));
  EXPECT_FALSE(global_->hasName(u"fresh", error_));
  EXPECT_TRUE(inner->hasName(u"g", error_));
  EXPECT_TRUE(inner->valueForName(u"missing").isUndefined());

  inner->addValue(u"g", num(5), error_);  // shadows
  EXPECT_EQ(text(inner->valueForName(u"g")), "5");
  EXPECT_EQ(text(global_->valueForName(u"g")), "10");

  // Freezing a scope stops changes to the names it has as well as new ones: "fresh" stays 3 and
  // "other" is never bound. As with the immutable "k", such writes are ignored without an error.
  inner->makeImmutable();
  inner->setValue(u"fresh", num(4), error_);
  inner->addValue(u"other", num(4), error_);
  EXPECT_EQ(text(inner->valueForName(u"fresh")), "3");
  EXPECT_FALSE(inner->hasName(u"other", error_));
  EXPECT_FALSE(error_);
  EXPECT_EQ(inner->objectManager(), &manager_);
}

TEST_F(CollectorTest, UnreachableObjectsAreEmptiedAndFreed) {
  auto run = child(global_);
  auto perRun = trackedArray({num(1)});
  auto kept = trackedArray({num(2)});
  run->addValue(u"a", V(perRun), error_);
  global_->addValue(u"b", V(kept), error_);

  std::weak_ptr<APMPMapValue> weakM;
  std::weak_ptr<APMPMapValue> weakN;
  {
    auto m = trackedMap();
    auto n = trackedMap();
    // Each map now holds the other, so after the block their counts never reach zero by themselves
    // and only a collection can free them.
    m->setValue(V(n), u"other", error_);
    n->setValue(V(m), u"other", error_);
    weakM = m;
    weakN = n;
  }
  EXPECT_EQ(manager_.trackedObjects().size(), 4u);
  manager_.collectGarbage();
  EXPECT_EQ(perRun->count(), 0u);  // a run scope is no root
  EXPECT_EQ(kept->count(), 1u);
  EXPECT_TRUE(weakM.expired());
  EXPECT_TRUE(weakN.expired());
  // perRun and kept are left. perRun was emptied but still exists, because the test holds a
  // pointer to it.
  EXPECT_EQ(manager_.trackedObjects().size(), 2u);

  // The emptied shell stays usable.
  perRun->appendElements(ValueList{num(3)}, error_);
  EXPECT_EQ(text(V(perRun)), "3");
  EXPECT_FALSE(error_);
}

// The path that must be followed is global scope, function, inner, outer, array. The test's own
// pointers to the scopes do not count, as neither scope is a root.
TEST_F(CollectorTest, ClosuresKeepWhatTheySee) {
  // A function made two scopes below the global scope, bound in the global
  // scope: its defining scope's parents must survive with it.
  auto outer = child(global_);
  auto inner = child(outer);
  auto seen = trackedArray({num(1), num(2)});
  outer->addValue(u"seen", V(seen), error_);
  auto closure = APMPObjectManager::functionValueWithFunctionName(u"f", {}, {}, inner, error_);
  global_->addValue(u"f", V(closure), error_);

  // An untracked function (as module objects are) holding an array.
  auto module =
      std::make_shared<APMPFunctionValue>(u"module", std::vector<Text>{}, ValueList{}, nullptr);
  // The array is tracked although the function holding it is not, so marking has to pass through
  // untracked objects to reach it.
  auto held = trackedArray({num(3)});
  module->setValue(V(held), u"held", error_);
  global_->addValue(u"module", V(module), error_);

  // A second collection would show up marks left over from the first.
  for (int collection = 0; collection < 2; ++collection) {
    SCOPED_TRACE(collection);
    manager_.collectGarbage();
    EXPECT_EQ(seen->count(), 2u);
    EXPECT_EQ(held->count(), 1u);
    EXPECT_TRUE(closure->definingScope());
  }

  // Overwriting "f" cuts the one path from a root to the closure, and with it the path to the
  // array.
  global_->addValue(u"f", V(), error_);
  manager_.collectGarbage();
  EXPECT_EQ(seen->count(), 0u);
  EXPECT_FALSE(closure->definingScope());  // a swept function keeps no scope
}

// One stack frame per link, in marking or in destruction, could overflow the stack on a chain this
// long. The block ends the local pointers, so that the global binding alone holds the list of 1 +
// 60,000 maps.
TEST_F(CollectorTest, LongChainsMarkAndReleaseWithoutRecursion) {
  std::weak_ptr<APMPMapValue> head;
  {
    auto first = trackedMap();
    head = first;
    auto current = first;
    for (int i = 0; i < 60000; ++i) {
      auto next = trackedMap();
      current->setValue(V(next), u"next", error_);
      current = next;
    }
    global_->addValue(u"list", V(first), error_);
  }
  ASSERT_FALSE(error_);
  manager_.collectGarbage();
  EXPECT_EQ(manager_.trackedObjects().size(), 60001u);
  // Dropping the binding frees the whole chain before any collection runs, which shows that the
  // manager's own list keeps nothing alive.
  global_->addValue(u"list", V::null(), error_);
  EXPECT_TRUE(head.expired());  // freed by counting, in constant stack
  manager_.collectGarbage();
  EXPECT_TRUE(manager_.trackedObjects().empty());
}

// Unlike a collection, sweepAll also empties what a root reaches. The array's reference to itself
// goes with its contents, and clearing root_ then drops the last one, the test's own having been
// reset before.
TEST_F(CollectorTest, SweepAllReleasesCyclesThroughRoots) {
  auto cycle = trackedArray({});
  cycle->appendElements(ValueList{V(cycle), V(trackedMap())}, error_);
  root_->addValue(u"cycle", V(cycle), error_);
  std::weak_ptr<APMPArrayValue> weak = cycle;
  cycle.reset();
  manager_.sweepAll();
  root_->clearBindings();
  EXPECT_TRUE(weak.expired());
}

TEST_F(CollectorTest, CountsWhatItReachesAndStopsAtItsLimit) {
  const V longText = V::string(Text(100, u'x'));
  const V shortText = V::string(u"ab");
  auto a = trackedArray({longText, longText, shortText, shortText, num(1)});
  global_->addValue(u"a", V(a), error_);
  global_->addValue(u"t", longText, error_);
  auto unreachable = trackedArray({num(2)});
  ASSERT_FALSE(error_);
  // As the creation budget charges them: the two scopes, the global one's
  // two entries, the array and its slots, the long text once however many
  // hold it, the short one at each reference.
  const std::uint64_t expected = 8 + (8 + 2 * (4 + 1)) + (8 + 5) + (2 + 100) + 2 * (2 + 2);
  // Past its limit the marking stops and nothing is emptied.
  EXPECT_EQ(manager_.collectGarbage(expected - 1), std::nullopt);
  // The sum above is 8 + 18 + 13 + 102 + 8 = 149, so a limit of 148 stops the marking, and even
  // the unreachable array keeps its element.
  EXPECT_EQ(a->count(), 5u);
  EXPECT_EQ(unreachable->count(), 1u);
  // A limit equal to the total is enough. The unreachable array adds nothing to the count.
  EXPECT_EQ(manager_.collectGarbage(expected), expected);
  EXPECT_EQ(unreachable->count(), 0u);
}

TEST_F(CollectorTest, FactoriesChargeTheCreationBudget) {
  // Creating the two scopes may already have been charged, so the count starts afresh.
  state_->resetBudget();
  state_->chargeCells(RuntimeLimits::kCellBudget - RuntimeLimits::kCellsPerObject - 1, error_);
  ASSERT_FALSE(error_);
  // What is left pays for one object and one slot. Two elements need one slot more and are
  // refused; the refusal must use up nothing, or the array of one element below would not fit.
  // That array takes the rest, so the child scope fails too.
  EXPECT_EQ(APMPObjectManager::arrayValueWithArray({num(1), num(2)}, *global_, error_), nullptr);
  EXPECT_TRUE(error_.is(kAPMPErrorResourceLimit));
  error_.clear();
  EXPECT_NE(APMPObjectManager::arrayValueWithArray({num(1)}, *global_, error_), nullptr);
  EXPECT_EQ(global_->createChildScope(error_), nullptr);
  EXPECT_TRUE(error_.is(kAPMPErrorResourceLimit));
}

}  // namespace
}  // namespace measurement::interpreter::testing
