/*
 * Checks the wire form of events, user attributes and flag diagnostics against what the foundation
 * objects hold. Events go from APMEvent through protoEvent() to a message or its bytes and come
 * back through initWithEventProto(), while the refusal test starts from hand-built messages
 * instead. Dropped or refused input must also leave a diagnostic, which the tests fetch from the
 * monitor. Since sampledMessage() covers just the time since its last call, each use follows
 * directly on the conversion it checks.
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMUserAttribute.h"

#include "measurement/wire/APMPBFlagFunctions.h"
#include "measurement/wire/NANOFieldAccess.h"

#include <gtest/gtest.h>

namespace measurement::testing {
namespace {

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Value;

class APMEventWireTest : public ValueFixture {
 protected:
  // Sets the name and no value. A test adds the value field it needs, or leaves it out to get a
  // parameter of unknown type.
  static APMPBEventParam parameter(std::string_view name) {
    APMPBEventParam message;
    apmProtoSetString(message, APMPBEventParam::kName, name);
    return message;
  }
  // Name and timestamp are filled in and no previous timestamp is set, so the tests differ just in
  // the parameters they pass.
  static APMPBEvent eventMessage(std::vector<APMPBEventParam> parameters) {
    APMPBEvent message;
    apmProtoSetString(message, APMPBEvent::kName, "_s");
    apmProtoSetInt64(message, APMPBEvent::kTimestampMillis, 5000);
    for (auto& p : parameters) apmProtoAddMessage(message, APMPBEvent::kParams, std::move(p));
    return message;
  }
  // The one message sampled into the health record since the last call.
  std::string sampledMessage() {
    monitor->flush();
    clock.advance(10);
    // No data becomes an empty string, so a missing diagnostic fails the caller's find() check
    // instead of dereferencing an empty optional.
    return monitor->monitoringDataForDispatch(1, 0).value_or("");
  }
};

TEST_F(APMEventWireTest, RoundTripThroughBytes) {
  // The second item lacks quantity and price, so items with different keys have to survive the
  // trip as well.
  const Value items(Array{
      Value(Dictionary{{"item_id", Value("sku1")}, {"quantity", Value(2)}, {"price", Value(9.5)}}),
      Value(Dictionary{{"item_id", Value("sku2")}}),
  });
  const auto event = APMEvent::initWithOrigin(
      "app", true, "purchase", 2.0009, 1.5,
      {{"currency", Value("EUR")}, {"value", Value(19.0)}, {"count", Value(3)}, {"items", items}});
  ASSERT_TRUE(event);
  // Going through real bytes, not just the message object, also exercises the encoder and the
  // parser.
  const auto bytes = event->protoEvent().protoBuffer();
  ASSERT_TRUE(bytes);
  const auto message = APMPBEvent::initWithBuffer(*bytes);
  ASSERT_TRUE(message);
  const auto back = APMEvent::initWithEventProto(*message);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->origin(), "app");
  EXPECT_EQ(back->name(), "purchase");
  EXPECT_EQ(back->timestamp(), 2.0);  // whole milliseconds, truncated
  EXPECT_EQ(back->previousTimestamp(), 1.5);
  // Holds for the whole map, including the origin, which travels as the "_o" parameter and not as
  // an event field of its own.
  EXPECT_EQ(back->parameters(), event->parameters());
  EXPECT_EQ(back->parameters().at("items").arrayValue()->size(), 2u);
}

TEST_F(APMEventWireTest, BytesOfASmallEvent) {
  const auto event =
      APMEvent::initWithOrigin("app", false, "_s", 2.0009, 1.5, {{"n", Value(5)}, {"d", Value(0.5)}});
  ASSERT_TRUE(event);
  // Params "_o", "d", "n" in name order (tag 1), name (2), 2000 ms (3),
  // 1500 ms (4).
  const std::vector<std::uint8_t> expected = {
      0x0A, 0x09, 0x0A, 0x02, '_',  'o',  0x12, 0x03, 'a',  'p',  'p',                    //
      0x0A, 0x0C, 0x0A, 0x01, 'd',  0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  //
      0x0A, 0x05, 0x0A, 0x01, 'n',  0x18, 0x05,                                            //
      0x12, 0x02, '_',  's',                                                               //
      0x18, 0xD0, 0x0F,                                                                    //
      0x20, 0xDC, 0x0B,
  };
  // The lengths can be checked by hand: "_o" takes 4 bytes with its header and "app" takes 5,
  // giving 0x09. Tag 0x29 is field 5 as a fixed 64-bit value, here 0.5 in little-endian order. The
  // varint D0 0F is 0x50 + 15 × 128 = 2000, and DC 0B is 0x5C + 11 × 128 = 1500.
  EXPECT_EQ(event->protoEvent().protoBuffer(), expected);

  // A previous timestamp of 0 means there is none, so the field is left out and not written as 0.
  const auto first = APMEvent::initWithOrigin("app", false, "_s", 2, 0, {});
  EXPECT_FALSE(apmProtoHasField(first->protoEvent(), APMPBEvent::kPreviousTimestampMillis));
}

TEST_F(APMEventWireTest, MessagesThatAreRefused) {
  // Without an "_o" parameter there is no origin, and the whole event is refused.
  auto noOrigin = eventMessage({});
  EXPECT_FALSE(APMEvent::initWithEventProto(noOrigin));

  // An origin of the wrong type refuses the event too, unlike the faulty ordinary parameters
  // below, which are skipped one by one.
  auto numberOrigin = parameter("_o");
  apmProtoSetInt64(numberOrigin, APMPBEventParam::kIntValue, 1);
  EXPECT_FALSE(APMEvent::initWithEventProto(eventMessage({numberOrigin})));
  EXPECT_NE(sampledMessage().find("Origin parameter is not a string"), std::string::npos);

  auto origin = parameter("_o");
  apmProtoSetString(origin, APMPBEventParam::kStringValue, "auto");
  APMPBEventParam unnamed;
  apmProtoSetInt64(unnamed, APMPBEventParam::kIntValue, 1);
  const auto skipsUnnamed = APMEvent::initWithEventProto(eventMessage({origin, unnamed}));
  ASSERT_TRUE(skipsUnnamed);
  EXPECT_EQ(skipsUnnamed->parameters(), (APMParameters{{"_o", text("auto")}}));
  EXPECT_NE(sampledMessage().find("Parameter name is nil"), std::string::npos);

  // The name alone carries no value field, so the type can't be told and the parameter is dropped
  // while the event survives.
  APMPBEventParam onlyName = parameter("g");
  const auto skipsUnknown = APMEvent::initWithEventProto(eventMessage({origin, onlyName}));
  ASSERT_TRUE(skipsUnknown);
  EXPECT_EQ(skipsUnknown->parameters(), (APMParameters{{"_o", text("auto")}}));
  EXPECT_NE(sampledMessage().find("Unknown event parameter type"), std::string::npos);
}

TEST_F(APMEventWireTest, NestedArraysInsideItemsAreNotWritten) {
  // One level of nesting, the item list, is allowed. The array under "deeper" would be a second
  // level.
  const APMValue items = APMValue::initWithArray(
      APMValue::Array{{{"item_id", text("a")}, {"deeper", APMValue::initWithArray(APMValue::Array{{}})}}});
  const auto event = APMEvent::initWithOrigin("app", false, "purchase", 1, 0, {{"items", items}});
  ASSERT_TRUE(event);
  const auto back = APMEvent::initWithEventProto(event->protoEvent());
  ASSERT_TRUE(back);
  // Just the offending key is lost; the item and its other values remain.
  EXPECT_EQ(back->parameters().at("items"),
            APMValue::initWithArray(APMValue::Array{{{"item_id", text("a")}}}));
  EXPECT_NE(sampledMessage().find("Nested params cannot have more than 1 level"), std::string::npos);
}

TEST_F(APMEventWireTest, UserAttributeWireForm) {
  struct Case {
    APMValue value;
    std::int32_t field;
  };
  const Case cases[] = {
      {real(2.5), APMPBUserAttribute::kDoubleValue},
      {integer(7), APMPBUserAttribute::kIntValue},
      {text("pizza"), APMPBUserAttribute::kStringValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.description());
    const auto property = APMUserAttribute::initWithOrigin("app", "food", c.value, 12.3456);
    ASSERT_TRUE(property);
    const APMPBUserAttribute proto = property->protoUserAttribute();
    EXPECT_EQ(apmProtoGetString(proto, APMPBUserAttribute::kName), "food");
    EXPECT_EQ(apmProtoGetInt64(proto, APMPBUserAttribute::kSetTimestampMillis), 12345);
    // Exactly one value field may be present, the one that matches the type of the value.
    for (std::int32_t field : {APMPBUserAttribute::kDoubleValue, APMPBUserAttribute::kIntValue,
                               APMPBUserAttribute::kStringValue}) {
      EXPECT_EQ(apmProtoHasField(proto, field), field == c.field);
    }
  }
}

TEST_F(APMEventWireTest, FlagDiagnosticsReachTheMonitor) {
  const NANOObject value = NANONumber(1);
  const NANOObject number = NANONumber(2);
  // A number in the place of the flag name, to reach the wrong-type branch and not the null one.
  EXPECT_FALSE(apmFlagWithNameAndValue(nullptr, &value));
  EXPECT_FALSE(apmFlagWithNameAndValue(&number, &value));
  // The codes come in call order: 850000 for the null name, 850001 for the name that is not a
  // string.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{850000, 850001}));
}

}  // namespace
}  // namespace measurement::testing
