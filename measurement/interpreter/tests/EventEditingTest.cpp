/*
 * Runs small programs in entity notation through APMPEventEditing and checks what they do to an
 * event. A program is loaded first, and its top-level statements run during that load, registering
 * callbacks through "reg". Handling an event then runs those callbacks, which may edit the event
 * or emit new ones. The outcome is read from the returned bool, the APMPError, the program's
 * globals and the event context. Tests that need separate state build their own host instead of
 * using the fixture's.
 */
#include "EntityNotation.h"
#include "ProgramFixture.h"
#include "measurement/interpreter/APMPEventEditing.h"

#include <cmath>
#include <limits>

namespace measurement::interpreter::testing {
namespace {

using platform::plist::Dictionary;
using platform::plist::Value;

// The helpers every program below starts with.
constexpr const char* kPrelude =
    "(41 \"reg\" \"emit\" \"order\") (3 \"order\" \"\")"
    " (3 \"reg\" (require \"internal.registerCallback\"))"
    " (3 \"emit\" (require \"internal.eventLogger\")) ";

// GoogleTest makes a new fixture for each test, so globals and callbacks do not pass from one test
// to the next. Several loads within one test do go to the same host.
class EventEditingTest : public ::testing::Test {
 protected:
  // The mix of types matters: "count" is an integer and "price" a double, so 3.7 written to both
  // is stored as 3 in the first and 3.7 in the second. "label" is text, so a number written to it
  // becomes text.
  APMPEvent input_{
      "purchase", 10.5,
      Dictionary{
          {"count", Value(2)}, {"price", Value(2.5)}, {"_c", Value(1)}, {"label", Value("x")}}};
  APMPEventEditing host_;
  APMPError error_;

  // The error is cleared first so that the checks that follow see this load's outcome alone. A
  // load that gets as far as running also sets "order" back to the empty text, through the
  // prelude.
  bool load(const std::string& instructions, std::vector<RuntimeActivity> activities = {}) {
    error_.clear();
    RuntimeProgram program{EntityNotation::parseAll(std::string(kPrelude) + instructions),
                           std::move(activities)};
    return host_.loadProgram(program, error_);
  }
  bool handle() {
    error_.clear();
    return host_.handleEvent(input_, error_);
  }
  // Gives a global in printed form: a string keeps its quotes, and a name without a value reads
  // "undefined".
  std::string global(const char16_t* name) {
    return showValue(host_.runtime().globalScope()->valueForName(name));
  }
  const APMPEvent& output() const { return host_.eventContext().outputEvent(); }
};

TEST_F(EventEditingTest, LoadingPrograms) {
  // A return at top level fails the load, but statements before it have already run and are not
  // undone, so "order" holds "ran".
  EXPECT_FALSE(load("(3 \"order\" \"ran\") (36 1)"));
  EXPECT_TRUE(error_.is(kAPMPEventEditingControlValueAtTop));
  EXPECT_EQ(global(u"order"), "\"ran\"");

  // An activity is matched by name to a function the instructions define, and its map becomes that
  // function's argument. Here "setup" receives {k:7} as "data" and stores its "k", so "order" ends
  // as 7.
  RuntimeActivity activity{"setup", EntityNotation::parseAll("(8 \"k\" 7)")};
  EXPECT_TRUE(
      load("(50 \"setup\" (7 \"data\") (3 \"order\" (16 (15 \"data\") \"k\")))", {activity}));
  EXPECT_EQ(global(u"order"), "7");

  // An activity fails the load in two ways, told apart by code: no function bears its name, or its
  // data is not a map, as with the 5 below.
  EXPECT_FALSE(load("", {RuntimeActivity{"nothing", EntityNotation::parseAll("(8)")}}));
  EXPECT_TRUE(error_.is(kAPMPEventEditingActivityNotFunction));
  EXPECT_FALSE(
      load("(50 \"setup\" (7 \"d\"))", {RuntimeActivity{"setup", EntityNotation::parseAll("5")}}));
  EXPECT_TRUE(error_.is(kAPMPEventEditingActivityNotMap));
}

// A program beyond the bounds runs nothing; one within them pays for its
// conversion from the load's budget before it begins.
TEST_F(EventEditingTest, ProgramsAreBoundedBeforeTheyAreConverted) {
  // Each entry takes two characters, a space and a digit, which the substr below relies on. The
  // entries alone reach the limit, so the list around them and the other statements push the
  // program over it.
  std::string numbers;
  for (std::uint64_t i = 0; i < RuntimeLimits::kMaxProgramEntities; ++i) numbers += " 1";
  EXPECT_FALSE(load("(3 \"order\" \"ran\") (7" + numbers + ")"));
  EXPECT_TRUE(error_.is(kAPMPErrorResourceLimit));
  // Not even the prelude ran, or "order" would be the empty text.
  EXPECT_EQ(global(u"order"), "undefined");

  APMPEventEditing host;
  error_.clear();
  // Dropping 2 * 1000 characters removes 1,000 numbers and leaves a program within the bounds. It
  // goes to a separate host without the prelude, so its entities can be counted exactly: the
  // remaining numbers and the one list that holds them.
  const RuntimeProgram program{EntityNotation::parseAll("(7" + numbers.substr(2 * 1000) + ")"), {}};
  ASSERT_TRUE(host.loadProgram(program, error_));
  const std::uint64_t entities = RuntimeLimits::kMaxProgramEntities - 1000 + 1;
  EXPECT_GE(static_cast<std::uint64_t>(host.runtime().state()->instructionCount()),
            entities * RuntimeLimits::kInstructionsPerEntity);
}

// "mark" returns a callback that remembers its tag and appends it to "order", so the final text
// records the running order. Callbacks run by ascending key, and a later registration must not
// replace an earlier one with the same priority.
TEST_F(EventEditingTest, Priorities) {
  ASSERT_TRUE(
      load("(50 \"mark\" (7 \"tag\") (36 (51 \"\" (7 \"e\") (3 \"order\" (0 (15 \"order\") (15 "
           "\"tag\"))) (36 0))))"
           " (reg 0 (mark \"a\") (8 \"type\" \"edit\" \"priority\" 5))"
           " (reg 0 (mark \"b\") (8 \"type\" \"edit\" \"priority\" 5))"
           " (reg 0 (mark \"c\") (8 \"type\" \"edit\" \"priority\" 3))"
           " (reg 0 (mark \"d\") (8 \"type\" \"create\" \"priority\" 2147483647))"
           " (reg 0 (mark \"e\") (8 \"type\" \"create\" \"priority\" 2147483647))"
           " (reg 0 (mark \"f\") (8 \"type\" \"create\"))"));
  std::vector<std::int64_t> edits;
  for (const auto& [key, callback] : host_.callbackHandler().editCallbacks()) edits.push_back(key);
  // "a" takes key 5, "b" asks for 5 as well and moves to 6, and "c" takes 3, so the edits run as
  // c, a, b.
  EXPECT_EQ(edits, (std::vector<std::int64_t>{3, 5, 6}));
  std::vector<std::int64_t> creates;
  for (const auto& [key, callback] : host_.callbackHandler().createCallbacks())
    creates.push_back(key);
  // "f" gives no priority and gets 1000. "e" collides with "d" and moves to 2147483648, which no
  // longer fits 32 bits, so keys must stay 64 bits wide.
  EXPECT_EQ(creates, (std::vector<std::int64_t>{1000, 2147483647, 2147483648}));
  handle();
  // The edit callbacks come before the create callbacks, even though "f" at 1000 would otherwise
  // follow "b" at 6 in the same way.
  EXPECT_EQ(global(u"order"), "\"cabfde\"");

  APMPEditingCallbackHandler::Registry registry;
  APMPEditingCallbackHandler::addCallback(registry, nullptr, 1);
  APMPEditingCallbackHandler::addCallback(registry, nullptr, 100);
  // A taken key sends the newcomer one past the highest key, not into the nearest gap: with 1 and
  // 100 present, a second 1 becomes 101, not 2.
  EXPECT_EQ(APMPEditingCallbackHandler::addCallback(registry, nullptr, 1), 101);
}

// An error raised inside "reg" ends the program and comes out of the load. The rows cover a bad
// type name, a missing type, a callback that is no function, options that are no map, and too few
// arguments.
TEST_F(EventEditingTest, RegistrationErrors) {
  EXPECT_FALSE(load("(reg 0 (51 \"\" (7)) (8 \"type\" \"x\"))"));
  EXPECT_TRUE(error_.is(kAPMPEventEditingUnknownRuleType));
  EXPECT_FALSE(load("(reg 0 (51 \"\" (7)) (8 \"priority\" 1))"));
  EXPECT_TRUE(error_.is(kAPMPEventEditingMissingType));
  EXPECT_FALSE(load("(reg 0 5 (8 \"type\" \"edit\"))"));
  EXPECT_TRUE(error_.is(kAPMPErrorWrongType));
  EXPECT_FALSE(load("(reg 0 (51 \"\" (7)) 5)"));
  EXPECT_TRUE(error_.is(kAPMPErrorWrongType));
  EXPECT_FALSE(load("(reg 0 (51 \"\" (7)))"));
  EXPECT_TRUE(error_.is(kAPMPErrorArgumentCount));
  // Registers the same function 1,001 times, as "create" for even "i" and "edit" for odd. The
  // first 1,000 split evenly between the registries and the next one fails, so the limit applies
  // to both together. Those already registered stay.
  EXPECT_FALSE(
      load("(41 \"i\") (3 \"i\" 0) (52 \"f\" (51 \"\" (7)))"
           " (42 (23 (15 \"i\") 1001) (3 \"i\" (0 (15 \"i\") 1)) false"
           "   (46 (reg 0 (15 \"f\") (8 \"type\" (39 (25 (15 \"i\") 2) \"edit\" \"create\")))))"));
  EXPECT_TRUE(error_.is(kAPMPEventEditingTooManyCallbacks));
  EXPECT_EQ(host_.callbackHandler().editCallbacks().size() +
                host_.callbackHandler().createCallbacks().size(),
            1000u);
}

// The callback's return value decides whether its edits are kept. The numbers 0 and 7 keep them;
// 2, the text "0" and no return at all discard them.
TEST_F(EventEditingTest, EditCodes) {
  struct Case {
    const char* ending;  // what the renaming callback does last
    bool kept;
  };
  const Case cases[] = {
      {"(36 0)", true}, {"(36 7)", true}, {"", false}, {"(36 2)", false}, {"(36 \"0\")", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    APMPEventEditing host;
    RuntimeProgram program{
        EntityNotation::parseAll(
            std::string(kPrelude) +
            "(reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setEventName\" (7 \"renamed\")) " +
            c.ending + ") (8 \"type\" \"edit\"))"),
        {}};
    APMPError error;
    ASSERT_TRUE(host.loadProgram(program, error));
    // Discarded edits make handleEvent return false without an error, so false alone does not mean
    // that something failed.
    EXPECT_EQ(host.handleEvent(input_, error), c.kept);
    EXPECT_FALSE(error);
    EXPECT_EQ(host.eventContext().outputEvent().name(), c.kept ? "renamed" : "purchase");
    EXPECT_EQ(host.hasEdits(), c.kept);
  }
}

// Edits are committed callback by callback. The first, at priority 1, finishes and its edit
// stands; the second renames the event and then calls a method on null, which takes back the
// rename and keeps the third from running.
TEST_F(EventEditingTest, AFailingCallbackUndoesItsEditsAndStopsTheRun) {
  ASSERT_TRUE(
      load("(reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setParamValue\" (7 \"count\" 9)) (36 0)) (8 "
           "\"type\" \"edit\" \"priority\" 1))"
           " (reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setEventName\" (7 \"renamed\")) (2 (45) "
           "\"x\" (7)))"
           "   (8 \"type\" \"edit\" \"priority\" 2))"
           " (reg 0 (51 \"\" (7 \"e\") (3 \"order\" \"late\") (36 0)) (8 \"type\" \"edit\" "
           "\"priority\" 3))"));
  EXPECT_FALSE(handle());
  EXPECT_TRUE(error_.is(kAPMPErrorMethodOnNull));
  EXPECT_EQ(output().name(), "purchase");
  EXPECT_EQ(*output().parameterForName("count"), Value(9));  // the first callback's edit stays
  // "late" would be here if the third callback had run.
  EXPECT_EQ(global(u"order"), "\"\"");
}

TEST_F(EventEditingTest, EventObjectMethods) {
  ASSERT_TRUE(load(
      "(41 \"seen\")"
      " (reg 0 (51 \"\" (7 \"e\")"
      "   (3 \"seen\" (7 (2 (15 \"e\") \"getEventName\" (7)) (2 (15 \"e\") \"getTimestamp\" (7))"
      "               (2 (15 \"e\") \"getParamValue\" (7 \"count\")) (2 (15 \"e\") "
      "\"getParamValue\" (7 \"none\"))"
      "               (2 (15 \"e\") \"getParams\" (7))"
      "               (2 (15 \"e\") \"setParamValue\" (7 \"label\" 7))"
      "               (2 (15 \"e\") \"setParamValue\" (7 \"_c\" 5))"
      "               (2 (15 \"e\") \"setParamValue\" (7 \"price\" 3.7))"
      "               (2 (15 \"e\") \"setParamValue\" (7 \"count\" 3.7))"
      "               (2 (15 \"e\") \"setParamValue\" (7 \"_el\" 12.9))"
      "               (2 (15 \"e\") \"hasOwnProperty\" (7 \"x\"))))"
      "   (36 0)) (8 \"type\" \"edit\"))"));
  // The callback gathers the result of every call in "seen". The reads come before the writes in
  // the array, so they show the input's values.
  EXPECT_TRUE(handle());
  // A setter answers the value it was given, not the one stored: "label" answers the number 7
  // while the event holds the text "7". A missing parameter reads as null.
  EXPECT_EQ(
      global(u"seen"),
      "[\"purchase\",10.5,2,null,{_c:1,count:2,label:\"x\",price:2.5},7,5,3.7,3.7,12.9,false]");
  // "_c" keeps its 1 although 5 was written, and "_el", new to this event, is cut from 12.9 to 12.
  EXPECT_EQ(output().parameters(), (Dictionary{{"count", Value(3)},
                                               {"price", Value(3.7)},
                                               {"_c", Value(1)},
                                               {"label", Value("7")},
                                               {"_el", Value(12)}}));
  ASSERT_TRUE(
      load("(reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setEventName\" (7 (45)))) (8 \"type\" "
           "\"edit\"))"));
  EXPECT_FALSE(handle());
  EXPECT_TRUE(error_.is(kAPMPErrorWrongType));
}

// The rule depends on the name as well as on the stored value. A stored integer cuts a new number
// to an integer, stored text turns it into text, and "_internal" keeps what it has. "_el", "_err"
// and "_syn" become integers even with nothing stored; NaN gives 0 and 1e300 the largest int64.
TEST_F(EventEditingTest, Normalisation) {
  struct Case {
    const char* name;
    // Empty when the event has no such parameter yet; it is then passed as a null pointer.
    std::optional<Value> stored;
    Value value;
    Value expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"count", Value(2), Value(3.7), Value(3)},
      {"count", Value(2.5), Value(3.7), Value(3.7)},
      {"_internal", Value(1), Value(5.0), Value(1)},
      {"_el", std::nullopt, Value(12.9), Value(12)},
      {"_err", Value(1), Value(nan), Value(0)},
      {"_syn", std::nullopt, Value(1e300), Value(std::numeric_limits<std::int64_t>::max())},
      {"label", Value("x"), Value(7.0), Value("7")},
      {"label", Value("x"), Value(3.7), Value("3.7")},
      {"fresh", std::nullopt, Value(2.5), Value(2.5)},
      {"count", Value(2), Value("text"), Value("text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(APMPEvent::normalizedValue(c.name, c.stored ? &*c.stored : nullptr, c.value),
              c.expected);
  }
}

TEST_F(EventEditingTest, Equality) {
  const APMPEvent base{"e", 1.0, Dictionary{{"n", Value(1)}}};
  struct Case {
    const char* label;
    APMPEvent other;
    bool equal;
  };
  const Case cases[] = {
      {"same", APMPEvent{"e", 1.0, Dictionary{{"n", Value(1)}}}, true},
      {"integer against double", APMPEvent{"e", 1.0, Dictionary{{"n", Value(1.0)}}}, false},
      {"time changed", APMPEvent{"e", 1.5, Dictionary{{"n", Value(1)}}}, false},
      {"name changed", APMPEvent{"f", 1.0, Dictionary{{"n", Value(1)}}}, false},
      {"parameter added", APMPEvent{"e", 1.0, Dictionary{{"n", Value(1)}, {"m", Value(2)}}}, false},
      {"parameter removed", APMPEvent{"e", 1.0, Dictionary{}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.other.isEqualToEvent(base), c.equal);
    // Compared both ways round, so that a parameter present on one side alone is noticed whichever
    // event is asked.
    EXPECT_EQ(base.isEqualToEvent(c.other), c.equal);
  }
  // Writing null to a parameter removes it.
  ASSERT_TRUE(
      load("(reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setParamValue\" (7 \"count\" (45))) (36 0))"
           " (8 \"type\" \"edit\"))"));
  EXPECT_TRUE(handle());  // a removal alone is an edit
  EXPECT_FALSE(output().hasParameterName("count"));
  EXPECT_TRUE(host_.hasEdits());
}

TEST_F(EventEditingTest, CreatingEvents) {
  ASSERT_TRUE(
      load("(reg 0 (51 \"\" (7 \"e\") (emit \"made\" 1.9 (8 \"count\" 4.5 \"extra\" (45)))) (8 "
           "\"type\" \"create\"))"));
  // Emitting an event makes handleEvent return true, while hasEdits stays false because the input
  // was left alone. The callback needs no return value for its event to be logged.
  EXPECT_TRUE(handle());
  EXPECT_FALSE(host_.hasEdits());
  ASSERT_EQ(host_.eventContext().eventsToLog().size(), 1u);
  const APMPEvent& made = host_.eventContext().eventsToLog()[0];
  EXPECT_EQ(made.name(), "made");
  // The timestamp 1.9 is cut to 1, and "extra", being null, is left out of the parameters.
  EXPECT_EQ(made.timestamp(), 1);
  EXPECT_EQ(made.parameters(),
            (Dictionary{{"count", Value(4)}}));  // normalised against the input's integer

  ASSERT_TRUE(load("(reg 0 (51 \"\" (7 \"e\") (emit \"x\" 1)) (8 \"type\" \"create\"))"));
  EXPECT_FALSE(handle());
  EXPECT_TRUE(error_.is(kAPMPErrorArgumentCount));

  APMPEventEditing notAMap;
  APMPError mapError;
  ASSERT_TRUE(notAMap.loadProgram(
      RuntimeProgram{EntityNotation::parseAll(std::string(kPrelude) +
                                              "(reg 0 (51 \"\" (7 \"e\") (emit \"x\" 1 (7 1)))"
                                              " (8 \"type\" \"create\"))"),
                     {}},
      mapError));
  EXPECT_FALSE(notAMap.handleEvent(input_, mapError));
  EXPECT_TRUE(mapError.is(kAPMPErrorWrongType));  // parameters that are no map
  EXPECT_TRUE(notAMap.eventContext().eventsToLog().empty());

  // An endless loop of emits ends in an error at kMaxCreatedEvents. The events made up to then
  // remain in the context even though handleEvent returns false.
  APMPEventEditing many;
  RuntimeProgram program{
      EntityNotation::parseAll(
          std::string(kPrelude) +
          "(reg 0 (51 \"\" (7 \"e\") (42 true (44) false (46 (emit \"x\" 1 (8)))))"
          " (8 \"type\" \"create\"))"),
      {}};
  APMPError error;
  ASSERT_TRUE(many.loadProgram(program, error));
  EXPECT_FALSE(many.handleEvent(input_, error));
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
  EXPECT_EQ(many.eventContext().eventsToLog().size(), APMPEventContext::kMaxCreatedEvents);
}

TEST_F(EventEditingTest, EveryEventStartsWithAFreshBudget) {
  // The loop searches a long text for nothing: each search charges the
  // text it would touch, so a budget ends after a few dozen passes.
  ASSERT_TRUE(load(
      "(41 \"hay\") (3 \"hay\" \"a\") (42 (23 (16 (15 \"hay\") \"length\") 1000000) (44) false"
      "   (46 (3 \"hay\" (0 (15 \"hay\") (15 \"hay\")))))"
      " (reg 0 (51 \"\" (7 \"e\") (42 true (7) false (46 (2 (15 \"hay\") \"indexOf\" (7 \"\")))))"
      "   (8 \"type\" \"edit\"))"));
  // The count after the first run is the baseline; later runs must return to it, so that 100
  // exhausted events leave nothing behind.
  std::size_t tracked = 0;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(handle());
    EXPECT_TRUE(error_.is(kAPMPErrorBudgetExhausted));
    if (i == 0) tracked = host_.runtime().objectManager().trackedObjects().size();
    EXPECT_EQ(host_.runtime().objectManager().trackedObjects().size(), tracked);
  }
  EXPECT_EQ(output().name(), "purchase");
}

// Module objects and the event object are made natively, not by the
// factories; programs can still tie them into cycles, which must go with
// the host.
TEST(EventEditingLifetimeTest, CyclesThroughModulesAndTheEventObjectGoWithTheHost) {
  // Weak pointers let the test watch the objects without keeping them alive.
  std::vector<std::weak_ptr<APMPMarkable>> tracked;
  {
    APMPEventEditing host;
    APMPError error;
    // Ties "reg" and "require" to themselves, the platform module and its "getVersion" to each
    // other, and the event object to itself. The event object is also pushed into the global
    // "kept", so it outlives its callback.
    RuntimeProgram program{EntityNotation::parseAll(
        std::string(kPrelude) +
        "(41 \"kept\") (3 \"kept\" (7))"
        " (43 (15 \"reg\") \"self\" (15 \"reg\"))"
        " (43 (15 \"require\") \"self\" (15 \"require\"))"
        " (43 (require \"internal.platform\") \"inner\" (16 (require \"internal.platform\") \"getVersion\"))"
        " (43 (16 (require \"internal.platform\") \"getVersion\") \"outer\" (require \"internal.platform\"))"
        " (reg 0 (51 \"\" (7 \"e\") (43 (15 \"e\") \"self\" (15 \"e\")) (2 (15 \"kept\") \"push\" (7 (15 \"e\")))"
        "            (2 (15 \"e\") \"setEventName\" (7 \"renamed\")) (36 0))"
        "      (8 \"type\" \"edit\"))"),
        {}};
    ASSERT_TRUE(host.loadProgram(program, error));
    // After collections the reachable module objects still answer.
    APMPEvent event("e", 1, {});
    ASSERT_TRUE(host.handleEvent(event, error));
    ASSERT_TRUE(host.handleEvent(event, error));
    EXPECT_EQ(host.eventContext().outputEvent().name(), "renamed");
    // Taken after both events, just before the host goes out of scope, so the list includes the
    // event objects held by "kept".
    for (const auto& object : host.runtime().objectManager().trackedObjects()) tracked.push_back(object);
  }
  for (const auto& object : tracked) EXPECT_TRUE(object.expired());
}

}  // namespace
}  // namespace measurement::interpreter::testing
