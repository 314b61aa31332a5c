/*
 * Holds the log formats, fragments and codes of the wire runtime as constants that several source
 * files can include without clashing definitions. Formats reach vsnprintf through wireLogf, so the
 * number, order and types of the arguments at a call must match the placeholders here. Fragments
 * have no line end and are meant to fill a placeholder of another text, or to travel as a monitor
 * message whose line end kUnboundMonitorLine adds.
 */
#pragma once

#include <cstdint>

// Fixed texts of the wire runtime. Formats are printf formats; a line that
// the runtime writes as a whole line carries its line end here.
namespace measurement::texts {

// Value functions, given no target.
inline constexpr const char* kFreeArrayNull =
    "<ERROR> Unable to initialize the array. Array pointer is NULL\n";
inline constexpr const char* kFreeStringNull =
    "<ERROR> Unable to dealloc string field. String struct is NULL\n";
// These texts take no arguments. A percent sign added to one would be read as a placeholder by
// wireLogf and ask for an argument that isn't passed.
inline constexpr const char* kAllocBoolNull = "<ERROR> Unable to set bool. Destination pointer is NULL\n";
inline constexpr const char* kAllocUInt32Null =
    "<ERROR> Unable to set uint32. Destination pointer is NULL\n";
inline constexpr const char* kAllocUInt64Null =
    "<ERROR> Unable to set uint64. Destination pointer is NULL\n";
inline constexpr const char* kAllocFloatNull =
    "<ERROR> Unable to set float. Destination pointer is NULL\n";
inline constexpr const char* kAllocDoubleNull =
    "<ERROR> Unable to set double. Destination pointer is NULL\n";
inline constexpr const char* kCopyStringNull =
    "<ERROR> Unable to set string. Destination array is NULL\n";

// Accessors refusing a field of another kind: message name, field ID.
inline constexpr const char* kNotBool =
    "<Nano/Failure> Field type isn't a scalar BOOL. Message: %s, field ID: %d\n";
// Takes a C string, then an int, like its neighbours: Event and 3 end the line with "Message:
// Event, field ID: 3". Swapped arguments would make vsnprintf use the number as a pointer.
inline constexpr const char* kNotInt32 =
    "<Nano/Failure> Field type isn't a scalar INT32. Message: %s, field ID: %d\n";
inline constexpr const char* kNotInt64 =
    "<Nano/Failure> Field type isn't a scalar INT64. Message: %s, field ID: %d\n";
inline constexpr const char* kNotDouble =
    "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: %s, field ID: %d\n";
inline constexpr const char* kNotString =
    "<Nano/Failure> Field type isn't a scalar STRING. Message: %s, field ID: %d\n";
inline constexpr const char* kNotMessage =
    "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: %s, field ID: %d\n";
inline constexpr const char* kNotRepeated =
    "<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d\n";
// Narrower than kNotRepeated: the field has to be repeated and of message kind as well.
inline constexpr const char* kNotRepeatedMessage =
    "<Nano/Failure> Field type isn't a REPEATED MESSAGE. Message: %s, field ID: %d\n";
// The signed placeholder shows a negative ID as it was given, so -1 prints as -1.
inline constexpr const char* kFieldOutOfRange =
    "<Nano/Failure> Field ID is out of range. Message: %s, field ID: %d\n";
// Names the field but leaves out the string itself, so the ill-formed bytes don't end up in the
// log.
inline constexpr const char* kStringNotUtf8 =
    "<Nano/Failure> String isn't valid UTF-8. Message: %s, field ID: %d\n";
// Message name, field ID, the field's message type, the given message type.
inline constexpr const char* kWrongSubmessageType =
    "<Nano/Failure> Submessage type doesn't match the field. Message: %s, field ID: %d, "
    "expected: %s, given: %s\n";
// Back to two arguments, after the four of kWrongSubmessageType.
inline constexpr const char* kSubmessageNotInitialized =
    "<Nano/Failure> Submessage hasn't been initialized. Message: %s, field ID: %d\n";

// Accessors given a message object without message info.
inline constexpr const char* kHasFieldNotInitialized =
    "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. "
    "Message name %s\n";
// From here to kAddMessageNotInitialized the texts have no placeholder, unlike
// kHasFieldNotInitialized. A message name passed along would be ignored and not appear.
inline constexpr const char* kClearFieldNotInitialized =
    "ProtocolBuffer message hasn't been initialized. ClearField can't be performed\n";
// The operation name is what tells these lines apart, as they give neither message nor field ID;
// keep it in step with the accessor that logs it.
inline constexpr const char* kGetBoolNotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetBool can't be performed\n";
inline constexpr const char* kSetBoolNotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetBool can't be performed\n";
inline constexpr const char* kGetInt32NotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetInt32 can't be performed\n";
inline constexpr const char* kSetInt32NotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetInt32 can't be performed\n";
inline constexpr const char* kGetInt64NotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetInt64 can't be performed\n";
inline constexpr const char* kSetInt64NotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetInt64 can't be performed\n";
inline constexpr const char* kGetDoubleNotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetDouble can't be performed\n";
inline constexpr const char* kSetDoubleNotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetDouble can't be performed\n";
inline constexpr const char* kGetStringNotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetString can't be performed\n";
inline constexpr const char* kSetStringNotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetString can't be performed\n";
inline constexpr const char* kGetMessageNotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetMessage can't be performed\n";
inline constexpr const char* kSetMessageNotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetMessage can't be performed\n";
inline constexpr const char* kGetArrayNotInitialized =
    "ProtocolBuffer message hasn't been initialized. GetArray can't be performed\n";
inline constexpr const char* kSetArrayNotInitialized =
    "ProtocolBuffer message hasn't been initialized. SetArray can't be performed\n";
// Adding has its own text, so a failed append can be told from a failed SetArray or SetMessage.
inline constexpr const char* kAddMessageNotInitialized =
    "ProtocolBuffer message hasn't been initialized. AddMessage can't be performed\n";

// Submessages and arrays.
inline constexpr const char* kClassWithoutInitializer =
    "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %s\n";
inline constexpr const char* kRepeatedNotAllocated = "<ERROR> Repeated field should have been allocated\n";
// Prints the type in decimal and expects an int; a wider value has to be cast first.
inline constexpr const char* kUnknownTypeToObject =
    "<ERROR> Unable to convert byte data to an ObjC object. Unknown type. %d\n";
// The opposite direction of kUnknownTypeToObject, with the same single int argument.
inline constexpr const char* kUnknownTypeFromObject =
    "<ERROR> Unable to convert ObjC object to byte data. Unknown type. %d\n";
// Object class.
inline constexpr const char* kBoolExpectsNumber =
    "<ERROR> Invalid object type. Boolean fields expect NSNumber. Type: %s\n";
// The class name must be a C string: a std::string, such as nanoClassName returns, has to go
// through c_str().
inline constexpr const char* kInt32ExpectsNumber =
    "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: %s\n";
inline constexpr const char* kInt64ExpectsNumber =
    "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: %s\n";
inline constexpr const char* kFloatExpectsNumber =
    "<ERROR> Invalid object type. Float fields expect NSNumber. Type: %s\n";
inline constexpr const char* kDoubleExpectsNumber =
    "<ERROR> Invalid object type. Double fields expect NSNumber. Type: %s\n";
inline constexpr const char* kEnumExpectsNumber =
    "<ERROR> Invalid object type. Enum fields expect NSNumber. Type: %s\n";
// The expected class is fixed in the text and the given one filled in: a number described by
// nanoClassName reads "expect NSString. Type: NANONumber".
inline constexpr const char* kStringExpectsString =
    "<ERROR> Invalid object type. String fields expect NSString. Type: %s\n";
inline constexpr const char* kBytesExpectsData =
    "<ERROR> Invalid object type. Bytes fields expect NSData. Type: %s\n";
// For a message object nanoClassName gives APMPB followed by its message ID, not the
// NANOMessageBase named here.
inline constexpr const char* kMessageExpectsMessage =
    "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: %s\n";
// The field's message type, the element's message type.
inline constexpr const char* kElementWrongMessageType =
    "<ERROR> Invalid message type. Message fields expect %s. Type: %s\n";
// Takes one name, whereas kElementWrongMessageType takes the expected one first and the given one
// second.
inline constexpr const char* kElementNotInitialized =
    "<ERROR> Message element hasn't been initialized. Type: %s\n";

// Per-message functions: message name, field ID.
inline constexpr const char* kUnknownFieldDealloc = "<ERROR> %s: Cannot deallocate field %d: Unknown field\n";

// Coding. Message name, then nanopb's error text, the element message's name,
// or the field name.
inline constexpr const char* kStringTooBig = "Unable to process proto stream. Buffer is too big. %zu > %d";
// The first figure is a size_t and the second an int; a mismatch misreads the arguments where
// their sizes differ. There is no line end, so text logged after it would continue on the same
// line.
inline constexpr const char* kDecoderFailed = "<ERROR> %s decoder failed: %s\n";
// Stands in the reason's place in kDecoderFailed, giving "decoder failed: (none)"; a null pointer
// for %s would be undefined.
inline constexpr const char* kNoDecoderError = "(none)";
// The reason is already part of the text, so the message name is the one argument.
inline constexpr const char* kDecoderCannotSetDecoders = "<ERROR> %s decoder failed: Unable to set decoders\n";
// The message being decoded comes first, the repeated element's name second.
inline constexpr const char* kDecoderRepeatedFailed =
    "<ERROR> %s decoder failed: Unable to decode repeated %s\n";
// The quotes around the second name are part of the format, so pass the name without them.
inline constexpr const char* kEncoderNotAllocated = "<ERROR> %s Encoder: '%s' should have been allocated\n";
// nanopb error text of input nested deeper than the decoder follows.
inline constexpr const char* kNestingTooDeep = "nesting too deep";
// nanopb's own error texts, for what the wire counts refuse before nanopb
// reads it.
inline constexpr const char* kZeroTag = "zero tag";
// A reason without a line end, fit for the second placeholder of kDecoderFailed, which supplies
// it.
inline constexpr const char* kWrongWireType = "wrong wire type";

// A monitor message while no monitor is bound: level, code, text, context.
inline constexpr const char* kUnboundMonitorLine = "<Monitor> level %lld I-MEA%06lld %s%s\n";

// Flag functions (level 1, through the monitor).
inline constexpr int64_t kFlagLogLevel = 1;
// Each code belongs to the text declared right after it, so change them as a pair. With no monitor
// bound this one prints as I-MEA850000.
inline constexpr int64_t kFlagNameNilCode = 850000;
inline constexpr const char* kFlagNameNil = "Flag name must not be nil";
// A code apart from the nil case, so the log tells a missing name from one of the wrong type.
inline constexpr int64_t kFlagNameNotStringCode = 850001;
inline constexpr const char* kFlagNameNotString = "Flag name must be a string";
inline constexpr int64_t kFlagValueInvalidCode = 850002;
inline constexpr const char* kFlagValueInvalid = "Flag value is invalid";

// A measurement configuration beyond its bounds (level 1, through the
// monitor): what passed its bound, the figure, the bound.
inline constexpr int64_t kConfigTooLargeLevel = 1;
// Five digits, which the %06lld of kUnboundMonitorLine pads to I-MEA029028.
inline constexpr int64_t kConfigTooLargeCode = 29028;
// Both figures must be unsigned long long, so a uint64_t needs a cast where it is a different
// type. The %s between them takes one of the two phrases below.
inline constexpr const char* kConfigTooLarge =
    "Measurement configuration refused: it holds %llu %s, at most %llu";
// Worded to sit in the middle of the sentence: "it holds 300 messages, each program one, at most
// 256".
inline constexpr const char* kConfigMessages = "messages, each program one";
// Program bytes are left out of this figure, as the wording says, so it can be smaller than the
// whole configuration.
inline constexpr const char* kConfigBytes = "bytes besides its programs";

// What a refused program's stand-in names (its entity's function name).
inline constexpr const char* kRefusedEntities = "entities";
// This and its neighbours are bare words, without placeholder or line end, because they serve as a
// name and not as a log line.
inline constexpr const char* kRefusedTextBytes = "text bytes";
inline constexpr const char* kRefusedDepth = "depth";
inline constexpr const char* kRefusedUnreadable = "unreadable";

// Class name of a missing class or object.
inline constexpr const char* kNullClassName = "(null)";

}  // namespace measurement::texts
