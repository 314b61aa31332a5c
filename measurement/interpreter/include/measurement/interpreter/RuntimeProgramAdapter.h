#pragma once

#include "measurement/interpreter/APMPError.h"
#include "measurement/interpreter/RuntimeEntity.h"

#include "measurement/wire/APMPBMessages.h"

namespace measurement::interpreter {

// The configuration's wire programs as the plain programs the runtime runs.
// Fields keep their presence (an absent type stays absent and reads as 0);
// text that is not UTF-8 has each fault replaced by U+FFFD, where the wire
// getters would drop the whole string. Trees are as deep as the decoder
// allows, far below the stack's reach.
RuntimeEntity runtimeEntityFromProto(const APMPBRuntimeEntity& entity);
RuntimeProgram runtimeProgramFromProto(const APMPBProgram& program);

// Whether a wire program keeps to RuntimeLimits::kMaxProgramEntities and
// kMaxProgramTextBytes, counted where it lies, so one that does not is
// refused (error 19) before it is copied; UTF-8 text counts as it came.
bool programWithinLimits(const APMPBProgram& program, APMPError& error);

}  // namespace measurement::interpreter
