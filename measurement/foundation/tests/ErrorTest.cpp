/*
 * Checks how errors are built, how the require helpers report failure through an out-parameter,
 * and how monitor contexts are gathered from a mixed list. A helper returns whether its condition
 * held and writes the out-parameter only when it did not, replacing the earlier error. The cases
 * share no state.
 */
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/Error.h"
#include "measurement/foundation/LogContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace measurement {
namespace {

TEST(Error, EmptyDescriptionAndContextAreLeftOut) {
  // Empty texts are stored as absent values, so both optionals test false.
  Error bare = apmErrorWithCode(7, "", "");
  EXPECT_EQ(bare.domain, kAPMErrorDomain);
  EXPECT_EQ(bare.code, 7);
  EXPECT_FALSE(bare.description);
  EXPECT_FALSE(bare.monitorContext);

  Error full = apmErrorWithCode(3, "Failed", "prepare statement,1,A");
  EXPECT_EQ(full.description, "Failed");
  EXPECT_EQ(full.monitorContext, "prepare statement,1,A");
}

TEST(Error, HelpersWriteOnlyOnFailureAndReplace) {
  // None of the calls below uses code 99, so finding it after four passing checks shows that none
  // of them wrote.
  Error out = apmErrorWithCode(99, "earlier");
  EXPECT_TRUE(apmRequireTrue(true, &out, 1, "unused"));
  EXPECT_TRUE(apmRequirePointer(&out, &out, 1, "unused"));
  EXPECT_TRUE(apmRequireNonZero(4, &out, 1, "unused"));
  EXPECT_TRUE(apmRequireObject(std::make_shared<int>(1), &out, 1, "unused"));
  EXPECT_EQ(out.code, 99);

  EXPECT_FALSE(apmRequireObject(std::optional<int>{}, &out, 2, "missing"));
  EXPECT_EQ(out, apmErrorWithCode(2, "missing"));
  EXPECT_FALSE(apmRequirePointer(nullptr, &out, 1, "null"));
  EXPECT_EQ(out.description, "null");
  EXPECT_FALSE(apmRequireNonZero(0, &out, 4, "zero"));
  EXPECT_EQ(out.code, 4);
  apmSetErrorWithContext(&out, 3, "db", "step,5");
  EXPECT_EQ(out.monitorContext, "step,5");
  // Setting an error without a context must also clear the old one, or "step,5" would stay
  // attached to a different failure.
  apmSetError(&out, 3, "db");
  EXPECT_FALSE(out.monitorContext);
}

TEST(Error, NullOutParameterMakesHelpersPureChecks) {
  EXPECT_FALSE(apmRequireTrue(false, nullptr, 1, "x"));
  EXPECT_FALSE(apmRequireObject(std::shared_ptr<int>{}, nullptr, 1, "x"));
  EXPECT_FALSE(apmRequirePointer(nullptr, nullptr, 1, "x"));
  EXPECT_FALSE(apmRequireNonZero(0, nullptr, 1, "x"));
  apmSetError(nullptr, 1, "x");
  apmSetErrorWithContext(nullptr, 1, "x", "y");
}

TEST(Error, MonitorContextsCollectOnlyOwnDomainWithText) {
  Error foreign = apmErrorWithCode(1, "x", "foreign");
  foreign.domain = "other.domain";
  // Only the third entry contributes: the others are no error, have a foreign domain, or carry an
  // empty context.
  LogContexts objects{"text", foreign, apmErrorWithCode(1, "x", "a"), apmErrorWithCode(1, "x", ""),
                      LogContext(), 5};
  EXPECT_EQ(apmMonitorContextsFromObjects(objects), "a");
  objects.push_back(apmErrorWithCode(2, "", "b"));
  EXPECT_EQ(apmMonitorContextsFromObjects(objects), "a,b");
  EXPECT_EQ(apmMonitorContextsFromObjects({}), "");
}

}  // namespace
}  // namespace measurement
