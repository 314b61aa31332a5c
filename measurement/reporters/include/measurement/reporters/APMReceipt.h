#pragma once

#include "measurement/reporters/APMInAppPurchaseItem.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
class ProcessInfo;
}  // namespace platform

namespace measurement {

// The store receipt is not parsed as a DER tree: it is scanned for the fixed
// byte patterns of the attributes it needs, whose lengths are single bytes.

// A pattern byte: 0 to 254 match that byte; kAnyByte (255) matches any byte
// and captures it. No attribute pattern needs a literal 0xFF.
using ReceiptPatternByte = std::int16_t;
inline constexpr ReceiptPatternByte kAnyByte = 0xFF;
using ReceiptPattern = std::span<const ReceiptPatternByte>;

// The start of a purchase record: attribute type 17, a version byte, the
// OCTET STRING tag. Its value marks the record and is skipped.
inline constexpr std::array<ReceiptPatternByte, 7> kPurchaseRecordPattern = {
    0x02, 0x01, 0x11, 0x02, 0x01, kAnyByte, 0x04};

// The original application version: a SEQUENCE with attribute type 19, a
// version byte and an OCTET STRING holding a UTF8String.
inline constexpr std::array<ReceiptPatternByte, 10> kOriginalVersionPattern = {
    0x30, kAnyByte, 0x02, 0x01, 0x13, 0x02, 0x01, kAnyByte, 0x04, kAnyByte};

// One field of a purchase record: attribute type 0x06`typeLow` (1702 to
// 1719), a version byte, an OCTET STRING with a one-byte length, and in it a
// value of tag `valueTag` with its one-byte length.
constexpr std::array<ReceiptPatternByte, 11> purchaseFieldPattern(std::uint8_t typeLow,
                                                                  std::uint8_t valueTag) {
  return {0x02, 0x02, 0x06, typeLow, 0x02, 0x01, kAnyByte, 0x04, kAnyByte, valueTag, kAnyByte};
}

// The L bytes after `pattern` matched at `offset`, L being the last captured
// byte. Nothing when the offset is negative, data or pattern is empty, the
// pattern does not end before the data does, a byte differs, nothing was
// captured, L is 0 or the value runs past the end. L of 128 or more is
// taken as a plain count (logged, 39027).
std::optional<std::span<const std::uint8_t>> matchReceiptPattern(ReceiptPattern pattern,
                                                                 std::span<const std::uint8_t> data,
                                                                 std::int64_t offset);

// The purchase records of a receipt, in receipt order; nothing for no bytes.
// Bytes before the first record are ignored; within a record each field
// takes its first occurrence; records without a product ID are dropped,
// except the last.
std::optional<std::vector<APMInAppPurchaseItem>> parseReceiptASN1Set(
    std::span<const std::uint8_t> receipt);

// Whether the receipt's original application version is `bundleVersion`
// (the first original-version attribute found counts).
bool receiptOriginalVersionMatches(std::span<const std::uint8_t> receipt,
                                   std::string_view bundleVersion);

// The package's store receipt file; nothing when there is none or it cannot
// be read. Null pointers mean the main package.
std::optional<std::string> readAppStoreReceipt(const platform::Bundle* bundle = nullptr);

// Whether the app runs the version it was first bought in: always on a
// simulator or with a sandbox receipt; otherwise the receipt's original
// version against the package's "CFBundleVersion". Null pointers mean the
// main package and the process's own facts.
bool originalVersionMatch(const platform::Bundle* bundle = nullptr,
                          const platform::ProcessInfo* processInfo = nullptr);

// originalVersionMatch() of the main package, worked out on first use and
// kept for the life of the process. Thread-safe.
bool cachedOriginalVersionMatch();

}  // namespace measurement
