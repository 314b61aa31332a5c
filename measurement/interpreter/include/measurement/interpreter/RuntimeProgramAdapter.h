#pragma once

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

}  // namespace measurement::interpreter
