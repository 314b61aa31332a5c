#pragma once

// Test-only message types with one field of every kind, including kinds no
// schema message uses. They have no wire form.
#include "measurement/wire/NANOMessageType.h"

namespace measurement::wiretest {

enum ProbeField : int32_t {
  kSingleBool,
  kSingleEnum,
  kSingleInt32,
  kSingleUInt32,
  kSingleInt64,
  kSingleUInt64,
  kSingleFloat,
  kSingleDouble,
  kSingleString,
  kSingleMessage,
  kSingleBytes,
  kRepeatedBool,
  kRepeatedEnum,
  kRepeatedInt32,
  kRepeatedUInt32,
  kRepeatedInt64,
  kRepeatedUInt64,
  kRepeatedFloat,
  kRepeatedDouble,
  kRepeatedString,
  kRepeatedMessage,
  kRepeatedBytes,
  kRepeatedUntyped,
  kProbeFieldCount
};

extern const NANOMessageType kProbeType;
// One int64 field.
extern const NANOMessageType kLeafType;
// Same shape as kLeafType, another message.
extern const NANOMessageType kOtherLeafType;

}  // namespace measurement::wiretest
