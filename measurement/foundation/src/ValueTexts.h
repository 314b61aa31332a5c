/*
 * Holds the message texts as compile-time views of string literals, so using one allocates nothing
 * and the views stay valid for the whole run. Some are whole messages, while others are halves
 * meant to be joined, a subject followed by a suffix. No text has more than one placeholder, which
 * matters because value_log::fill replaces only the first.
 */
#pragma once

#include <string_view>

// Fixed message texts of the values, the validator, sanitizing and the
// records. Texts with a "%d" or "%@" placeholder are filled in by the caller.
namespace measurement::value_texts {

// Typed value.
inline constexpr std::string_view kValueFromNil = "Cannot create Value type with nil value";
// Ends in a bare noun without punctuation because stringWithLogMessage appends ": " and the
// contexts, giving "... Value: " and then the offending value. Other texts ending in "Value",
// "value", "Name" or "Type" read the same way.
inline constexpr std::string_view kValueUnsupported =
    "Cannot create Value type with unsupported value. The Value has to be NSNumber, NSString or "
    "NSArray (if supported). Value";
inline constexpr std::string_view kStringFromNil = "Cannot create String value with nil";
inline constexpr std::string_view kStringFromOther =
    "Cannot create String value with non-string value. Value";
inline constexpr std::string_view kArrayFromNil = "Cannot create Array value with nil";
inline constexpr std::string_view kArrayFromOther = "Cannot create Array value with non-array value. Value";

// Subjects of the validator's messages, by kind; kSubjectOther above 9.
inline constexpr std::string_view kSubjects[] = {
    "Event name",
    "Event origin",
    "Event parameter name",
    "Event parameter value",
    "User property name",
    "User property value",
    "Screen parameter value",
    "Conditional user property origin",
    "Conditional user property name",
    "Conditional user property value",
};
// The subject table has ten entries, indexes 0 to 9, and indexing an array does no bounds check,
// so a larger kind needs this fallback. Adding a subject moves that limit.
inline constexpr std::string_view kSubjectOther = "Object";

// Suffixes after the subject.
inline constexpr std::string_view kIsNil = " is required and can't be nil";
// The leading space belongs to the suffix: "Event name" joined with this reads "Event name must be
// of type NSString". Dropping it would run the words together.
inline constexpr std::string_view kNotString = " must be of type NSString";
inline constexpr std::string_view kIsEmpty = " is required and can't be empty";
// Filled with 40, this reads "The maximum supported length is 40" after the subject.
inline constexpr std::string_view kTooLong = " is too long. The maximum supported length is %d";
inline constexpr std::string_view kTooShort = " is too short. The minimum supported length is %d";
inline constexpr std::string_view kBadCharacters = " must contain only letters, numbers, or underscores";
inline constexpr std::string_view kBadFirstCharacter = " must start with a letter";
inline constexpr std::string_view kValueIsNil = " cannot be nil";
// The lower-case "value" at the end labels the context that follows it, as in the next two
// suffixes.
inline constexpr std::string_view kValueNotValue = " must be a APMValue instance. value";
inline constexpr std::string_view kNotNumeric = " must be specified with a numeric type. value";
// The placeholder sits directly against "-letter", so filling in 3 gives "3-letter".
inline constexpr std::string_view kBadCurrency = " must contain a %d-letter ISO_4217 currency code. value";
// The escaped quotes stay around the name that replaces the placeholder; the rejected name can
// follow as a context.
inline constexpr std::string_view kBadItemsName =
    " is an invalid ecommerce items. The name of array parameters for ecommerce should be \"%@\". "
    "Invalid parameter name";

// Whole messages.
inline constexpr std::string_view kEventNameReserved = "Event name is reserved. Ignoring event";
inline constexpr std::string_view kEventNameReservedPrefix = "Event name uses reserved prefix. Ignoring event";
inline constexpr std::string_view kParameterNameReservedPrefix =
    "Parameter name uses reserved prefix. Ignoring parameter";
inline constexpr std::string_view kUserPropertyNameReserved =
    "User property name is reserved. Ignoring user property";
inline constexpr std::string_view kUserPropertyNameReservedPrefix =
    "User property name uses reserved prefix. Ignoring user property";
inline constexpr std::string_view kNestedArray = "Nested array parameters are not allowed. Name";
inline constexpr std::string_view kArrayOnOtherEvent =
    "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name";
// Two numbers can appear in the final line: the limit goes into the placeholder, and the actual
// size follows the closing words as a context.
inline constexpr std::string_view kTooManyItems =
    "Array parameter has too many items. The maximum number of supported items is %d. Invalid array "
    "size";
inline constexpr std::string_view kItemNotDictionary = "Array param must be a dictionary. Parameters";

}  // namespace measurement::value_texts

namespace measurement::value_texts {

// Sanitizing.
inline constexpr std::string_view kTrimMallocFailed = "Failed to malloc bytes for trimming. Bytes";
inline constexpr std::string_view kTrimmedNil = "Trimmed UTF32 string was nil";
inline constexpr std::string_view kNameNotString = "Cannot check the name. Name is not a string";
inline constexpr std::string_view kNameEmpty = "Cannot check the name. Name is empty";
inline constexpr std::string_view kEventNameEmpty = "Cannot check the event name. Name is empty";
// A complete sentence with its own full stop and a fixed "3-letter", so unlike kBadCurrency it has
// nothing to fill in.
inline constexpr std::string_view kValueDiscardedNoCurrency =
    "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in the currency "
    "parameter.";
inline constexpr std::string_view kBadParameterValueType =
    "Event parameter value must be of type NSString, NSNumber or NSArray. Type";
inline constexpr std::string_view kItemCustomParameters = "Item cannot contain custom parameters";
// The placeholder is in the middle of the text, so it has to be filled before logging or the line
// shows a literal "%d".
inline constexpr std::string_view kTooManyParameters = "Event cannot contain more than %d parameters";
// The "_ev" text of a missing name, and what marks a cut one.
inline constexpr std::string_view kNilName = "(nil)";
// Three ASCII dots, not the single ellipsis character, so it takes three bytes and three scalars
// of any length limit it counts towards.
inline constexpr std::string_view kEllipsis = "...";

}  // namespace measurement::value_texts
