// The generated field tables against the protocol's member tables, and the
// nanopb descriptors generated from the same schema.
#include "measurement/wire/MessageTypes.h"

#include <gtest/gtest.h>

#include <pb.h>
#include <pb_common.h>
#include <pb_decode.h>

#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "measurement.pb.h"

namespace measurement {
namespace {

// Each message's fields in slot order as "tag:type"; "[type]" is a repeated
// field, a capitalised type a message.
struct Expected {
  // The key for messageTypeNamed, so it has to be spelled as the generated type spells it.
  const char* name;
  // Tokens separated by spaces; the first describes slot 0.
  const char* fields;
};

// A token's position is the slot, not the tag: in MeasurementBundle 26 is the seventh token, so
// tag 26 belongs in slot 6. Where a list runs over several literals, each piece but the last ends
// in a space, or the two tokens at the join would merge into one. A new message needs a row here,
// since the number of rows is compared with allMessageTypes().
const Expected kExpected[] = {
    {"MeasurementBatch", "1:[MeasurementBundle] 7:string 8:string 9:enum"},
    {"MeasurementBundle",
     "1:int32 2:[Event] 3:[UserAttribute] 4:int64 5:int64 6:int64 26:int64 7:int64 8:string "
     "9:string 10:string 11:string 12:int32 13:string 14:string 15:int64 16:string 17:int64 "
     "18:int64 19:string 27:string 20:bool 21:string 22:int64 23:int32 24:string 25:string "
     "28:bool 29:[AudienceLeafFilterResult] 30:string 31:int32 32:int32 33:int32 34:string "
     "35:int64 39:int32 41:string 45:[uint32] 47:int64 50:string 52:string 53:enum 55:bool "
     "63:string 64:[string] 65:string 67:int64 71:string 72:bool 73:string 75:string 77:int32 "
     "79:AdCampaignInfo"},
    {"Event", "1:[EventParam] 2:string 3:int64 4:int64 5:int32"},
    {"EventParam", "1:string 2:string 3:int64 4:float 5:double 6:[EventParam]"},
    {"UserAttribute", "1:int64 2:string 3:string 4:int64 5:float 6:double"},
    {"AudienceLeafFilterResult", "1:int32 2:ResultData 3:ResultData 4:bool"},
    {"ResultData",
     "1:[uint64] 2:[uint64] 3:[DynamicFilterResultTimestamp] 4:[SequenceFilterResultTimestamp]"},
    {"DynamicFilterResultTimestamp", "1:int32 2:int64"},
    {"SequenceFilterResultTimestamp", "1:int32 2:[int64]"},
    {"AdCampaignInfo", "1:string 2:string 3:string 4:int64 5:string 6:string 7:string 8:int64"},
    {"MeasurementConfig",
     "1:int64 2:string 3:int32 4:[Setting] 5:[EventConfig] 6:[Audience] 7:string 8:bool "
     "9:[Program] 10:[DataControl] 11:string 14:string 15:ConsentConfig 16:PsmSetting "
     "17:SdtmSetting 18:Region"},
    {"Setting", "1:string 2:string"},
    {"EventConfig", "1:string 2:bool 3:bool 4:int32"},
    {"Audience", "1:int32 2:[PropertyFilter] 3:[EventFilter] 4:bool 5:bool"},
    {"EventFilter", "1:int32 2:string 3:[Filter] 4:bool 5:NumberFilter 6:bool 7:bool 8:bool"},
    {"PropertyFilter", "1:int32 2:string 3:Filter 4:bool 5:bool 6:bool"},
    {"Filter", "1:StringFilter 2:NumberFilter 3:bool 4:string"},
    {"StringFilter", "1:enum 2:string 3:bool 4:[string]"},
    {"NumberFilter", "1:enum 2:bool 3:string 4:string 5:string"},
    {"ConsentConfig",
     "1:[ConsentDefaultEntry] 2:[ConsentDelegationEntry] 3:[CorePlatformServiceEntry] 4:bool "
     "5:[ConsentDefaultEntry]"},
    {"ConsentDefaultEntry", "1:enum 2:enum"},
    {"ConsentDelegationEntry", "1:enum 2:enum"},
    {"CorePlatformServiceEntry", "1:string 2:string"},
    {"DataControl", "1:string 2:[Region] 3:bool"},
    {"Region", "1:string 2:string"},
    {"PsmSetting", "1:int32 2:int32 3:int32"},
    {"SdtmSetting", "1:string 2:string 3:string 4:int32"},
    {"ExperimentRequest", "1:AppProperty 2:[ClientProperty]"},
    {"AppProperty", "1:string 2:string 3:string 4:string 5:string 6:bool 7:int64"},
    {"ClientProperty", "1:string 2:string 3:int64 4:string 5:[CustomProperty]"},
    {"CustomProperty", "1:string 2:string"},
    {"ExperimentResponse", "1:[Snapshot] 2:[SdkResponse]"},
    {"Snapshot", "1:string 2:[Experiment]"},
    {"Experiment", "1:int32 2:[Flag]"},
    {"Flag", "1:string 2:int64 3:string 4:double 5:bool"},
    {"SdkResponse", "1:string 2:enum 3:Snapshot"},
    {"SkAdNetworkConversionValueRequest", "1:int64 2:string 3:string 4:string 5:int64 6:int64"},
    {"SkAdNetworkConversionValueResponse",
     "1:enum 2:string 3:int32 4:enum 5:bool 6:int64 7:int64 8:int64"},
    {"Program", "1:[RuntimeEntity] 2:OgtActivities"},
    {"RuntimeEntity", "1:enum 2:[RuntimeEntity] 3:string 4:string 5:bool 6:double"},
    {"OgtActivities", "1:[OgtActivity]"},
    {"OgtActivity", "1:string 2:[RuntimeEntity]"},
};

// A type name that is not a key here is taken for a message, so a new scalar type has to be added
// before a row can use it.
const std::map<std::string, int32_t> kTypeBits = {
    {"bool", NANOKindBool},     {"enum", NANOKindEnum},     {"int32", NANOKindInt32},
    {"uint32", NANOKindUInt32}, {"int64", NANOKindInt64},   {"uint64", NANOKindUInt64},
    {"float", NANOKindFloat},   {"double", NANOKindDouble}, {"string", NANOKindString},
};

// Looks each row up by name, splits its field string into tokens and then compares, slot by slot,
// the tag, the lookup from tag to slot, the kind bits and the nested type.
TEST(MessageTypes, EveryMessageMatchesItsMemberTable) {
  // Catches a message without a row; the set of names counted at the end catches two rows that
  // found the same type.
  ASSERT_EQ(allMessageTypes().size(), std::size(kExpected));
  std::set<std::string> seen;
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.name);
    const NANOMessageType* type = messageTypeNamed(expected.name);
    ASSERT_NE(type, nullptr);
    // Takes the name from the type that was found rather than from the row, so a lookup that
    // answers two rows with one type leaves the set too small.
    seen.insert(type->name);

    std::istringstream fields(expected.fields);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(fields), {}};
    // Has to end the test on a mismatch, because the loop indexes tokens with each slot below
    // fieldCount.
    ASSERT_EQ(type->fieldCount, static_cast<int32_t>(tokens.size()));
    for (int32_t slot = 0; slot < type->fieldCount; ++slot) {
      SCOPED_TRACE("slot " + std::to_string(slot));
      const std::string& token = tokens[slot];
      std::string typeName = token.substr(token.find(':') + 1);
      int32_t tag = std::stoi(token.substr(0, token.find(':')));
      bool repeated = typeName.front() == '[';
      // Strips both brackets: "2:[Event]" leaves "[Event]" with seven characters, and the five
      // from index 1 on are "Event".
      if (repeated) typeName = typeName.substr(1, typeName.size() - 2);
      auto scalar = kTypeBits.find(typeName);
      int32_t typeBit = scalar != kTypeBits.end() ? scalar->second : NANOKindMessage;

      const NANOFieldInfo& field = type->fields[slot];
      EXPECT_EQ(field.tag, tag);
      EXPECT_EQ(type->slotForTag(tag), slot);
      // Compares the whole value, so a missing or an extra bit fails: "2:[Event]" has to be
      // exactly NANOKindRepeated | NANOKindMessage.
      EXPECT_EQ(type->kinds[slot], (repeated ? NANOKindRepeated : NANOKindSingle) | typeBit);
      if (typeBit == NANOKindMessage) {
        ASSERT_NE(field.messageType, nullptr);
        EXPECT_STREQ(field.messageType->name, typeName.c_str());
      } else {
        // A scalar carries no nested type; a pointer left here would contradict its kind.
        EXPECT_EQ(field.messageType, nullptr);
      }
    }
  }
  EXPECT_EQ(seen.size(), std::size(kExpected));
}

// Tag 26 is declared ahead of tag 7, so tags 7 to 19 sit in the slot of the same number. Tag 27
// then takes slot 20 and moves tags 20 to 25 one slot up, which is why 25 is found in slot 26 and
// 28 in slot 27.
TEST(MessageTypes, BundleSlotsFollowTheSchemaAndTagsTheWire) {
  const NANOMessageType& bundle = pb::MeasurementBundle;
  EXPECT_EQ(bundle.slotForTag(26), 6);
  EXPECT_EQ(bundle.slotForTag(7), 7);
  EXPECT_EQ(bundle.slotForTag(19), 19);
  EXPECT_EQ(bundle.slotForTag(27), 20);
  EXPECT_EQ(bundle.slotForTag(20), 21);
  EXPECT_EQ(bundle.slotForTag(25), 26);
  EXPECT_EQ(bundle.slotForTag(28), 27);
  // Tag 0 is not a valid protobuf field number, 36, 40, 54 and 78 fall in gaps between declared
  // tags, 80 is one past the highest tag, and 1000 is far beyond it.
  for (uint32_t unknown : {0u, 36u, 40u, 54u, 78u, 80u, 1000u}) {
    EXPECT_EQ(bundle.slotForTag(unknown), -1) << unknown;
  }
  EXPECT_STREQ(bundle.fields[6].name, "previous_bundle_start_timestamp_millis");
  EXPECT_STREQ(bundle.fields[20].name, "vendor_device_id");
  // The last of the 53 slots, holding the highest tag, 79.
  EXPECT_STREQ(bundle.fields[52].name, "ad_campaign_info");
}

// nanopb's descriptors come from the same schema: tag order, every field
// known to the table, strings and repeated fields as callbacks, and enum
// fields signed so that negative values decode.
TEST(MessageTypes, NanopbDescriptorsAgreeWithTheTables) {
  for (const NANOMessageType* type : allMessageTypes()) {
    SCOPED_TRACE(type->name);
    ASSERT_NE(type->nanopb, nullptr);
    // Gives the iterator a base address to compute field pointers from; no message is decoded into
    // it.
    std::vector<char> structure(type->nanopbSize);
    pb_field_iter_t iter;
    // Also fails for a descriptor without fields, so the loop below can start on a valid field.
    ASSERT_TRUE(pb_field_iter_begin(&iter, type->nanopb, structure.data()));
    int32_t count = 0;
    uint32_t lastTag = 0;
    // The iterator already stands on the first field, and pb_field_iter_next answers false once it
    // wraps round to it, so the test comes last.
    do {
      ++count;
      // Starting from 0, a strict rise proves both the tag order and that no tag occurs twice.
      EXPECT_GT(iter.tag, lastTag);
      lastTag = iter.tag;
      int32_t slot = type->slotForTag(iter.tag);
      // Has to end the test when the tag is unknown, since -1 would index kinds out of bounds.
      ASSERT_GE(slot, 0) << iter.tag;
      int32_t kind = type->kinds[slot];
      bool callback = (kind & NANOKindRepeated) || (kind & (NANOKindString | NANOKindBytes));
      EXPECT_EQ(PB_ATYPE(iter.type), callback ? PB_ATYPE_CALLBACK : PB_ATYPE_STATIC) << iter.tag;
      // The distance from the start of the structure is the member's offset, which has to match
      // the one stored in the table.
      EXPECT_EQ(reinterpret_cast<char*>(iter.pData) - structure.data(),
                type->fields[slot].nanopbOffset);
      // PB_LTYPE_VARINT is nanopb's signed varint; an unsigned enum field would report
      // PB_LTYPE_UVARINT.
      if (kind & NANOKindEnum) {
        EXPECT_EQ(PB_LTYPE(iter.type), PB_LTYPE_VARINT) << iter.tag;
      }
    } while (pb_field_iter_next(&iter));
    // The tags are distinct and each one has a slot, so an equal count means that no field of the
    // table lacks a descriptor.
    EXPECT_EQ(count, type->fieldCount);
  }
}

// The key 0x08 is tag 1 with wire type 0. Nine bytes of 0xff carry 63 set bits and the final 0x01
// the 64th, which is -1 in 64-bit two's complement.
TEST(MessageTypes, NegativeEnumValueDecodesInNanopb) {
  // RuntimeEntity.type = -1 (ten-byte varint), then string_value "x".
  const pb_byte_t bytes[] = {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  measurement_RuntimeEntity entity = measurement_RuntimeEntity_init_zero;
  pb_istream_t stream = pb_istream_from_buffer(bytes, sizeof bytes);
  ASSERT_TRUE(pb_decode(&stream, measurement_RuntimeEntity_fields, &entity))
      << PB_GET_ERROR(&stream);
  // The presence flag starts false in the zero initialiser, so decoding must have set it.
  EXPECT_TRUE(entity.has_type);
  EXPECT_EQ(entity.type, -1);
}

// The values are compared with plain integers, so renumbering one of them shows up here.
TEST(MessageTypes, EnumValueListsAreConstants) {
  EXPECT_EQ(APMPBConsentType::AdPersonalization, 4);
  EXPECT_EQ(APMPBConsentStatus::Denied, 2);
  EXPECT_EQ(APMPBRuntimeEntityType::Statement, 4);
  EXPECT_EQ(APMPBMatchType::InList, 6);
}

}  // namespace
}  // namespace measurement
