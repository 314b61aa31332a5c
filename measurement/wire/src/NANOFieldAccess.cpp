/*
 * Reads and writes message fields by field ID, and converts repeated fields to and from lists of
 * objects. Values live in slots, variants that are empty or hold a 64-bit cell, float, double,
 * string, submessage or array. The typed accessors first call checkedSlot, which tests the field's
 * kind and returns its slot or writes a log line; after a refusal there, getters answer zero or
 * nothing and setters leave the field alone. Array reads then go through ArrayReader, array writes
 * through objectsToArray. The Alloc, Copy and Free functions take storage directly and test no
 * kind, so their caller must match storage to field.
 */
#include "measurement/wire/NANOFieldAccess.h"

#include <type_traits>
#include <utility>

#include "platform/foundation/Utf8.h"
#include "WireTexts.h"
#include "measurement/wire/WireLog.h"

namespace measurement {

namespace {

using KindTest = bool (*)(int32_t kind);

bool anyKind(int32_t) { return true; }
// The mask keeps the bool bit together with the repeated bit, so a repeated bool field fails the
// comparison. The double, string and message tests below work the same way.
bool isSingleBool(int32_t kind) { return (kind & 0x28) == NANOKindBool; }
// Takes enum fields as well as signed and unsigned 32-bit ones, because they share the same cell
// form. A mask comparison would not do here, since one of several type bits may be set.
bool isSingleInt32(int32_t kind) {
  return !(kind & NANOKindRepeated) && (kind & (NANOKindEnum | NANOKindInt32 | NANOKindUInt32));
}
bool isSingleInt64(int32_t kind) {
  return !(kind & NANOKindRepeated) && (kind & (NANOKindInt64 | NANOKindUInt64));
}
bool isSingleDouble(int32_t kind) { return (kind & 0x1008) == NANOKindDouble; }
bool isSingleString(int32_t kind) { return (kind & 0x2008) == NANOKindString; }
bool isSingleMessage(int32_t kind) { return (kind & 0x4008) == NANOKindMessage; }
bool isRepeated(int32_t kind) { return kind & NANOKindRepeated; }
// Both bits of the mask must be set, whereas isSingleMessage compares the same two bits with the
// message bit alone, so no kind passes both tests.
bool isRepeatedMessage(int32_t kind) { return (kind & 0x4008) == 0x4008; }

// What one accessor demands of a field, with the log lines checkedSlot writes when the demand is
// not met.
struct Check {
  // Also picks the way it is logged: checkedSlot compares this pointer with
  // kHasFieldNotInitialized to decide whether the message ID is formatted in.
  const char* notInitialized;
  KindTest accepts;
  const char* refusal;  // null for accessors that take every kind
};

// The null refusal is never used as a format, because anyKind accepts whatever kind it is given.
constexpr Check kHas{texts::kHasFieldNotInitialized, anyKind, nullptr};

// The message's slot for `field`, or null after writing why it cannot be
// used: no message info, a field ID outside the message, or a field of a kind
// the accessor does not take.
template <class Message>
auto* checkedSlot(Message& message, int32_t field, const Check& check) {
  // The constness of the message carries over to the slot: getters pass a const message and
  // receive a slot they cannot write through.
  auto* info = message.messageInfo();
  using Slot = std::conditional_t<std::is_const_v<Message>, const NANOSlot, NANOSlot>;
  if (info == nullptr || info->slots().empty()) {
    // This compares addresses, not text. The presence line takes the message ID as an argument,
    // while the other lines are written as they stand.
    if (check.notInitialized == texts::kHasFieldNotInitialized) {
      wireLogf(check.notInitialized, message.messageID());
    } else {
      wireLog(check.notInitialized);
    }
    return static_cast<Slot*>(nullptr);
  }
  // The ID has to be checked before kind() and slot() look the field up with it.
  if (!info->type().hasSlot(field)) {
    wireLogf(texts::kFieldOutOfRange, info->name(), field);
    return static_cast<Slot*>(nullptr);
  }
  if (!check.accepts(info->kind(field))) {
    wireLogf(check.refusal, info->name(), field);
    return static_cast<Slot*>(nullptr);
  }
  return static_cast<Slot*>(&info->slot(field));
}

// Stores `value` in the slot's cell of type T, in place when there is one.
template <class T>
void allocCell(NANOSlot* slot, T value, const char* nullLine) {
  // Reached with null when a caller passes a null slot straight to an Alloc function. The setters
  // filter null out first, so a field refused by checkedSlot is not logged a second time.
  if (slot == nullptr) {
    wireLog(nullLine);
  } else if (auto* cell = std::get_if<T>(slot)) {
    *cell = value;
  } else {
    // Replaces whatever else the slot held, so a slot with a string turns into a numeric one and
    // the string is destroyed.
    slot->template emplace<T>(value);
  }
}

// Gives 0 for a null slot, an empty slot and a slot holding another type. This lets the getters
// pass on the result of checkedSlot untested, and makes a refused or unset field read as 0 or
// false.
uint64_t cellOf(const NANOSlot* slot) {
  const auto* cell = slot ? std::get_if<uint64_t>(slot) : nullptr;
  return cell ? *cell : 0;
}

// Indexes the field table without a range check, so call it only once checkedSlot has accepted the
// field. The result may be null, which the callers treat as matching no message type.
const NANOMessageType* declaredType(const NANOMessageBase& message, int32_t field) {
  return message.messageType().fields[field].messageType;
}

// One array element as an object, or nothing when it does not convert.
std::optional<NANOObject> cellToObject(uint64_t cell, int32_t kind) {
  // 32-bit values occupy the low half of the cell. A cell of 0xFFFFFFFF becomes -1 for an int32 or
  // enum field and 4294967295 for a uint32 field.
  auto low = static_cast<uint32_t>(cell);
  // Looks at the low byte alone, as apmProtoGetBool does: a cell of 2 is true, a cell of 256 is
  // false.
  if (kind & NANOKindBool) return NANONumber((cell & 0xFF) != 0);
  if (kind & NANOKindInt32) return NANONumber(static_cast<int32_t>(low));
  if (kind & NANOKindUInt32) return NANONumber(low);
  if (kind & NANOKindInt64) return NANONumber(static_cast<int64_t>(cell));
  if (kind & NANOKindUInt64) return NANONumber(cell);
  if (kind & NANOKindEnum) return NANONumber(static_cast<int32_t>(low));
  wireLogf(texts::kUnknownTypeToObject, kind);
  return std::nullopt;
}

// Converts the elements of a field of `kind` into objects, leaving out those
// that do not convert.
struct ArrayReader {
  int32_t kind;
  const NANOMessageType* elementClass;
  std::vector<NANOObject>& objects;

  void add(std::optional<NANOObject> object) const {
    if (object) objects.push_back(std::move(*object));
  }
  void operator()(const std::vector<uint64_t>& cells) const {
    for (uint64_t cell : cells) add(cellToObject(cell, kind));
  }
  void operator()(const std::vector<float>& values) const {
    for (float value : values) objects.emplace_back(NANONumber(value));
  }
  void operator()(const std::vector<double>& values) const {
    for (double value : values) objects.emplace_back(NANONumber(value));
  }
  void operator()(const std::vector<std::string>& records) const {
    for (const std::string& record : records) {
      // Bytes and strings share the same storage, so the kind decides between them. Bytes are
      // passed on unchecked, while a string that is not valid UTF-8 is left out without a log
      // line.
      if (kind & NANOKindBytes) {
        objects.emplace_back(NANOData{{record.begin(), record.end()}});
      } else if (platform::utf8::isValid(record)) {
        objects.emplace_back(record);
      }
    }
  }
  void operator()(const std::vector<NANOMessageInfo>& infos) const {
    for (const NANOMessageInfo& info : infos) {
      // Tested inside the loop, so an empty array with no class writes nothing, and an array of
      // three elements writes the line three times and yields no objects.
      if (elementClass == nullptr) {
        wireLogf(texts::kClassWithoutInitializer, texts::kNullClassName);
        continue;
      }
      auto element = NANOMessageBase::initWithMessageInfo(*elementClass, &info);
      if (element) objects.emplace_back(std::move(*element));
    }
  }
};

// Whether `element` may be stored in a field of messages of `elementType`;
// writes why not.
bool fitsMessageField(const NANOMessageBase& element, const NANOMessageType* elementType) {
  if (element.messageInfo() == nullptr) {
    wireLogf(texts::kElementNotInitialized, element.messageID());
    return false;
  }
  // Types are compared by address, so two descriptors with the same content still count as
  // different. A null elementType matches nothing and is logged under the null class name.
  if (&element.messageType() != elementType) {
    wireLogf(texts::kElementWrongMessageType,
             elementType ? elementType->name : texts::kNullClassName, element.messageID());
    return false;
  }
  return true;
}

// The element array of a repeated message field, or null after writing why
// it cannot take `element`.
std::vector<NANOMessageInfo>* messageElementsFor(NANOMessageBase& message, int32_t field,
                                                 const NANOMessageBase& element) {
  NANOSlot* slot = checkedSlot(message, field,
                               {texts::kAddMessageNotInitialized, isRepeatedMessage,
                                texts::kNotRepeatedMessage});
  if (slot == nullptr) return nullptr;
  auto* array = std::get_if<NANOArray>(slot);
  // The slot must already hold an array of message elements; this function does not create one.
  // The pointer it returns points into the slot and is good only until the slot's array is
  // replaced.
  auto* elements = array ? std::get_if<std::vector<NANOMessageInfo>>(array) : nullptr;
  if (elements == nullptr) {
    wireLog(texts::kRepeatedNotAllocated);
    return nullptr;
  }
  return fitsMessageField(element, message.messageType().fields[field].messageType) ? elements
                                                                                    : nullptr;
}

// Converts `objects` into elements of a field of `kind`; on the first object
// that does not fit, writes its line and answers nothing.
std::optional<NANOArray> objectsToArray(const std::vector<NANOObject>& objects, int32_t kind,
                                        const NANOMessageType* elementType) {
  // The alternative chosen here must agree with the std::get calls below, which throw
  // std::bad_variant_access on a mismatch. A new kind therefore needs matching changes in
  // emptyArrayForKind and in this chain.
  NANOArray array = emptyArrayForKind(kind);
  std::visit([&](auto& elements) { elements.reserve(objects.size()); }, array);
  // The conversion is all or nothing: if the third of three objects does not fit, the two already
  // converted are dropped along with the local array.
  for (const NANOObject& object : objects) {
    const auto* number = std::get_if<NANONumber>(&object);
    // Returns std::nullopt so that a branch can log and leave the function in a single statement.
    auto refuse = [&](const char* line) {
      wireLogf(line, nanoClassName(object).c_str());
      return std::nullopt;
    };
    if (kind & NANOKindBool) {
      if (!number) return refuse(texts::kBoolExpectsNumber);
      std::get<std::vector<uint64_t>>(array).push_back(number->boolValue());
    } else if (kind & (NANOKindInt32 | NANOKindUInt32)) {
      if (!number) return refuse(texts::kInt32ExpectsNumber);
      std::get<std::vector<uint64_t>>(array).push_back(number->unsignedIntValue());
    } else if (kind & (NANOKindInt64 | NANOKindUInt64)) {
      if (!number) return refuse(texts::kInt64ExpectsNumber);
      std::get<std::vector<uint64_t>>(array).push_back(
          static_cast<uint64_t>(number->longLongValue()));
    } else if (kind & NANOKindFloat) {
      if (!number) return refuse(texts::kFloatExpectsNumber);
      std::get<std::vector<float>>(array).push_back(number->floatValue());
    } else if (kind & NANOKindDouble) {
      if (!number) return refuse(texts::kDoubleExpectsNumber);
      std::get<std::vector<double>>(array).push_back(number->doubleValue());
    } else if (kind & NANOKindEnum) {
      if (!number) return refuse(texts::kEnumExpectsNumber);
      std::get<std::vector<uint64_t>>(array).push_back(number->unsignedIntValue());
    } else if (kind & NANOKindString) {
      // Text that is not UTF-8 is refused like any other object a string
      // field cannot take.
      std::string record;
      // The object pointer is never null here, so success means a string was really copied into
      // the record, not that the null case was passed over.
      if (!apmProtoObjectToValue(&object, record)) return refuse(texts::kStringExpectsString);
      std::get<std::vector<std::string>>(array).push_back(std::move(record));
    } else if (kind & NANOKindBytes) {
      std::string record;
      if (!apmProtoDataToBytes(&object, record)) return refuse(texts::kBytesExpectsData);
      std::get<std::vector<std::string>>(array).push_back(std::move(record));
    } else if (kind & NANOKindMessage) {
      const auto* message = std::get_if<NANOMessageBase>(&object);
      if (!message) return refuse(texts::kMessageExpectsMessage);
      // fitsMessageField writes its own line, so refuse is not used. It also guarantees that
      // messageInfo() is not null when it is dereferenced below.
      if (!fitsMessageField(*message, elementType)) return std::nullopt;
      std::get<std::vector<NANOMessageInfo>>(array).push_back(*message->messageInfo());
    } else {
      wireLogf(texts::kUnknownTypeFromObject, kind);
      return std::nullopt;
    }
  }
  return array;
}

}  // namespace

// A repeated field counts as present even with no elements. Any other field is present once its
// slot holds a value, including zero: after apmProtoSetInt32 with 0 this answers true, although an
// unset field also reads as 0.
bool apmProtoHasField(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot = checkedSlot(message, field, kHas);
  if (slot == nullptr) return false;
  return (message.messageInfo()->kind(field) & NANOKindRepeated) ||
         !std::holds_alternative<std::monostate>(*slot);
}

void apmProtoClearField(NANOMessageBase& message, int32_t field) {
  NANOMessageInfo* info = message.messageInfo();
  if (info == nullptr || info->slots().empty()) {
    wireLog(texts::kClearFieldNotInitialized);
    return;
  }
  // The free-field function refuses an unknown field ID with its own line.
  info->deallocField(field);
}

bool apmProtoGetBool(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot =
      checkedSlot(message, field, {texts::kGetBoolNotInitialized, isSingleBool, texts::kNotBool});
  return (cellOf(slot) & 0xFF) != 0;
}

// Stores 0 or 1 as a whole 64-bit cell, so the low byte that apmProtoGetBool reads carries the
// full value.
void apmProtoSetBool(NANOMessageBase& message, int32_t field, bool value) {
  NANOSlot* slot =
      checkedSlot(message, field, {texts::kSetBoolNotInitialized, isSingleBool, texts::kNotBool});
  if (slot != nullptr) apmProtoAllocUInt32(slot, value);
}

int32_t apmProtoGetInt32(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot =
      checkedSlot(message, field, {texts::kGetInt32NotInitialized, isSingleInt32, texts::kNotInt32});
  // Narrowing to 32 bits first undoes the widening in apmProtoSetInt32: -1 is stored as 4294967295
  // with the upper half zero, and comes back as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(cellOf(slot)));
}

void apmProtoSetInt32(NANOMessageBase& message, int32_t field, int32_t value) {
  NANOSlot* slot =
      checkedSlot(message, field, {texts::kSetInt32NotInitialized, isSingleInt32, texts::kNotInt32});
  if (slot != nullptr) apmProtoAllocUInt32(slot, static_cast<uint32_t>(value));
}

// Unsigned 64-bit fields pass the kind test too and are returned with the same bits, so a stored
// value of 2^63 or more comes back negative.
int64_t apmProtoGetInt64(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot =
      checkedSlot(message, field, {texts::kGetInt64NotInitialized, isSingleInt64, texts::kNotInt64});
  return static_cast<int64_t>(cellOf(slot));
}

void apmProtoSetInt64(NANOMessageBase& message, int32_t field, int64_t value) {
  NANOSlot* slot =
      checkedSlot(message, field, {texts::kSetInt64NotInitialized, isSingleInt64, texts::kNotInt64});
  if (slot != nullptr) apmProtoAllocUInt64(slot, static_cast<uint64_t>(value));
}

double apmProtoGetDouble(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot = checkedSlot(
      message, field, {texts::kGetDoubleNotInitialized, isSingleDouble, texts::kNotDouble});
  // Accepts just the double alternative. A slot filled through apmProtoAllocFloat holds a float
  // and reads as 0.0 here.
  const auto* cell = slot ? std::get_if<double>(slot) : nullptr;
  return cell ? *cell : 0.0;
}

void apmProtoSetDouble(NANOMessageBase& message, int32_t field, double value) {
  NANOSlot* slot = checkedSlot(
      message, field, {texts::kSetDoubleNotInitialized, isSingleDouble, texts::kNotDouble});
  if (slot != nullptr) apmProtoAllocDouble(slot, value);
}

std::optional<std::string> apmProtoGetString(const NANOMessageBase& message, int32_t field) {
  const NANOSlot* slot = checkedSlot(
      message, field, {texts::kGetStringNotInitialized, isSingleString, texts::kNotString});
  const auto* record = slot ? std::get_if<std::string>(slot) : nullptr;
  // The check is needed on reading because apmProtoCopyString stores bytes without validating
  // them. An empty stored string is still returned as a value, which sets it apart from an unset
  // field.
  if (record == nullptr || !platform::utf8::isValid(*record)) return std::nullopt;
  return *record;
}

void apmProtoSetString(NANOMessageBase& message, int32_t field,
                       std::optional<std::string_view> value) {
  NANOSlot* slot = checkedSlot(
      message, field, {texts::kSetStringNotInitialized, isSingleString, texts::kNotString});
  if (slot == nullptr) return;
  // No value clears the field, whereas an empty string is stored and leaves the field present.
  // Text that is not valid UTF-8 is logged and the earlier value stays.
  if (!value) {
    message.messageInfo()->deallocField(field);
  } else if (!platform::utf8::isValid(*value)) {
    wireLogf(texts::kStringNotUtf8, message.messageID(), field);
  } else {
    slot->emplace<std::string>(*value);
  }
}

std::optional<NANOMessageBase> apmProtoGetMessage(const NANOMessageBase& message, int32_t field,
                                                  const NANOMessageType* messageClass) {
  const NANOSlot* slot = checkedSlot(
      message, field, {texts::kGetMessageNotInitialized, isSingleMessage, texts::kNotMessage});
  const auto* submessage = slot ? std::get_if<NANOSubmessage>(slot) : nullptr;
  // Leaves before the class is looked at, so an unset field gives nothing without a log line even
  // when messageClass is null.
  if (submessage == nullptr) return std::nullopt;
  if (messageClass == nullptr) {
    wireLogf(texts::kClassWithoutInitializer, texts::kNullClassName);
    return std::nullopt;
  }
  return NANOMessageBase::initWithMessageInfo(*messageClass, &submessage->info());
}

void apmProtoSetMessage(NANOMessageBase& message, int32_t field,
                        const NANOMessageBase& submessage) {
  NANOSlot* slot = checkedSlot(
      message, field, {texts::kSetMessageNotInitialized, isSingleMessage, texts::kNotMessage});
  if (slot == nullptr) return;
  if (submessage.messageInfo() == nullptr) {
    wireLogf(texts::kSubmessageNotInitialized, message.messageID(), field);
    return;
  }
  // The submessage must be of exactly the type declared for the field, compared by address. Both
  // refusals return before the slot is assigned, so the earlier submessage is kept.
  const NANOMessageType* expected = declaredType(message, field);
  if (&submessage.messageType() != expected) {
    wireLogf(texts::kWrongSubmessageType, message.messageID(), field,
             expected ? expected->name : texts::kNullClassName, submessage.messageID());
    return;
  }
  *slot = NANOSubmessage(*submessage.messageInfo());
}

std::optional<std::vector<NANOObject>> apmProtoGetArray(const NANOMessageBase& message,
                                                        int32_t field,
                                                        const NANOMessageType* elementClass) {
  const NANOSlot* slot = checkedSlot(
      message, field, {texts::kGetArrayNotInitialized, isRepeated, texts::kNotRepeated});
  if (slot == nullptr) return std::nullopt;
  const auto* array = std::get_if<NANOArray>(slot);
  // An allocated array with no elements gives an empty vector, so a missing result means the field
  // was refused or holds no array.
  if (array == nullptr) {
    wireLog(texts::kRepeatedNotAllocated);
    return std::nullopt;
  }
  std::vector<NANOObject> objects;
  // An upper bound, since ArrayReader may skip elements.
  objects.reserve(std::visit([](const auto& elements) { return elements.size(); }, *array));
  std::visit(ArrayReader{message.messageInfo()->kind(field), elementClass, objects}, *array);
  return objects;
}

void apmProtoSetArray(NANOMessageBase& message, int32_t field,
                      const std::optional<std::vector<NANOObject>>& array) {
  NANOSlot* slot = checkedSlot(
      message, field, {texts::kSetArrayNotInitialized, isRepeated, texts::kNotRepeated});
  if (slot == nullptr) return;
  if (!std::holds_alternative<NANOArray>(*slot)) {
    wireLog(texts::kRepeatedNotAllocated);
    return;
  }
  // Runs before the conversion, so when objectsToArray refuses an object the previous elements are
  // not put back. The slot pointer is used again afterwards, which relies on deallocField leaving
  // the slot where it is.
  message.messageInfo()->deallocField(field);
  // A missing array and an empty one have the same effect: the field is cleared and nothing is
  // stored.
  if (!array || array->empty()) return;
  auto elements =
      objectsToArray(*array, message.messageInfo()->kind(field), declaredType(message, field));
  if (elements) *slot = std::move(*elements);
}

bool apmProtoAddMessage(NANOMessageBase& message, int32_t field, const NANOMessageBase& element) {
  auto* elements = messageElementsFor(message, field, element);
  if (elements != nullptr) elements->push_back(*element.messageInfo());
  return elements != nullptr;
}

// Takes over the contents of the element instead of copying them. The move happens after the
// checks, so when this answers false the caller's element is unchanged.
bool apmProtoAddMessage(NANOMessageBase& message, int32_t field, NANOMessageBase&& element) {
  auto* elements = messageElementsFor(message, field, element);
  if (elements != nullptr) elements->push_back(std::move(*element.messageInfo()));
  return elements != nullptr;
}

bool apmProtoObjectToValue(const NANOObject* object, std::string& record) {
  // A null object counts as success and leaves the record as it was, so a caller that may pass
  // null has to give the record a sensible value beforehand. apmProtoDataToBytes follows the same
  // rule.
  if (object == nullptr) return true;
  const auto* text = std::get_if<std::string>(object);
  if (text == nullptr || !platform::utf8::isValid(*text)) return false;
  record = *text;
  return true;
}

bool apmProtoDataToBytes(const NANOObject* object, std::string& record) {
  if (object == nullptr) return true;
  const auto* data = std::get_if<NANOData>(object);
  if (data == nullptr) return false;
  // Copies by range, so zero bytes inside the data are kept. No UTF-8 check applies to bytes.
  record.assign(data->bytes.begin(), data->bytes.end());
  return true;
}

void apmProtoFreeArray(NANOArray* array) {
  if (array == nullptr) {
    wireLog(texts::kFreeArrayNull);
    return;
  }
  // Swapping with an empty temporary gives up the vector's memory, whereas clear() would keep its
  // capacity. The variant keeps its alternative, so the array can still take elements of the same
  // type.
  std::visit([](auto& elements) { std::decay_t<decltype(elements)>().swap(elements); }, *array);
}

void apmProtoFreeString(std::string* record) {
  if (record == nullptr) {
    wireLog(texts::kFreeStringNull);
    return;
  }
  std::string().swap(*record);
}

void apmProtoAllocBool(NANOSlot* slot, bool value) {
  allocCell<uint64_t>(slot, value ? 1 : 0, texts::kAllocBoolNull);
}

void apmProtoAllocUInt32(NANOSlot* slot, uint32_t value) {
  allocCell<uint64_t>(slot, value, texts::kAllocUInt32Null);
}

void apmProtoAllocUInt64(NANOSlot* slot, uint64_t value) {
  allocCell<uint64_t>(slot, value, texts::kAllocUInt64Null);
}

void apmProtoAllocFloat(NANOSlot* slot, float value) {
  allocCell<float>(slot, value, texts::kAllocFloatNull);
}

void apmProtoAllocDouble(NANOSlot* slot, double value) {
  allocCell<double>(slot, value, texts::kAllocDoubleNull);
}

// Copies exactly length bytes, zero bytes included, so the input needs no terminator. The text is
// not validated here.
void apmProtoCopyString(NANOSlot* slot, const char* bytes, std::size_t length) {
  if (slot == nullptr) {
    wireLog(texts::kCopyStringNull);
    return;
  }
  // With a length of zero the pointer is not touched, so bytes may then be null. The slot still
  // ends up holding an empty string and counts as present.
  if (length == 0) {
    slot->emplace<std::string>();
  } else {
    slot->emplace<std::string>(bytes, length);
  }
}

}  // namespace measurement
