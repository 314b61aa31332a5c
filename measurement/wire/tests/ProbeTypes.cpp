/*
 * Defines the probe and leaf message types by hand as parallel tables: kinds and fields are
 * indexed by slot, and the slot table by tag. An entry has to stand at the same position as its
 * ProbeField enumerator, because the tests use those enumerators as slots.
 */
#include "ProbeTypes.h"

namespace measurement::wiretest {

namespace {

// In step with kProbeFields: single fields end in 2 and repeated ones in 8. The last entry has no
// type bit, which makes it the untyped field.
constexpr int32_t kProbeKinds[kProbeFieldCount] = {
    0x22,  0x42,  0x82,  0x102,  0x202,  0x402,  0x802,  0x1002,
    0x2002, 0x4002, 0x8002, 0x28, 0x48, 0x88, 0x108, 0x208,
    0x408, 0x808, 0x1008, 0x2008, 0x4008, 0x8008, 0x8,
};

#define FIELD(name, tag, type) {name, tag, type, 0, -1}
// Taking the address of kLeafType before its definition works because the header declares it
// extern.
const NANOFieldInfo kProbeFields[kProbeFieldCount] = {
    FIELD("single_bool", 1, nullptr),        FIELD("single_enum", 2, nullptr),
    FIELD("single_int32", 3, nullptr),       FIELD("single_uint32", 4, nullptr),
    FIELD("single_int64", 5, nullptr),       FIELD("single_uint64", 6, nullptr),
    FIELD("single_float", 7, nullptr),       FIELD("single_double", 8, nullptr),
    FIELD("single_string", 9, nullptr),      FIELD("single_message", 10, &kLeafType),
    FIELD("single_bytes", 11, nullptr),      FIELD("repeated_bool", 12, nullptr),
    FIELD("repeated_enum", 13, nullptr),     FIELD("repeated_int32", 14, nullptr),
    FIELD("repeated_uint32", 15, nullptr),   FIELD("repeated_int64", 16, nullptr),
    FIELD("repeated_uint64", 17, nullptr),   FIELD("repeated_float", 18, nullptr),
    FIELD("repeated_double", 19, nullptr),   FIELD("repeated_string", 20, nullptr),
    FIELD("repeated_message", 21, &kLeafType), FIELD("repeated_bytes", 22, nullptr),
    FIELD("repeated_untyped", 23, nullptr),
};

// Tags start at 1, so index 0 holds -1 and tag n maps to slot n - 1: tag 23 gives slot 22.
constexpr int16_t kProbeSlots[] = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

constexpr int32_t kLeafKinds[] = {0x202};
const NANOFieldInfo kLeafFields[] = {FIELD("value", 1, nullptr)};
// A separate array, while the kinds and slots are shared by both leaf types.
const NANOFieldInfo kOtherLeafFields[] = {FIELD("value", 1, nullptr)};
constexpr int16_t kLeafSlots[] = {-1, 0};
#undef FIELD

}  // namespace

const NANOMessageType kProbeType = {"Probe", kProbeFieldCount, kProbeKinds, kProbeFields,
                                    kProbeSlots, kProbeFieldCount, nullptr, 0};
const NANOMessageType kLeafType = {"Leaf", 1, kLeafKinds, kLeafFields, kLeafSlots, 1, nullptr, 0};
const NANOMessageType kOtherLeafType = {"OtherLeaf", 1, kLeafKinds, kOtherLeafFields, kLeafSlots,
                                        1, nullptr, 0};

}  // namespace measurement::wiretest
