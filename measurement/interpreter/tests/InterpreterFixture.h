/*
 * Builds interpreter values directly in C++, without running a program, and turns them back into
 * text for comparison. The free helpers make scalars; the fixture adds arrays and maps, all tied
 * to the one runtime state it owns.
 */
#pragma once

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/RuntimeState.h"
#include "measurement/interpreter/Text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace measurement::interpreter::testing {

using V = APMPRuntimeValue;

inline V num(double d) {
  return V::number(d);
}
inline V str(const char16_t* s) {
  return V::string(Text(s));
}
inline V boolean(bool b) {
  return V::boolean(b);
}

// Values of one runtime state, made directly.
class ValueFixture : public ::testing::Test {
 protected:
  RuntimeStatePtr state_ = std::make_shared<RuntimeState>();

  std::shared_ptr<APMPArrayValue> array(std::initializer_list<V> elements) {
    return std::make_shared<APMPArrayValue>(state_, ValueList(elements));
  }
  std::shared_ptr<APMPMapValue> map() { return std::make_shared<APMPMapValue>(state_); }

  // The error is checked before the converted text is used, so a failure with code 5 reads "<error
  // 5>" and one string comparison covers both outcomes.
  static std::string text(const V& value) {
    APMPError error;
    Text t = value.stringValueOrError(error);
    return error ? "<error " + std::to_string(error.code()) + ">" : utf8FromUtf16(t);
  }
};

}  // namespace measurement::interpreter::testing
