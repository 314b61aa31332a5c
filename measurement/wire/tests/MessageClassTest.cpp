/*
 * Exercises the typed message classes end to end: fields are set through the apmProto functions,
 * encoded to protobuf bytes, decoded again and compared, and the flag helpers are run on top of
 * them. Failures are reported in two ways, as text in the wire log and as structured messages to
 * the monitor handler, and the tests check both. The log is shared by the steps of a test, and
 * reading it with take() also empties it, so each check covers what was written since the previous
 * one. Many tests end by expecting an empty log, which shows that the refusals before it were
 * silent.
 */
#include "measurement/wire/APMPBMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WireBytes.h"
#include "WireTestSupport.h"
#include "measurement/wire/APMPBFlagFunctions.h"
#include "measurement/wire/WireMonitor.h"

namespace measurement {
namespace {

using namespace wiretest;

// GoogleTest builds a new fixture for each test, so every test starts with its own log capture.
class MessageClasses : public ::testing::Test {
 protected:
  LogCapture log;
};

TEST_F(MessageClasses, ClassesStandForTheirMessages) {
  EXPECT_STREQ(APMPBMeasurementBundle().messageID(), "MeasurementBundle");
  EXPECT_EQ(&APMPBMeasurementBundle::descriptor(), &pb::MeasurementBundle);
  EXPECT_STREQ(APMPBSkAdNetworkConversionValueResponse().messageID(),
               "SkAdNetworkConversionValueResponse");
  // These constants are field indexes, not protobuf field numbers. The vendor device id has index
  // 20 here, yet in the golden bytes below it is written with key da 01, which is field number 27.
  EXPECT_EQ(APMPBMeasurementBundle::kVendorDeviceId, 20);
  EXPECT_EQ(APMPBMeasurementBundle::kAdCampaignInfo, 52);
  EXPECT_EQ(APMPBEventParam::kCarried4, 3);
}

TEST_F(MessageClasses, EmptyInputGivesAnEmptyMessage) {
  auto event = APMPBEvent::initWithBuffer({});
  ASSERT_TRUE(event);
  // A repeated field counts as present even with no elements, while an unset string is absent. The
  // empty array still adds nothing to the encoding, so the output is zero bytes.
  EXPECT_TRUE(apmProtoHasField(*event, APMPBEvent::kParams));
  EXPECT_TRUE(apmProtoGetArray(*event, APMPBEvent::kParams, &APMPBEventParam::descriptor())->empty());
  EXPECT_FALSE(apmProtoHasField(*event, APMPBEvent::kName));
  auto bytes = event->protoBuffer();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());

  // Key 12 announces a length-delimited field 2 of 5 bytes, but only one byte follows. Decoding
  // then returns no message at all rather than a partly filled one.
  EXPECT_FALSE(APMPBEvent::initWithBuffer(hex("12 05 61")));
  EXPECT_EQ(log.take(), "<ERROR> Event decoder failed: parent stream too short\n");
}

TEST_F(MessageClasses, BuildDecodeAndEncodeReproduceTheGoldenBytes) {
  // Fields are set in a different order from the one they are encoded in: the events come last
  // here but second in the output, because encoding follows ascending field numbers.
  APMPBMeasurementBundle bundle;
  apmProtoSetInt32(bundle, APMPBMeasurementBundle::kProtocolVersion, 1);
  apmProtoSetInt64(bundle, APMPBMeasurementBundle::kEndTimestampMillis, 2);
  apmProtoSetInt64(bundle, APMPBMeasurementBundle::kPreviousBundleStartTimestampMillis, 3);
  apmProtoSetInt64(bundle, APMPBMeasurementBundle::kPreviousBundleEndTimestampMillis, 4);
  apmProtoSetString(bundle, APMPBMeasurementBundle::kResettableDeviceId, "r");
  apmProtoSetString(bundle, APMPBMeasurementBundle::kVendorDeviceId, "v");
  apmProtoSetBool(bundle, APMPBMeasurementBundle::kLimitedAdTracking, true);
  apmProtoSetString(bundle, APMPBMeasurementBundle::kMeasurementAppId, "m");

  APMPBEventParam param;
  apmProtoSetString(param, APMPBEventParam::kName, "a");
  apmProtoSetInt64(param, APMPBEventParam::kIntValue, 5);
  APMPBEvent event;
  EXPECT_TRUE(apmProtoAddMessage(event, APMPBEvent::kParams, param));
  apmProtoSetString(event, APMPBEvent::kName, "e");
  apmProtoSetInt64(event, APMPBEvent::kTimestampMillis, 1000);
  // The parameter takes 5 bytes (name "a", then field 3 = 5) behind 0a 05. Next come the name "e"
  // and the timestamp, where e8 07 is the varint 0x68 + 7 * 128 = 1000. The total is 13 bytes,
  // hence the length 0d in the bundle below.
  const Bytes eventBytes = hex("0a 05 0a 01 61 18 05 12 01 65 18 e8 07");
  EXPECT_EQ(event.protoBuffer(), eventBytes);
  EXPECT_TRUE(apmProtoAddMessage(bundle, APMPBMeasurementBundle::kEvents, std::move(event)));

  // Keys above field number 15 need two bytes. For example, d0 01 is 80 + 128 = 208, which is
  // field 26 as a varint; it carries the previous start timestamp, 3, and so lands after the
  // previous end timestamp in field 7.
  const Bytes golden =
      hex("08 01 12 0d") + eventBytes +
      hex("30 02 38 04 9a 01 01 72 a0 01 01 ca 01 01 6d d0 01 03 da 01 01 76");
  EXPECT_EQ(bundle.protoBuffer(), golden);
  auto decoded = APMPBMeasurementBundle::initWithBuffer(golden);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bundle);
  EXPECT_EQ(decoded->protoBuffer(), golden);

  auto events = apmProtoGetMessageArray<APMPBEvent>(*decoded, APMPBMeasurementBundle::kEvents);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(apmProtoGetString(events[0], APMPBEvent::kName), "e");
  EXPECT_EQ(log.take(), "");
}

TEST_F(MessageClasses, MessageInfoOfAnotherMessageIsRefused) {
  APMPBEventParam param;
  // Message info is accepted only if it belongs to the same message type. A null pointer is not an
  // error and gives a new message.
  EXPECT_FALSE(APMPBEvent::initWithMessageInfo(param.messageInfo()));
  EXPECT_FALSE(APMPBEvent::fromMessage(param));
  EXPECT_TRUE(APMPBEvent::initWithMessageInfo(nullptr));

  APMPBEvent original;
  apmProtoSetString(original, APMPBEvent::kName, "kept");
  auto copy = APMPBEvent::initWithMessageInfo(original.messageInfo());
  ASSERT_TRUE(copy);
  // Changing one copy and clearing the name in the other must both leave the original at "kept",
  // so neither copy may share field storage with it.
  apmProtoSetString(*copy, APMPBEvent::kName, "changed");
  APMPBEvent assigned = original;
  apmProtoClearField(assigned, APMPBEvent::kName);
  EXPECT_EQ(apmProtoGetString(original, APMPBEvent::kName), "kept");
  EXPECT_EQ(log.take(), "");
}

TEST_F(MessageClasses, GeneratedFunctionsHandedOut) {
  APMPBEvent event;
  apmProtoSetString(event, APMPBEvent::kName, "e");
  apmProtoSetArray(event, APMPBEvent::kParams, std::vector<NANOObject>{APMPBEventParam()});

  // The destination starts out as another message type on purpose: copying must replace its type
  // as well as its fields. The source, in contrast, has to be an Event, and a null destination is
  // refused.
  NANOMessageInfo copy(pb::Flag);
  EXPECT_TRUE(event.copyMessageInfoFn()(&copy, event.messageInfo()));
  EXPECT_EQ(copy, *event.messageInfo());
  EXPECT_FALSE(event.copyMessageInfoFn()(&copy, APMPBFlag().messageInfo()));
  EXPECT_FALSE(event.copyMessageInfoFn()(nullptr, event.messageInfo()));

  // Deallocating a field returns it to its initial state, not always to absent. After both calls
  // the copy equals a new Event.
  EXPECT_TRUE(event.deallocMessageFieldFn()(&copy, APMPBEvent::kParams));
  EXPECT_TRUE(event.deallocMessageFieldFn()(&copy, APMPBEvent::kName));
  EXPECT_EQ(copy, *APMPBEvent().messageInfo());  // params empty and present, name absent
  EXPECT_EQ(log.take(), "");
  EXPECT_FALSE(event.deallocMessageFieldFn()(&copy, 5));
  EXPECT_EQ(log.take(), "<ERROR> Event: Cannot deallocate field 5: Unknown field\n");
  // A mismatched message type is refused without a log line, unlike the unknown field above; the
  // empty log at the end of the test confirms it.
  EXPECT_FALSE(event.deallocMessageFieldFn()(APMPBFlag().messageInfo(), 0));

  NANOMessageInfo fresh(pb::Flag);
  EXPECT_TRUE(event.initMessageInfoFn()(&fresh));
  EXPECT_EQ(fresh, *APMPBEvent().messageInfo());
  EXPECT_FALSE(event.initMessageInfoFn()(nullptr));
  EXPECT_EQ(log.take(), "");
}

TEST_F(MessageClasses, TypedSubmessageAccess) {
  APMPBMeasurementBundle bundle;
  EXPECT_FALSE(apmProtoGetMessage<APMPBAdCampaignInfo>(bundle, APMPBMeasurementBundle::kAdCampaignInfo));
  APMPBAdCampaignInfo campaign;
  apmProtoSetString(campaign, APMPBAdCampaignInfo::kZclid, "c");
  apmProtoSetMessage(bundle, APMPBMeasurementBundle::kAdCampaignInfo, campaign);
  auto read = apmProtoGetMessage<APMPBAdCampaignInfo>(bundle, APMPBMeasurementBundle::kAdCampaignInfo);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, campaign);

  // Adding an element of another message, or to a field that holds no
  // messages, changes nothing.
  EXPECT_FALSE(apmProtoAddMessage(bundle, APMPBMeasurementBundle::kEvents, APMPBUserAttribute()));
  // The type check compares the element with the message type the field declares, and the log
  // names both.
  EXPECT_EQ(log.take(),
            "<ERROR> Invalid message type. Message fields expect Event. Type: UserAttribute\n");
  EXPECT_FALSE(apmProtoAddMessage(bundle, APMPBMeasurementBundle::kRedactedFields, APMPBEvent()));
  EXPECT_EQ(log.take(), "<Nano/Failure> Field type isn't a REPEATED MESSAGE. Message: "
                        "MeasurementBundle, field ID: 44\n");
  EXPECT_TRUE(apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents).empty());
}

// Captures what reaches the monitor.
class MonitorCapture {
 public:
  // The handler captures this, so the object must stay at one address while installed. Installing
  // returns the earlier handler, which the destructor puts back before messages is destroyed;
  // nested captures must therefore end in reverse order.
  MonitorCapture() {
    previous_ = setWireMonitorLog([this](const WireMonitorMessage& m) { messages.push_back(m); });
  }
  ~MonitorCapture() { setWireMonitorLog(std::move(previous_)); }
  std::vector<WireMonitorMessage> messages;

 private:
  WireMonitorLog previous_;
};

TEST_F(MessageClasses, FlagsFromNamesAndValues) {
  MonitorCapture monitor;
  const NANOObject name = std::string("flag");
  struct Case {
    NANOObject value;
    int32_t slot;
  };
  // The slot follows the kind of number: floating-point values, float included, go to the double
  // slot, and integers to the int slot. A boolean also goes to the int slot, so kBoolValue is
  // never filled here.
  const Case kCases[] = {
      {NANONumber(1.5), APMPBFlag::kDoubleValue},
      {NANONumber(2.5f), APMPBFlag::kDoubleValue},
      {NANONumber(2), APMPBFlag::kIntValue},
      {NANONumber(true), APMPBFlag::kIntValue},
      {std::string("on"), APMPBFlag::kStringValue},
  };
  for (const Case& c : kCases) {
    auto flag = apmFlagWithNameAndValue(&name, &c.value);
    ASSERT_TRUE(flag);
    // Checks all five slots, so that a value written to a second slot as well would be caught.
    for (int32_t slot = 0; slot < 5; ++slot) {
      EXPECT_EQ(apmProtoHasField(*flag, slot), slot == APMPBFlag::kName || slot == c.slot) << slot;
    }
    EXPECT_EQ(apmProtoGetString(*flag, APMPBFlag::kName), "flag");
    auto value = apmFlagValue(&*flag);
    ASSERT_TRUE(value);
    // Numbers are compared as doubles because storing can change their kind: true comes back from
    // the int slot as 1, and 2.5f from the double slot as a double.
    if (const auto* number = std::get_if<NANONumber>(&*value)) {
      EXPECT_EQ(number->doubleValue(), std::get<NANONumber>(c.value).doubleValue());
    } else {
      EXPECT_EQ(*value, c.value);
    }
  }
  EXPECT_TRUE(monitor.messages.empty());
}

TEST_F(MessageClasses, RefusedFlagsAreLoggedThroughTheMonitor) {
  MonitorCapture monitor;
  const NANOObject name = std::string("flag");
  const NANOObject number = NANONumber(1);
  const NANOObject data = NANOData{{1}};
  // The byte ff can't occur in valid UTF-8. Such a string is refused both as a name and as a
  // value, though its reported type is still std::string.
  const NANOObject notText = std::string("\xff");
  using Context = WireMonitorMessage::Context;
  struct Case {
    const NANOObject* name;
    const NANOObject* value;
    WireMonitorMessage expected;
  };
  const Case kCases[] = {
      {nullptr, &number, {1, 850000, "Flag name must not be nil", std::nullopt}},
      {&number, &number, {1, 850001, "Flag name must be a string", Context{"NANONumber"}}},
      {&notText, &number, {1, 850001, "Flag name must be a string", Context{"std::string"}}},
      {&name, &data, {1, 850002, "Flag value is invalid", Context{"NANOData"}}},
      {&name, nullptr, {1, 850002, "Flag value is invalid", Context{}}},
      {&name, &notText, {1, 850002, "Flag value is invalid", Context{"std::string"}}},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(apmFlagWithNameAndValue(c.name, c.value));
    // Exactly one message per refusal. The fatal assertion protects the index below, and clearing
    // afterwards keeps the count at one for the next case.
    ASSERT_EQ(monitor.messages.size(), 1u);
    EXPECT_EQ(monitor.messages[0], c.expected) << c.expected.code;
    monitor.messages.clear();
  }
  EXPECT_EQ(log.take(), "");
}

TEST_F(MessageClasses, FlagValuePreference) {
  EXPECT_FALSE(apmFlagValue(nullptr));
  // Values are added without clearing earlier ones, so each step shows the new slot winning over
  // those already set. The resulting preference is int, double, string, then bool; a null flag or
  // one with no value gives nothing.
  APMPBFlag flag;
  EXPECT_FALSE(apmFlagValue(&flag));
  apmProtoSetBool(flag, APMPBFlag::kBoolValue, true);
  EXPECT_EQ(apmFlagValue(&flag), NANOObject(NANONumber(true)));
  apmProtoSetString(flag, APMPBFlag::kStringValue, "s");
  EXPECT_EQ(apmFlagValue(&flag), NANOObject(std::string("s")));
  apmProtoSetDouble(flag, APMPBFlag::kDoubleValue, 0.5);
  EXPECT_EQ(apmFlagValue(&flag), NANOObject(NANONumber(0.5)));
  apmProtoSetInt64(flag, APMPBFlag::kIntValue, -3);
  EXPECT_EQ(apmFlagValue(&flag), NANOObject(NANONumber(int64_t{-3})));
}

TEST_F(MessageClasses, UnboundMonitorWritesToTheWireLog) {
  // With an empty handler, monitor messages fall back to the wire log as text, with the type name
  // in parentheses when there is one.
  WireMonitorLog previous = setWireMonitorLog({});
  NANOObject number = NANONumber(1);
  apmFlagWithNameAndValue(&number, &number);
  apmFlagWithNameAndValue(nullptr, &number);
  EXPECT_EQ(log.take(),
            "<Monitor> level 1 I-MEA850001 Flag name must be a string (NANONumber)\n"
            "<Monitor> level 1 I-MEA850000 Flag name must not be nil\n");
  // The expectation above is non-fatal, so this line runs even if it fails and later tests get the
  // earlier handler back.
  setWireMonitorLog(std::move(previous));
}

}  // namespace
}  // namespace measurement
