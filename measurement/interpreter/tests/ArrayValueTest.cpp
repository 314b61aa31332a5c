/*
 * Checks the array value's behaviour through its public methods: holes, length, ranges, search,
 * joining, storage and charged work. Tests build arrays with the fixture's helpers, change them,
 * and compare them as short text in which holes stay visible. Most share one APMPError across many
 * calls and check it at chosen points, so a test that provokes an error clears it or uses a fresh
 * one before expecting success. Tests of cost read or set the counters of the fixture's state.
 */
#include "InterpreterFixture.h"
#include "measurement/interpreter/ValueRoutines.h"

namespace measurement::interpreter::testing {
namespace {

class ArrayValueTest : public ValueFixture {
 protected:
  // The elements as program text, holes as "_".
  static std::string elements(const APMPArrayValue& a) {
    std::string out;
    for (std::uint64_t i = 0; i < a.count(); ++i) {
      if (i) out += ",";
      // The raw element is inspected because a normal read gives undefined for a hole as well,
      // which would hide the difference between a hole and a stored undefined.
      out += a.rawElementAt(i).isHole() ? "_" : text(a.rawElementAt(i));
    }
    return out;
  }
  static std::string names(const ValueList& list) {
    std::string out;
    for (const V& v : list) out += (out.empty() ? "" : ",") + text(v);
    return out;
  }
};

TEST_F(ArrayValueTest, WritingPastTheEndLeavesHoles) {
  auto a = array({});
  APMPError error;
  // The value comes first, then the property. Writing index 5 of an empty array makes the length
  // 6, with holes at 0 to 4.
  a->setValue(str(u"x"), num(5), error);
  // A string that is not an index becomes a named property and leaves the count alone.
  a->setValue(num(1), str(u"name"), error);
  ASSERT_FALSE(error);
  EXPECT_EQ(a->count(), 6u);
  EXPECT_EQ(elements(*a), "_,_,_,_,_,x");
  EXPECT_FALSE(a->hasProperty(num(2), error));
  EXPECT_TRUE(a->hasProperty(str(u"5"), error));
  EXPECT_TRUE(a->hasProperty(str(u"name"), error));
  EXPECT_FALSE(a->hasProperty(str(u"length"), error));
  EXPECT_TRUE(a->valueForProperty(num(2), error).isUndefined());
  EXPECT_TRUE(a->valueForProperty(num(99), error).isUndefined());
  EXPECT_EQ(text(a->valueForProperty(str(u"length"), error)), "6");
  // The string is read as a number with blanks trimmed, so " 5" reaches index 5.
  EXPECT_EQ(text(a->valueForProperty(str(u" 5"), error)), "x");
  // Named properties come before indexes; holes and "length" are not listed.
  EXPECT_EQ(names(a->allPropertyNames(error)), "name,5");
  // Holes join as empty text, so five of them leave five commas before the x.
  EXPECT_EQ(text(V(a)), ",,,,,x");
  EXPECT_FALSE(error);

  // Removing the last index leaves a hole; the array does not get shorter.
  a->removeValueForProperty(num(5), error);
  EXPECT_EQ(a->count(), 6u);
  EXPECT_FALSE(a->hasProperty(num(5), error));
  a->removeValueForProperty(num(50), error);
  EXPECT_EQ(a->count(), 6u);
}

TEST_F(ArrayValueTest, Length) {
  auto a = array({num(1), num(2), num(3), num(4)});
  APMPError error;
  a->setValue(num(2), str(u"length"), error);
  EXPECT_EQ(elements(*a), "1,2");
  // Text that is no number is refused as a length, and the elements stay as they were.
  a->setValue(str(u"x"), str(u"length"), error);
  EXPECT_TRUE(error.is(kAPMPErrorInvalidLength));
  EXPECT_EQ(elements(*a), "1,2");

  // The error from the refused length would otherwise still be set at the EXPECT_FALSE below.
  error.clear();
  a->setValue(num(4), str(u"length"), error);
  EXPECT_EQ(elements(*a), "1,2,_,_");
  // The last element is a hole: it reads as undefined but still counts, so the length falls from 4
  // to 3.
  EXPECT_TRUE(a->removeLastElement(error).isUndefined());
  EXPECT_EQ(a->count(), 3u);
  EXPECT_FALSE(error);

  // A number or an array whose text is "length" is a name, not the length.
  a->setValue(num(7), V(array({str(u"length")})), error);
  // The one-element array was used as a key, so its text "length" became a property name and the
  // count did not change to 7.
  EXPECT_EQ(a->count(), 3u);
  EXPECT_EQ(text(a->propertyMap().valueForName(u"length")), "7");
}

TEST_F(ArrayValueTest, IndexesBeyondAnyArrayAreRefusedBeforeAllocating) {
  auto a = array({num(1)});
  // Taken before the refused writes, so the loop can show that none of them changed the cell
  // count.
  const std::uint64_t cells = state_->cellCount();
  struct Case {
    const char* label;
    V value;
    V property;
  };
  // kMaxArrayLength is a valid length but not a valid index: writing there would need a length one
  // greater.
  const Case cases[] = {
      {"index 1e15", num(0), num(1e15)},
      {"index at the bound", num(0), num(RuntimeLimits::kMaxArrayLength)},
      {"length 4294967296", num(4294967296.0), str(u"length")},
      {"length beyond the bound", num(RuntimeLimits::kMaxArrayLength + 1), str(u"length")},
      {"length -1", num(-1), str(u"length")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    a->setValue(c.value, c.property, error);
    EXPECT_TRUE(error.is(kAPMPErrorInvalidLength));
    EXPECT_EQ(a->count(), 1u);
    EXPECT_EQ(state_->cellCount(), cells);
  }
  APMPError error;
  // The largest valid index fills the array to exactly its bound, so the append that follows has
  // no room left.
  a->setValue(num(9), num(RuntimeLimits::kMaxArrayLength - 1), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(a->count(), RuntimeLimits::kMaxArrayLength);
  // Growth other than by index or length: the resource limit.
  a->appendElements(ValueList{num(1)}, error);
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
  EXPECT_EQ(a->count(), RuntimeLimits::kMaxArrayLength);
}

TEST_F(ArrayValueTest, RangeOperations) {
  APMPError error;
  auto a = array({num(1), num(2), num(3), num(4)});
  // The arguments are a start and a count, not a start and an end: 1 and 2 give the elements at
  // indexes 1 and 2. A count or start past the end is cut to what exists.
  EXPECT_EQ(elements(*a->subarrayWithRange(1, 2, error)), "2,3");
  EXPECT_EQ(elements(*a->subarrayWithRange(3, 10, error)), "4");
  EXPECT_EQ(elements(*a->subarrayWithRange(10, 10, error)), "");

  ValueList removed = a->spliceFrom(1, 2, ValueList{str(u"a"), str(u"b"), str(u"c")}, error);
  EXPECT_EQ(names(removed), "2,3");
  EXPECT_EQ(elements(*a), "1,a,b,c,4");
  // The array has five elements, so a start of -5 lands on index 0.
  removed = a->spliceFrom(-5, 1, {}, error);
  EXPECT_EQ(names(removed), "1");
  // A start past the end is moved to the end, so nothing is removed and the 9 is appended.
  removed = a->spliceFrom(99, 5, ValueList{num(9)}, error);
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(elements(*a), "a,b,c,4,9");
  // A negative count removes nothing.
  removed = a->spliceFrom(1, -3, {}, error);
  EXPECT_TRUE(removed.empty());

  a->reverse(error);
  EXPECT_EQ(elements(*a), "9,4,c,b,a");
  EXPECT_EQ(text(a->removeFirstElement(error)), "9");
  // Prepending and appending return the new length; the values keep their order, so 7 ends up
  // before 8.
  EXPECT_EQ(a->prependElements(ValueList{num(7), num(8)}, error), 6u);
  EXPECT_EQ(a->appendElements(ValueList{num(0)}, error), 7u);
  EXPECT_EQ(elements(*a), "7,8,4,c,b,a,0");
  EXPECT_FALSE(error);

  auto empty = array({});
  EXPECT_TRUE(empty->removeFirstElement(error).isUndefined());
  EXPECT_TRUE(empty->removeLastElement(error).isUndefined());
}

TEST_F(ArrayValueTest, ConcatKeepsHolesAndRefusesControlValues) {
  APMPError error;
  auto a = array({num(1)});
  a->setLength(2, error);
  // The array is joined to itself, so the elements added must be those it held before growing; the
  // hole is copied as a hole.
  a->concat(V(a), error);
  EXPECT_EQ(elements(*a), "1,_,1,_");
  // A value that is not an array is added as one element.
  a->concat(str(u"s"), error);
  EXPECT_EQ(elements(*a), "1,_,1,_,s");
  a->concat(V(APMPControlValue::breakValue()), error);
  EXPECT_TRUE(error.is(kAPMPErrorWrongType));
  EXPECT_EQ(a->count(), 5u);
}

TEST_F(ArrayValueTest, SearchSkipsHoles) {
  APMPError error;
  auto a = array({num(1), V(), num(2), num(1)});
  // Raising the length from 4 to 6 puts holes at 4 and 5, after the undefined stored at 1.
  a->setLength(6, error);
  EXPECT_EQ(a->indexOfValue(num(1), 0, error), 0);
  EXPECT_EQ(a->indexOfValue(num(1), 1, error), 3);
  // The backward search starts at index 2, so the 1 at index 3 is not seen. A start of 99 is cut
  // to the last element.
  EXPECT_EQ(a->lastIndexOfValue(num(1), 2, error), 0);
  EXPECT_EQ(a->lastIndexOfValue(num(1), 99, error), 3);
  // The stored undefined is found; the holes after it are not.
  EXPECT_EQ(a->indexOfValue(V(), 0, error), 1);
  EXPECT_EQ(a->indexOfValue(V(), 2, error), -1);
  // The search does not convert between kinds: the string "1" does not match the number 1.
  EXPECT_EQ(a->indexOfValue(str(u"1"), 0, error), -1);
  EXPECT_FALSE(error);
}

TEST_F(ArrayValueTest, JoinEndsOnSelfReferenceAndDepth) {
  APMPError error;
  auto a = array({num(1)});
  // The array becomes 1, itself, 2. Reached again while it is being joined, it contributes empty
  // text, hence the two adjacent commas.
  a->appendElements(ValueList{V(a), num(2)}, error);
  EXPECT_EQ(text(V(a)), "1,,2");
  auto selfOnly = array({});
  selfOnly->appendElements(ValueList{V(selfOnly)}, error);
  EXPECT_EQ(text(V(selfOnly)), "");

  // 300 arrays, each holding the next: past the join depth.
  auto outer = array({});
  auto current = outer;
  for (int i = 0; i < 300; ++i) {
    auto next = array({num(i)});
    current->appendElements(ValueList{V(next)}, error);
    // Moving on to the new array makes a chain, each link one level deeper, instead of 300
    // siblings in outer.
    current = next;
  }
  EXPECT_EQ(text(V(outer)), "<error 19>");
  // These two arrays contain themselves and are swept by hand; the chain under outer has no such
  // cycle.
  a->sweep();
  selfOnly->sweep();
}

// However an array shrinks, it keeps room for at most about twice what it
// holds, and keeps what it holds.
TEST_F(ArrayValueTest, ShrinkingGivesBackSpareStorage) {
  APMPError error;
  auto a = array({});
  // Grows the array to over a million holes, so that cutting it to 1 has a lot of storage to give
  // back.
  a->setLength(1'048'576, error);
  a->setValue(num(7), num(0), error);
  a->setLength(1, error);
  EXPECT_EQ(elements(*a), "7");
  EXPECT_LE(a->storage(), 16u);

  // Pushed one by one to 1,000, then popped, shifted and spliced away.
  for (int i = 0; i < 1000; ++i) a->appendElements(ValueList{num(i)}, error);
  // The 7 is still at the front, so 1,001 elements less 700 leaves 301: the 7 and then 0 to 299.
  for (int i = 0; i < 700; ++i) a->removeLastElement(error);
  EXPECT_EQ(a->count(), 301u);
  EXPECT_LE(a->storage(), 2 * a->count());
  // Shifting 200 removes the 7 and 0 to 198, leaving 199 to 299. The splice below then takes 90
  // more, 199 to 288, and eleven remain.
  for (int i = 0; i < 200; ++i) a->removeFirstElement(error);
  EXPECT_LE(a->storage(), 2 * a->count());
  a->spliceFrom(0, 90, {}, error);
  EXPECT_EQ(elements(*a), "289,290,291,292,293,294,295,296,297,298,299");
  EXPECT_LE(a->storage(), 2 * a->count());
  EXPECT_FALSE(error);
}

// Values spliced in are inserted as one range: the tail moves once, and the
// work charged is the tail and the values.
TEST_F(ArrayValueTest, SpliceInsertsItsValuesAsOneRange) {
  APMPError error;
  auto a = array({num(1), num(2), num(3)});
  ValueList values;
  for (int i = 0; i < 5; ++i) values.push_back(num(10 + i));
  // Starting from zero lets the count below show the cost of the splice alone.
  state_->setInstructionCount(0);
  ValueList removed = a->spliceFrom(1, 1, values, error);
  EXPECT_EQ(names(removed), "2");
  EXPECT_EQ(elements(*a), "1,10,11,12,13,14,3");
  // The two elements from index 1 on, 2 and 3, plus the five inserted values.
  EXPECT_EQ(state_->instructionCount(), 2 + 5);
  // At the end, and before a long tail.
  a->spliceFrom(99, 0, ValueList{num(9)}, error);
  EXPECT_EQ(elements(*a), "1,10,11,12,13,14,3,9");
  a->setLength(100'000, error);
  values.assign(100'000, num(5));
  a->spliceFrom(0, 0, values, error);
  EXPECT_EQ(a->count(), 200'000u);
  // Index 99,999 holds the last inserted value, and index 100,000 the element that used to be
  // first. Being off by one in moving the tail would show here.
  EXPECT_EQ(text(a->elementAt(99'999)), "5");
  EXPECT_EQ(text(a->elementAt(100'000)), "1");
  EXPECT_FALSE(error);
}

TEST_F(ArrayValueTest, BulkWorkIsCharged) {
  APMPError error;
  auto a = array({});
  a->setLength(1000, error);
  // Leaves 999 units of budget, one short of the 1,000 that the elements alone cost.
  state_->setInstructionCount(RuntimeLimits::kInstructionBudget - 999);
  EXPECT_EQ(text(V(a)), "<error 18>");
  // The refused charge is not partly applied: the count is unchanged.
  EXPECT_EQ(state_->instructionCount(), RuntimeLimits::kInstructionBudget - 999);
  state_->setInstructionCount(0);
  EXPECT_EQ(text(V(a)).size(), 999u);
  // One per element, and one per 64 units appended (the 999 separators).
  EXPECT_EQ(state_->instructionCount(), 1000 + 16);
}

}  // namespace
}  // namespace measurement::interpreter::testing
