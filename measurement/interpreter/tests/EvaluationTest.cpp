/*
 * Tests evaluation, value conversion and sorting with a small command set of its own in place of
 * the language's. Program text becomes entities, the converter turns those into runtime values,
 * and the evaluator hands each known command to a handler in TestCommands, which evaluates its
 * arguments itself or keeps them as statements. The tests share the fixture's runtime and global
 * scope, so variables, the instruction count and budget carry over from one eval to the next
 * within a test. Conversion is also checked against property list values in both directions.
 */
#include "ProgramFixture.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace measurement::interpreter::testing {
namespace {

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Value;

// A few commands of our own, so evaluation is tested apart from the
// language's command sets.
class TestCommands : public APMPCommandEvaluator {
 public:
  using Handler = std::function<V(const ValueList&, APMPScope&, APMPError&)>;

  // Handlers receive their arguments unevaluated and decide what to run. Most call
  // APMPEvaluateArguments first and look at the error before touching the results. They index
  // arguments without counting them, so a test program must pass as many as the handler reads.
  TestCommands() {
    // A bare (ret) carries undefined. The result is a control value, which is what makes a
    // surrounding statement list stop.
    handlers_[u"ret"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      return V(APMPControlValue::returnValueWithData(v.empty() ? V() : v[0]));
    };
    handlers_[u"get"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      return e ? V() : s.valueForName(v[0].textPayload());
    };
    handlers_[u"set"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (!e) s.setValue(v[0].textPayload(), v[1], e);
      return e ? V() : v[1];
    };
    // (fn "name" "a,b" body...): binds a function.
    handlers_[u"fn"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      std::vector<Text> parameters;
      // Name and parameter list are read straight from the arguments without evaluation, so both
      // must be string literals.
      Text list = a[1].textPayload();
      // For "a,b" the first comma is at 1, giving "a" and a new start of 2; the next search finds
      // none, is cut to the size 3, gives "b" and moves start to 4, which ends the loop. An empty
      // list gives no parameters.
      for (std::size_t start = 0; start < list.size();) {
        std::size_t comma = std::min(list.find(u',', start), list.size());
        parameters.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
      // Everything from the third argument on is stored as the body without being run. The scope
      // is passed as a shared pointer because the function may be called long after this command
      // has returned.
      auto function = APMPObjectManager::functionValueWithFunctionName(
          a[0].textPayload(), parameters, ValueList(a.begin() + 2, a.end()), s.shared_from_this(),
          e);
      if (e) return V();
      s.setValue(a[0].textPayload(), V(function), e);
      return V(function);
    };
    // An undefined operand ends up as NaN rather than an error, which is why (plus 2) below
    // answers "NaN".
    handlers_[u"add"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (e) return V();
      double x = v[0].doubleValueOrError(e);
      double y = v[1].doubleValueOrError(e);
      return V::number(x + y);
    };
    handlers_[u"sub"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (e) return V();
      double x = v[0].doubleValueOrError(e);
      double y = v[1].doubleValueOrError(e);
      return V::number(x - y);
    };
    handlers_[u"list"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (e) return V();
      auto array = APMPObjectManager::arrayValueWithArray(v, s, e);
      return array ? V(array) : V();
    };
    handlers_[u"obj"] = [](const ValueList&, APMPScope& s, APMPError& e) {
      auto map = APMPObjectManager::mapValueWithScope(s, e);
      return map ? V(map) : V();
    };
    // (call receiver "method" args...)
    handlers_[u"call"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      // Only the receiver is evaluated here. The arguments go on as statements and run inside
      // applyWithName, so they can still change the object whose method is being called.
      V receiver = APMPEvaluator::evaluateStatement(a[0], s, e);
      if (e) return V();
      return receiver.applyWithName(a[1].textPayload(), ValueList(a.begin() + 2, a.end()), s, e);
    };
    // (put map "name" value)
    handlers_[u"put"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      // Answers undefined, not the stored value; the "once" row in MethodCalls depends on that.
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (!e) v[0].map()->setValue(v[2], v[1].textPayload(), e);
      return V();
    };
    // Gives -1, 0 or 1 with no regard to the elements compared. The cast to int comes before the
    // subtraction because 0 - 1 would wrap around in the generator's unsigned type.
    handlers_[u"sign"] = [this](const ValueList&, APMPScope&, APMPError&) {
      return V::number(static_cast<double>(static_cast<int>(random_() % 3) - 1));
    };
    handlers_[u"nan"] = [](const ValueList&, APMPScope&, APMPError&) {
      return V::number(std::nan(""));
    };
    // Used as a comparator that shortens the array while it is being sorted; the constant 1 claims
    // that the first element is always the larger.
    handlers_[u"pop"] = [](const ValueList& a, APMPScope& s, APMPError& e) {
      ValueList v = APMPEvaluateArguments(a, s, e);
      if (e) return V();
      v[0].array()->removeLastElement(e);
      return V::number(1);
    };
    handlers_[u"fail"] = [](const ValueList&, APMPScope&, APMPError& e) {
      e.set(kAPMPErrorWrongType);
      return V();
    };
  }

  // at() throws for a name without a handler, so this depends on being asked only for names that
  // allSupportedCommands() lists.
  V evaluateCommand(const Text& name, const ValueList& arguments, APMPScope& scope,
                    APMPError& error) const override {
    return handlers_.at(name)(arguments, scope, error);
  }
  // Taken from the handler map, so a new handler is announced without a second list to keep in
  // step.
  std::vector<Text> allSupportedCommands() const override {
    std::vector<Text> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
  }

 private:
  std::map<Text, Handler> handlers_;
  // The fixed seed makes the sequence of answers repeatable, so a failing sort can be reproduced.
  mutable std::mt19937 random_{7};
};

// Built on the first call and kept until the process ends, since the fixtures are given a pointer
// to it.
const APMPCommandRegistrar& testRegistrar() {
  static const APMPCommandRegistrar* registrar = [] {
    static APMPCommandRegistrar r;
    r.registerEvaluator(std::make_shared<TestCommands>());
    return &r;
  }();
  return *registrar;
}

class EvaluationTest : public ProgramFixture {
 protected:
  EvaluationTest() : ProgramFixture(&testRegistrar()) {}
};

TEST_F(EvaluationTest, ConverterReadsEveryEntityKind) {
  // Leaves each field but the type absent, so a case shows what the converter does with a missing
  // value.
  auto entity = [](std::optional<std::uint64_t> type) {
    RuntimeEntity e;
    e.type = type;
    return e;
  };
  RuntimeEntity unnamed = entity(RuntimeEntity::kStatement);
  unnamed.arguments.push_back(entity(std::nullopt));  // would be 12, but the name is checked first
  RuntimeEntity badArgument = EntityNotation::parse("(add 1 2)");
  badArgument.arguments.push_back(entity(5));
  struct Case {
    const char* label;
    RuntimeEntity entity;
    std::string shown;
    std::int64_t code;
  };
  // A missing value is tolerated and replaced by an empty string, NaN or false. A missing or
  // unknown type and a missing name are errors, and one bad argument fails the whole statement.
  const Case cases[] = {
      {"absent type", entity(std::nullopt), "", kAPMPErrorEntityType},
      {"type 5", entity(5), "", kAPMPErrorEntityType},
      {"string without value", entity(RuntimeEntity::kString), "\"\"", 0},
      {"number without value", entity(RuntimeEntity::kNumber), "NaN", 0},
      {"boolean without value", entity(RuntimeEntity::kBoolean), "false", 0},
      {"statement without name", unnamed, "", kAPMPErrorNoCommandName},
      {"statement with a bad argument", badArgument, "", kAPMPErrorEntityType},
      {"statement", EntityNotation::parse("(add 1 \"x\")"), "<statement add>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    V value = APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(c.entity, nullptr, error);
    EXPECT_EQ(error.code(), c.code);
    if (!c.code) {
      EXPECT_EQ(show(value), c.shown);
    }
  }
}

TEST_F(EvaluationTest, DeepEntityTreesAreRefused) {
  RuntimeEntity root = EntityNotation::parse("(add)");
  RuntimeEntity* current = &root;
  for (int i = 0; i < 100000; ++i) {
    current->arguments.push_back(EntityNotation::parse("(add)"));
    // The pointer stays valid because the vector that holds this element is not grown again; the
    // next entity goes one level further down.
    current = &current->arguments.back();
  }
  APMPError error;
  APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(root, nullptr, error);
  // The converter must give up with an error at some depth instead of following 100000 levels on
  // the native stack.
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
}

TEST_F(EvaluationTest, InstructionBudget) {
  // Leaves exactly one instruction of the 1000000: the first literal uses it and the second is
  // refused. The refused one isn't counted, so the count stays at 1000000.
  runtime_->state()->setInstructionCount(999999);
  EXPECT_EQ(eval("7"), "7");
  EXPECT_EQ(runtime_->getInstructionCount(error_), 1000000);
  EXPECT_EQ(eval("7"), "<error 18>");
  EXPECT_EQ(runtime_->getInstructionCount(error_), 1000000);
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(add 1 2)"), "3");
  EXPECT_EQ(runtime_->getInstructionCount(error_), 3);  // the statement and its two literals
  // No variable holds the counter, so no program can reach it.
  EXPECT_EQ(eval("(get \"runtime.counter\")"), "undefined");

  // A lowered budget (for runs of many programs) ends programs sooner and
  // survives resets; it never rises above the full one.
  runtime_->state()->setInstructionBudget(3);
  // With a budget of 3 the addition just fits, as it costs three instructions, and the following
  // literal is refused. That also shows that the reset clears the count but not the lowered
  // budget.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(add 1 2)"), "3");
  EXPECT_EQ(eval("7"), "<error 18>");
  runtime_->state()->setInstructionBudget(RuntimeLimits::kInstructionBudget * 2);
  EXPECT_EQ(runtime_->state()->instructionBudget(), RuntimeLimits::kInstructionBudget);
}

TEST_F(EvaluationTest, ControlValuesStopListsButNotThePrograms) {
  // At program level a return ends only its own statement, and 7 still runs. Within a statement
  // list, as checked next, it stops the list and comes back as the result, so the 7 there is not
  // reached.
  EXPECT_EQ(eval("(ret 1) 7"), "7");
  ValueList list{APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(
                     EntityNotation::parse("(ret 1)"), nullptr, error_),
                 V::number(7)};
  V result = APMPEvaluator::executeStatements(list, *runtime_->globalScope(), error_);
  EXPECT_EQ(show(result), "<return 1>");
  // An error ends the program at once.
  EXPECT_EQ(eval("(set \"x\" 1) (fail) (set \"x\" 2)"), "<error 10>");
  // Still 1, because the assignment after (fail) did not run.
  EXPECT_EQ(show(global(u"x")), "1");
}

TEST_F(EvaluationTest, UnknownCommandsCallFunctionsByName) {
  // A name that is neither a command nor a bound function answers undefined and sets no error.
  EXPECT_EQ(eval("(11)"), "undefined");
  EXPECT_FALSE(error_);
  EXPECT_EQ(eval("(fn \"plus\" \"a,b\" (ret (add (get \"a\") (get \"b\")))) (plus 2 3)"), "5");
  // Missing arguments are undefined, extra ones dropped.
  EXPECT_EQ(eval("(plus 2)"), "NaN");
  EXPECT_EQ(eval("(plus 2 3 4)"), "5");
  // An undeclared name assigned in the body stays in the call's scope.
  EXPECT_EQ(eval("(fn \"g\" \"\" (set \"inner\" 1)) (g) (get \"inner\")"), "undefined");
  // A body that ends without return answers its last value.
  EXPECT_EQ(eval("(fn \"h\" \"\" (add 1 1)) (h)"), "2");
}

TEST_F(EvaluationTest, RecursionEndsAtTheDepthLimit) {
  EXPECT_EQ(eval("(fn \"f\" \"\" (f)) (f)"), "<error 19>");
  // Each level has to give back its depth even when it is left through an error; otherwise later
  // programs would start with less room.
  EXPECT_EQ(runtime_->state()->evaluationDepth(), 0);
  // The runtime stays usable.
  EXPECT_EQ(eval("(add 1 2)"), "3");
}

TEST_F(EvaluationTest, MethodCalls) {
  struct Case {
    const char* program;
    std::string result;
  };
  // Rows share the variable "m", so their order matters. An undefined receiver gives 7, while a
  // missing method and a property that isn't a function ("k" holds 1) both give 17. In the "once"
  // row the function must be kept alive while its argument replaces it; it then returns that
  // argument, the undefined answered by put.
  const Case cases[] = {
      {"(call true \"toString\")", "\"true\""},
      {"(call 12.5 \"toString\")", "\"12.5\""},
      {"(call 1 \"foo\")", "<error 17>"},
      {"(set \"n\" 0) (call (get \"n\") \"foo\" (set \"n\" 1))", "<error 17>"},
      {"(call (get \"nothing\") \"toString\")", "<error 7>"},
      {"(call (obj) \"toString\")", "\"[object Object]\""},
      {"(set \"m\" (obj)) (put (get \"m\") \"k\" 1) (call (get \"m\") \"hasOwnProperty\" \"k\")",
       "true"},
      {"(call (get \"m\") \"hasOwnProperty\" \"z\")", "false"},
      {"(call (get \"m\") \"hasOwnProperty\")", "<error 9>"},
      {"(call (get \"m\") \"k\")", "<error 17>"},
      {"(fn \"twice\" \"x\" (ret (add (get \"x\") (get \"x\")))) (put (get \"m\") \"twice\" (get "
       "\"twice\"))"
       " (call (get \"m\") \"twice\" 4)",
       "8"},
      // The argument overwrites the only hold on the method being called.
      {"(fn \"id\" \"x\" (ret (get \"x\"))) (put (get \"m\") \"once\" (get \"id\")) (set \"id\" 0)"
       " (call (get \"m\") \"once\" (put (get \"m\") \"once\" 0))",
       "undefined"},
      {"(call (list 1 2) \"toString\")", "\"1,2\""},
      {"(call \"abc\" \"toString\")", "\"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(eval(c.program), c.result);
  }
}

TEST_F(EvaluationTest, PlainObjectsIntoRuntimeValues) {
  Value dictionary(Dictionary{{"n", Value(1)},
                              {"r", Value(2.5)},
                              {"b", Value(true)},
                              {"s", Value("x")},
                              {"list", Value(Array{Value(1), Value("two")})}});
  struct Case {
    const char* label;
    std::optional<Value> object;
    std::string shown;
    std::int64_t code;
  };
  // The byte 0xff is not valid UTF-8 and turns into the replacement character U+FFFD, whose three
  // bytes are ef bf bd. An unsupported value inside an array fails the whole conversion, not just
  // that element.
  const Case cases[] = {
      {"nothing", std::nullopt, "null", 0},
      {"boolean", Value(true), "true", 0},
      {"integer", Value(1), "1", 0},
      {"string", Value("a\xff"), "\"a\xef\xbf\xbd\"", 0},
      {"dictionary", dictionary, "{b:true,list:[1,\"two\"],n:1,r:2.5,s:\"x\"}", 0},
      {"date", Value(platform::plist::Date{1}), "", kAPMPErrorObjectClass},
      {"data inside", Value(Array{Value(platform::plist::Data{1})}), "", kAPMPErrorObjectClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    V value = APMPRuntimeEntityConverter::runtimeValueFromNSObject(c.object,
                                                                   *runtime_->globalScope(), error);
    EXPECT_EQ(error.code(), c.code);
    if (!c.code) {
      EXPECT_EQ(show(value), c.shown);
    }
  }
  V boolean = APMPRuntimeEntityConverter::runtimeValueFromNSObject(
      Value(true), *runtime_->globalScope(), error_);
  EXPECT_TRUE(boolean.isBoolean());
}

TEST_F(EvaluationTest, RuntimeValuesIntoPlainObjects) {
  auto scope = runtime_->globalScope();
  auto list = [&](ValueList v) {
    return V(APMPObjectManager::arrayValueWithArray(std::move(v), *scope, error_));
  };
  struct Case {
    const char* label;
    V value;
    std::optional<Value> object;
  };
  // Strings become numbers only when they are plain decimals. Leading zeros, signs and exponents
  // keep them text, as does a 20-digit id, which a double could not hold exactly. The way back is
  // not symmetric: true becomes 1.0, undefined an empty string, and null no object at all, so
  // arrays leave it out.
  const Case cases[] = {
      {"digits", str(u"42"), Value(42.0)},
      {"decimal", str(u"1.5"), Value(1.5)},
      {"leading zeros", str(u"007"), Value("007")},
      {"empty", str(u""), Value("")},
      {"exponent", str(u"1e3"), Value("1e3")},
      {"plus sign", str(u"+5"), Value("+5")},
      {"Infinity", str(u"Infinity"), Value("Infinity")},
      {"long id", str(u"12345678901234567890"), Value("12345678901234567890")},
      {"text", str(u"abc"), Value("abc")},
      {"true", boolean(true), Value(1.0)},
      {"NaN", num(std::nan("")), Value("NaN")},
      {"undefined", V(), Value("")},
      {"null", V::null(), std::nullopt},
      {"array leaves null out", list({num(1), V::null(), str(u"x")}),
       Value(Array{Value(1.0), Value("x")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    EXPECT_EQ(APMPRuntimeEntityConverter::objectFromRuntimeValue(c.value, error), c.object);
    EXPECT_FALSE(error);
  }
  APMPError error;
  APMPRuntimeEntityConverter::objectFromRuntimeValue(V(APMPControlValue::breakValue()), error);
  EXPECT_TRUE(error.is(kAPMPErrorNoString));

  auto self = APMPObjectManager::mapValueWithScope(*scope, error_);
  // The map now contains itself, so a conversion that simply followed its values would never end;
  // it has to stop with the resource limit error.
  self->setValue(V(self), u"self", error_);
  self->setValue(num(1), u"n", error_);
  error.clear();
  APMPRuntimeEntityConverter::dictionaryFromMapValue(V(self), error);
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
  // Setting the entry to null breaks the cycle. Since null has no plain object, only "n" remains
  // in the dictionary.
  self->setValue(V::null(), u"self", error_);
  error.clear();
  EXPECT_EQ(APMPRuntimeEntityConverter::dictionaryFromMapValue(V(self), error),
            (Dictionary{{"n", Value(1.0)}}));
}

class SortTest : public EvaluationTest {
 protected:
  std::shared_ptr<APMPArrayValue> numbers(int count) {
    ValueList values;
    // Gives a scrambled but fixed order: 0, 41, 82, 22 and so on. The values repeat after 101
    // elements, so an array of 200 also contains duplicates.
    for (int i = 0; i < count; ++i) values.push_back(num((i * 7919) % 101));
    auto array = APMPObjectManager::arrayValueWithArray(values, *runtime_->globalScope(), error_);
    // Binds the array under the name that the (pop (get "arr")) comparator uses to reach it during
    // the sort.
    runtime_->globalScope()->addValue(u"arr", V(array), error_);
    return array;
  }
  // The fn command answers the function it binds, so running the definition yields the comparator
  // itself.
  V comparator(const char* body) {
    return run((std::string("(fn \"cmp\" \"a,b\" (ret ") + body + "))").c_str());
  }
};

TEST_F(SortTest, HostileComparatorsAreSafe) {
  struct Case {
    const char* body;
    bool fails;
  };
  // Random answers, NaN and a shrinking array break the rules std::sort expects of a comparator,
  // yet the sort must finish without an error. Only the comparator that fails itself passes its
  // error on.
  const Case cases[] = {
      {"(sign)", false}, {"(nan)", false}, {"(pop (get \"arr\"))", false}, {"(fail)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto array = numbers(200);
    V cmp = comparator(c.body);
    APMPError error;
    array->sortUsingFunctionValue(cmp, *runtime_->globalScope(), error);
    EXPECT_EQ(error.isSet(), c.fails);
    EXPECT_EQ(array->count(), 200u);  // the snapshot is written back whole
  }
}

TEST_F(SortTest, ComparatorAndDefaultOrder) {
  auto array = APMPObjectManager::arrayValueWithArray({str(u"9"), V(), num(10), str(u"b"), num(1)},
                                                      *runtime_->globalScope(), error_);
  // Extends the five elements to length 7. Writing index 6 next leaves index 5 as the one hole.
  array->setLength(7, error_);
  array->setValue(str(u"a"), num(6), error_);
  // An undefined comparator selects the default order, which compares elements as text: 10 comes
  // before "9" because "1" sorts before "9". Undefined follows all other values and the hole,
  // shown as _, comes last.
  array->sortUsingFunctionValue(V(), *runtime_->globalScope(), error_);
  EXPECT_EQ(show(V(array)), "[1,10,\"9\",\"a\",\"b\",undefined,_]");

  auto values = numbers(50);
  // A negative difference places a before b, so numbers now sort by size and not by their text.
  V ascending = comparator("(sub (get \"a\") (get \"b\"))");
  values->sortUsingFunctionValue(ascending, *runtime_->globalScope(), error_);
  ASSERT_FALSE(error_);
  for (std::uint64_t i = 1; i < values->count(); ++i)
    EXPECT_LE(values->elementAt(i - 1).numberPayload(), values->elementAt(i).numberPayload());
}

}  // namespace
}  // namespace measurement::interpreter::testing
