/*
 * Extracts in-app purchase records and the original application version from an App Store receipt
 * by sliding fixed byte patterns over it, without walking the ASN.1 tree. matchReceiptPattern does
 * the matching at one offset for both uses. parseReceiptASN1Set collects fields into the purchase
 * record opened by the latest record marker, while originalVersionMatch loads the receipt file and
 * compares its version with the bundle's. Malformed input leads to absent values, log entries or a
 * false answer.
 */
#include "measurement/reporters/APMReceipt.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/Utf8.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <algorithm>
#include <bitset>
#include <memory>

namespace measurement {
namespace {

constexpr std::int64_t kReceiptLogLevel = 5;
constexpr std::string_view kVersionDataNil = "Version data is nil";
// The receipt is read into bytes, so "not data" (39003) and "no bytes"
// (39005) cannot occur here.
constexpr std::string_view kVersionDataEmpty = "Version data is empty";
constexpr std::string_view kVersionTooShort = "V data is too short. Length";
constexpr std::string_view kVersionByte0 = "V data byte 0 is wrong. Value";
constexpr std::string_view kVersionByte1 = "V data byte 1 is wrong. Value, expected";
constexpr std::string_view kFreeTrialValue = "Subdata FT unexpected value";
constexpr std::string_view kLongValue = "Data is longer than 127";
constexpr std::string_view kIntroductoryOfferValue = "Subdata IO unexpected value";

constexpr std::string_view kBundleVersionKey = "CFBundleVersion";
// These are the ASN.1 universal tags that announce the type of a value: 12 for UTF8String, 22 for
// IA5String and 2 for INTEGER.
constexpr std::uint8_t kUTF8StringTag = 0x0C;
constexpr std::uint8_t kIA5StringTag = 0x16;
constexpr std::uint8_t kIntegerTag = 0x02;

void log(std::int64_t code, std::string_view message, const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(kReceiptLogLevel, code, message, contexts);
}

enum class Field {
  ProductID,
  TransactionID,
  OriginalTransactionID,
  SubscriptionExpirationDate,
  FreeTrial,
  IntroductoryOffer,
  PurchaseType,
  WebOrderLineItemID,
  PurchaseDate,
  OriginalPurchaseDate,
  CancellationDate,
};

// Ties a field to the byte pattern that precedes its value. The first argument in the table below
// is the low byte of the attribute type noted beside each entry: 1702 is 0x06A6, so the product ID
// passes 0xA6.
struct FieldPattern {
  Field field;
  std::array<ReceiptPatternByte, 11> pattern;
};

// In the order the scan tries them at each offset.
constexpr FieldPattern kFields[] = {
    {Field::ProductID, purchaseFieldPattern(0xA6, kUTF8StringTag)},                  // 1702
    {Field::TransactionID, purchaseFieldPattern(0xA7, kUTF8StringTag)},              // 1703
    {Field::OriginalTransactionID, purchaseFieldPattern(0xA9, kUTF8StringTag)},      // 1705
    {Field::SubscriptionExpirationDate, purchaseFieldPattern(0xAC, kIA5StringTag)},  // 1708
    {Field::FreeTrial, purchaseFieldPattern(0xB1, kIntegerTag)},                     // 1713
    {Field::IntroductoryOffer, purchaseFieldPattern(0xB7, kIntegerTag)},             // 1719
    {Field::PurchaseType, purchaseFieldPattern(0xAB, kIntegerTag)},                  // 1707
    {Field::WebOrderLineItemID, purchaseFieldPattern(0xAF, kIntegerTag)},            // 1711
    {Field::PurchaseDate, purchaseFieldPattern(0xA8, kIA5StringTag)},                // 1704
    {Field::OriginalPurchaseDate, purchaseFieldPattern(0xAA, kIA5StringTag)},        // 1706
    {Field::CancellationDate, purchaseFieldPattern(0xB0, kIA5StringTag)},            // 1712
};
// An index into the table is also the field's bit in the scan's found set, so both must have this
// size.
constexpr std::size_t kFieldCount = std::size(kFields);

std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::string> utf8String(std::span<const std::uint8_t> bytes) {
  if (!isValidUtf8(textOf(bytes))) return std::nullopt;
  return std::string(textOf(bytes));
}

// IA5 is a seven-bit character set, so one byte above 0x7F rejects the whole text instead of
// yielding a damaged date.
std::optional<std::string> ia5String(std::span<const std::uint8_t> bytes) {
  if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte > 0x7F; })) {
    return std::nullopt;
  }
  return std::string(textOf(bytes));
}

// An INTEGER field that must be exactly one byte.
bool isSingleByteField(Field field) {
  return field == Field::FreeTrial || field == Field::IntroductoryOffer ||
         field == Field::PurchaseType;
}

// A flag byte: 0 or 1; anything else leaves the flag off (logged).
bool flag(std::uint8_t byte, std::int64_t code, std::string_view message) {
  if (byte > 1) log(code, message);
  return byte == 1;
}

// Stores one matched value in the item. The value must not be empty, because the flag and type
// cases read its first byte; matchReceiptPattern refuses zero lengths, and the scan also requires
// exactly one byte for those fields. Text that fails to decode leaves its member without a value.
void apply(Field field, std::span<const std::uint8_t> value, APMInAppPurchaseItem& item) {
  switch (field) {
    case Field::ProductID:
      item.productID = utf8String(value);
      break;
    case Field::TransactionID:
      item.transactionID = utf8String(value);
      break;
    case Field::OriginalTransactionID:
      item.originalTransactionID = utf8String(value);
      break;
    case Field::SubscriptionExpirationDate:
      item.subscriptionExpirationDateIA5String = ia5String(value);
      break;
    case Field::FreeTrial:
      item.freeTrial = flag(value[0], 39025, kFreeTrialValue);
      break;
    case Field::IntroductoryOffer:
      item.introductoryOffer = flag(value[0], 39028, kIntroductoryOfferValue);
      break;
    case Field::PurchaseType:
      item.purchaseType = value[0];
      break;
    case Field::WebOrderLineItemID:
      // Zero counts as no identifier, so the member keeps the state it had before.
      if (const std::uint64_t id = apm_64LeastSignificantBits(value); id != 0) {
        item.webOrderLineItemID = id;
      }
      break;
    case Field::PurchaseDate:
      item.purchaseDateIA5String = ia5String(value);
      break;
    case Field::OriginalPurchaseDate:
      item.originalPurchaseDateIA5String = ia5String(value);
      break;
    case Field::CancellationDate:
      item.cancellationDateIA5String = ia5String(value);
      break;
  }
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Compares the pattern with the data at the offset and returns the bytes that follow it. A
// kAnyByte position accepts whatever is there, and the last such byte is taken as the value's
// length. With an 11-byte pattern at offset 100 and a captured length of 5, the result covers
// bytes 111 to 115. The span points into the caller's data, which must outlive it.
std::optional<std::span<const std::uint8_t>> matchReceiptPattern(ReceiptPattern pattern,
                                                                 std::span<const std::uint8_t> data,
                                                                 std::int64_t offset) {
  if (offset < 0 || data.empty() || pattern.empty()) return std::nullopt;
  const auto start = static_cast<std::uint64_t>(offset);
  // The start is compared with the size first because the subtraction is unsigned and would wrap.
  // At least one byte has to follow the pattern, which also makes the later subtraction of
  // valueStart sound.
  if (start >= data.size() || data.size() - start <= pattern.size()) return std::nullopt;
  std::optional<std::uint8_t> captured;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::uint8_t byte = data[start + i];
    if (pattern[i] == kAnyByte) {
      captured = byte;
    } else if (pattern[i] != byte) {
      return std::nullopt;
    }
  }
  if (!captured || *captured == 0) return std::nullopt;
  const std::size_t length = *captured;
  const std::size_t valueStart = start + pattern.size();
  if (length > data.size() - valueStart) return std::nullopt;
  if (length >= 128) log(39027, kLongValue);
  return data.subspan(valueStart, length);
}

// An empty receipt gives no value, whereas a receipt without a single purchase record gives an
// empty list.
std::optional<std::vector<APMInAppPurchaseItem>> parseReceiptASN1Set(
    std::span<const std::uint8_t> receipt) {
  if (receipt.empty()) return std::nullopt;
  std::vector<APMInAppPurchaseItem> items;
  std::optional<APMInAppPurchaseItem> current;
  std::bitset<kFieldCount> found;
  std::size_t offset = 0;
  while (offset < receipt.size()) {
    const auto at = static_cast<std::int64_t>(offset);
    if (auto marker = matchReceiptPattern(kPurchaseRecordPattern, receipt, at)) {
      // A new marker closes the record before it, which is kept if a product ID was found. The
      // last record has no marker after it and is therefore added behind the loop.
      if (current && current->productID) items.push_back(std::move(*current));
      current.emplace();
      found.reset();
      offset += marker->size() + 1;
      continue;
    }
    // The receipt's own attributes come before the first record.
    std::size_t step = 1;
    for (std::size_t i = 0; current && i < kFieldCount; ++i) {
      // Within a record the first match for a field wins. A match of the wrong size is not marked
      // as found, so a later one can still supply the field.
      if (found[i]) continue;
      const auto value = matchReceiptPattern(kFields[i].pattern, receipt, at);
      if (!value || (isSingleByteField(kFields[i].field) && value->size() != 1)) continue;
      apply(kFields[i].field, *value, *current);
      found.set(i);
      // The step counts the value and one byte, not the whole pattern. A field at offset 200 with
      // a 5-byte value resumes the scan at 206, ahead of its value at 211, so the step cannot jump
      // over a field that follows.
      step = value->size() + 1;
      break;
    }
    offset += step;
  }
  if (current) items.push_back(std::move(*current));
  return items;
}

bool receiptOriginalVersionMatches(std::span<const std::uint8_t> receipt,
                                   std::string_view bundleVersion) {
  std::optional<std::span<const std::uint8_t>> value;
  // The scan stops at the first match; later occurrences of the pattern are not considered.
  for (std::size_t offset = 0; offset < receipt.size() && !value; ++offset) {
    value =
        matchReceiptPattern(kOriginalVersionPattern, receipt, static_cast<std::int64_t>(offset));
  }
  // Two bytes would be just the inner tag and length, with no version text behind them. This check
  // also makes the reads of bytes 0 and 1 valid.
  if (!value || value->size() <= 2) {
    log(39006, kVersionTooShort, {LogContext(value ? value->size() : 0)});
    return false;
  }
  // The OCTET STRING should hold exactly one UTF8String; a mismatch is only
  // worth a note, the version is read from byte 2 on either way.
  const auto& bytes = *value;
  if (bytes[0] != kUTF8StringTag) log(39007, kVersionByte0, {LogContext(bytes[0])});
  // For the bytes 0C 03 31 2E 30 the size is 5, the expected inner length is 3, and the version
  // read is "1.0".
  const std::size_t expected = bytes.size() - 2;
  if (bytes[1] != expected) log(39008, kVersionByte1, {LogContext(bytes[1]), LogContext(expected)});
  const auto version = utf8String(bytes.subspan(2));
  return version && *version == bundleVersion;
}

// A missing path and a failed read both give no value, but an existing empty file gives an empty
// string; originalVersionMatch logs the two cases with different codes.
std::optional<std::string> readAppStoreReceipt(const platform::Bundle* bundle) {
  const auto path = APMAEU::appStoreRURL(bundle);
  if (!path) return std::nullopt;
  auto contents = platform::files::readFile(*path);
  if (!contents) return std::nullopt;
  return std::move(contents).value();
}

// When either environment check holds, the answer is true without the receipt being read.
// Otherwise a receipt that is absent or empty counts as a mismatch.
bool originalVersionMatch(const platform::Bundle* bundle,
                          const platform::ProcessInfo* processInfo) {
  if (APMAEU::isNOD(processInfo) || APMAEU::isASRS(bundle)) return true;
  const auto receipt = readAppStoreReceipt(bundle);
  if (!receipt) {
    log(39002, kVersionDataNil);
    return false;
  }
  if (receipt->empty()) {
    log(39004, kVersionDataEmpty);
    return false;
  }
  // Holding the main bundle here keeps it alive while the version value and text taken from it are
  // still in use below.
  const std::shared_ptr<const platform::Bundle> main = bundle ? nullptr : platform::Bundle::main();
  const platform::plist::Value* version =
      (bundle ? bundle : main.get())->objectForInfoDictionaryKey(kBundleVersionKey);
  const std::string* text = version ? version->string() : nullptr;
  // A receipt's version is never empty, so without a running version
  // nothing matches.
  return receiptOriginalVersionMatches(bytesOf(*receipt), text ? std::string_view(*text) : "");
}

// The receipt is examined on the first call, and that answer stands for the rest of the process,
// even if the receipt changes later.
bool cachedOriginalVersionMatch() {
  static const bool answer = originalVersionMatch();
  return answer;
}

}  // namespace measurement
