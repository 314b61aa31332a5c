#include "measurement/interpreter/APMPMarkable.h"

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/RuntimeState.h"

namespace measurement::interpreter {

void APMPTracer::mark(APMPMarkable* object) {
  if (object == nullptr || object->markedIn_ == collection_) return;
  object->markedIn_ = collection_;
  work_.push_back(object);
}

void APMPTracer::mark(const APMPRuntimeValue& value) {
  switch (value.kind()) {
    case APMPRuntimeValue::Kind::Array:
      mark(value.array().get());
      break;
    case APMPRuntimeValue::Kind::Map:
      mark(value.map().get());
      break;
    case APMPRuntimeValue::Kind::Function:
      mark(value.function().get());
      break;
    case APMPRuntimeValue::Kind::String: {
      const std::size_t units = value.textPayload().size();
      if (units < RuntimeLimits::kTextUnitsPerInstruction ||
          longTexts_.insert(value.sharedText().get()).second)
        count(RuntimeLimits::kCellsPerString + units);
      break;
    }
    case APMPRuntimeValue::Kind::Control:
      // A return value parked in a list keeps its data alive.
      mark(value.control()->data());
      break;
    default:
      // Statements hold only literals and statements (the converter makes
      // them, from the configuration's program); scalars hold nothing.
      break;
  }
}

void APMPTracer::drain() {
  while (!work_.empty() && !overLimit()) {
    APMPMarkable* object = work_.back();
    work_.pop_back();
    object->traceChildren(*this);
  }
}

}  // namespace measurement::interpreter
