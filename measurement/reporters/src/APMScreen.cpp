/*
 * Builds the event parameters that describe a screen: the instance ID unconditionally, the class
 * and name just when they are non-empty.
 */
#include "measurement/reporters/APMScreen.h"

namespace measurement {

RawParameters APMScreen::screenParameters() const {
  RawParameters parameters{{"_si", RawValue(APMValue::initWithInt64(instanceID_))}};
  if (className_ && !className_->empty()) parameters.emplace("_sc", RawValue(*className_));
  if (name_ && !name_->empty()) parameters.emplace("_sn", RawValue(*name_));
  return parameters;
}

}  // namespace measurement
