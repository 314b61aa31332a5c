/*
 * Feeds hand-built receipt bytes to the receipt reader and compares what comes out, along with the
 * warning that was sampled. At the bottom is a byte pattern matcher that finds a length and
 * returns the value behind it; the record parser builds purchase items from such fields, and the
 * version check compares the receipt's original version with the package's. The tests are mostly
 * tables of cases. Sampled warnings pile up until taken, so a case must take its own before the
 * next one runs.
 */
#include "ReportersFixture.h"

#include "measurement/reporters/APMReceipt.h"

#include "platform/foundation/ProcessInfo.h"

#include <gmock/gmock.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using namespace receipt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReceiptTest : public ReportersFixture {
 protected:
  // The receipt's messages are silent warnings: sampled, never printed.
  // What was sampled since the last call, given at most one message.
  std::string warning() {
    const std::string sampled = takeSampled();
    const std::string prefix = "1:1W_110100:";
    // One warning loses its prefix, so "1:1W_110100:Data is longer than 127" becomes "Data is
    // longer than 127". Anything else, such as two warnings or an error, comes back whole and so
    // fails the comparison visibly.
    return sampled.starts_with(prefix) ? sampled.substr(prefix.size()) : sampled;
  }

  std::vector<APMInAppPurchaseItem> parse(const Bytes& data) {
    auto items = parseReceiptASN1Set(data);
    // A missing result fails the test but does not stop it, and the caller goes on with an empty
    // list. The fatal form of the check cannot be used in a function that returns a value.
    EXPECT_TRUE(items);
    return items.value_or(std::vector<APMInAppPurchaseItem>{});
  }
};

TEST_F(ReceiptTest, RecordsFollowTheReceiptAttributes) {
  // Four records start here and three items come out. In the first, "coins" wins over the later
  // "gems", because a field keeps its first occurrence. The bundle's identifier stands before any
  // record start and must not become a product.
  const Bytes data =
      // The receipt's own attributes: a field pattern here belongs to no record.
      Bytes{0x31, 0x81, 0xF0} + utf8(kProductID, "org.pellor.bundle") + originalVersion("1.0") +
      recordStart() + utf8(kProductID, "coins") + utf8(kTransactionID, "1000") +
      utf8(kProductID, "gems") + utf8(kOriginalTransactionID, "1000") +
      ia5(kPurchaseDate, "2024-03-05T10:20:30Z") + integer(kPurchaseType, {1}) +
      // No product ID and not the last: dropped.
      recordStart() + utf8(kTransactionID, "2000") + recordStart() + utf8(kProductID, "monthly") +
      utf8(kTransactionID, "3001") + utf8(kOriginalTransactionID, "3000") +
      ia5(kPurchaseDate, "2024-04-05T10:20:30Z") +
      ia5(kOriginalPurchaseDate, "2024-03-05T10:20:30Z") +
      ia5(kExpirationDate, "2024-05-05T10:20:30Z") +
      ia5(kCancellationDate, "2024-04-06T00:00:00Z") + integer(kWebOrderLineItemID, {0x01, 0x02}) +
      integer(kFreeTrial, {1}) + integer(kIntroductoryOffer, {0}) + integer(kPurchaseType, {3}) +
      // The last record is kept without a product ID.
      recordStart() + utf8(kTransactionID, "4000");

  APMInAppPurchaseItem coins;
  coins.productID = "coins";
  coins.transactionID = "1000";
  coins.originalTransactionID = "1000";
  coins.purchaseDateIA5String = "2024-03-05T10:20:30Z";
  coins.purchaseType = 1;
  APMInAppPurchaseItem monthly;
  monthly.productID = "monthly";
  monthly.transactionID = "3001";
  monthly.originalTransactionID = "3000";
  monthly.purchaseDateIA5String = "2024-04-05T10:20:30Z";
  monthly.originalPurchaseDateIA5String = "2024-03-05T10:20:30Z";
  monthly.subscriptionExpirationDateIA5String = "2024-05-05T10:20:30Z";
  monthly.cancellationDateIA5String = "2024-04-06T00:00:00Z";
  // The integer's bytes are read with the most significant first, so 0x01, 0x02 gives 258.
  monthly.webOrderLineItemID = 0x0102;
  // The introductory offer was present with byte 0, a valid value that leaves the flag off without
  // a warning.
  monthly.freeTrial = true;
  monthly.purchaseType = 3;
  APMInAppPurchaseItem last;
  last.transactionID = "4000";

  EXPECT_THAT(parse(data), ElementsAre(coins, monthly, last));
  EXPECT_EQ(warning(), "");

  // Empty data gives no result at all, whereas data without a record start gives an empty list.
  EXPECT_EQ(parseReceiptASN1Set({}), std::nullopt);
  EXPECT_THAT(parse(utf8(kProductID, "no record starts")), IsEmpty());
}

TEST_F(ReceiptTest, FieldsTakeTheirFirstFittingOccurrence) {
  // 129 is 0x81, which in standard ASN.1 length encoding would announce one further length byte.
  // The reader takes it as a count of 129 instead, and warns because it is above 127.
  const std::string longID(129, 'p');
  struct Case {
    std::string name;
    Bytes record;
    APMInAppPurchaseItem expected;
    std::string warning;
  };
  // Starts from a default item and sets the named fields, so the comparison also proves that the
  // other fields stayed untouched.
  const auto item = [](auto set) {
    APMInAppPurchaseItem result;
    set(result);
    return result;
  };
  // Two outcomes are told apart here. An occurrence of the right shape with an unusable value ends
  // the search: free trial 2 followed by 1 leaves the flag off. An occurrence of the wrong shape
  // is passed over: the two-byte free trial followed by 1 sets the flag. In the nine-byte web
  // order ID, the leading 0xFF falls off the top of the 64-bit number.
  const Case cases[] = {
      {"free-trial byte 2 counts as found, flag off",
       integer(kFreeTrial, {2}) + integer(kFreeTrial, {1}),
       {},
       "Subdata FT unexpected value"},
      {"two-byte free trial is not taken", integer(kFreeTrial, {0, 1}) + integer(kFreeTrial, {1}),
       item([](auto& i) { i.freeTrial = true; }), ""},
      {"introductory-offer byte 3",
       integer(kIntroductoryOffer, {3}),
       {},
       "Subdata IO unexpected value"},
      {"introductory offer", integer(kIntroductoryOffer, {1}),
       item([](auto& i) { i.introductoryOffer = true; }), ""},
      {"two-byte purchase type is not taken",
       integer(kPurchaseType, {0, 2}) + integer(kPurchaseType, {2}),
       item([](auto& i) { i.purchaseType = 2; }), ""},
      {"nine-byte web order ID keeps the last 8 bytes",
       integer(kWebOrderLineItemID, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}),
       item([](auto& i) { i.webOrderLineItemID = 0x0102030405060708u; }), ""},
      {"web order ID 0 is none and counts as found",
       integer(kWebOrderLineItemID, {0}) + integer(kWebOrderLineItemID, {5}),
       {},
       ""},
      {"length 0x81 is a plain count", utf8(kProductID, longID),
       item([&](auto& i) { i.productID = longID; }), "Data is longer than 127"},
      {"a value running past the end is no match",
       field(kProductID, 0x0C, bytesOf("abc"), 10),
       {},
       ""},
      {"product ID that is not UTF-8 is none and counts as found",
       utf8(kProductID, "\xC3\x28") + utf8(kProductID, "coins"),
       {},
       ""},
      {"date that is not ASCII", ia5(kPurchaseDate, "2024-03-05T10:20:30\xC3\xA9"), {}, ""},
      {"string of the wrong tag is no match", ia5(kProductID, "coins"), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The single record is also the last, so it is kept without a product ID. That is why cases
    // that find nothing expect one default item and not an empty list.
    EXPECT_THAT(parse(recordStart() + c.record), ElementsAre(c.expected));
    EXPECT_EQ(warning(), c.warning);
  }
}

TEST_F(ReceiptTest, PatternMatching) {
  // The wildcard captures the byte it meets, and the last captured byte is the length of the value
  // that follows the pattern.
  constexpr std::array<ReceiptPatternByte, 2> lengthAfterOne = {0x01, kAnyByte};
  constexpr std::array<ReceiptPatternByte, 2> twoWildcards = {0xFF, kAnyByte};
  constexpr std::array<ReceiptPatternByte, 2> noCapture = {0x01, 0x02};
  struct Case {
    std::string name;
    std::span<const ReceiptPatternByte> pattern;
    Bytes data;
    std::int64_t offset;
    std::optional<Bytes> value;
  };
  // In the first case, offset 1 skips 0x09, 0x01 matches, 0x02 is captured as the length, and "ab"
  // is the value, with "c" left over. In the last, the wildcards capture 0xFE and 0x01; the length
  // is 1, where 0xFE would run past the end. Since 255 is the wildcard, a pattern cannot ask for a
  // literal 0xFF.
  const Case cases[] = {
      {"value after the pattern",
       lengthAfterOne,
       {0x09, 0x01, 0x02, 'a', 'b', 'c'},
       1,
       Bytes{'a', 'b'}},
      {"negative offset", lengthAfterOne, {0x01, 0x01, 'a'}, -1, std::nullopt},
      {"offset past the end", lengthAfterOne, {0x01, 0x01, 'a'}, 3, std::nullopt},
      {"empty data", lengthAfterOne, {}, 0, std::nullopt},
      {"empty pattern", {}, {0x01, 0x01, 'a'}, 0, std::nullopt},
      {"pattern reaching the end", lengthAfterOne, {0x01, 0x01}, 0, std::nullopt},
      {"value running past the end", lengthAfterOne, {0x01, 0x02, 'a'}, 0, std::nullopt},
      {"length 0", lengthAfterOne, {0x01, 0x00, 'a'}, 0, std::nullopt},
      {"mismatch", lengthAfterOne, {0x02, 0x01, 'a'}, 0, std::nullopt},
      {"nothing captured", noCapture, {0x01, 0x02, 0x01}, 0, std::nullopt},
      {"255 is the wildcard, the last capture the length", twoWildcards, {0xFE, 0x01, 'a'}, 0,
       Bytes{'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = matchReceiptPattern(c.pattern, c.data, c.offset);
    // The match is copied into Bytes so that it can be compared with the expected value.
    EXPECT_EQ(value ? std::optional(Bytes(value->begin(), value->end())) : std::nullopt, c.value);
  }
  // Taken after the loop, this covers the whole table: a failed match is silent, whatever the
  // reason.
  EXPECT_EQ(warning(), "");

  // The data byte 0xFF is an ordinary length of 255. Values above 127 bytes are still returned,
  // with a warning.
  const Bytes longValue = Bytes{0x01, 0xFF} + Bytes(255, 'x');
  EXPECT_EQ(matchReceiptPattern(lengthAfterOne, longValue, 0)->size(), 255u);
  EXPECT_EQ(warning(), "Data is longer than 127");
}

TEST_F(ReceiptTest, OriginalVersionAgainstTheRunningVersion) {
  const Bytes attributes = Bytes{0x31, 0x40} + utf8(kProductID, "org.pellor");
  struct Case {
    std::string name;
    std::string model;
    // Absent and empty are different cases: an empty receipt file exists and is read, and it gives
    // another warning than no file.
    std::optional<Bytes> receipt;  // none: no receipt file
    std::string receiptName;
    bool matches;
    std::string warning;
  };
  // The receipt's version must equal the package's "1.0" in full, so "1.0.1" does not match. A
  // simulator model or a receipt named sandboxReceipt matches whatever the content. The version
  // value holds a tag byte, a length byte and the text: "1.0" makes five bytes, so the expected
  // inner length is 3, and an empty version leaves two bytes, which is too short. A wrong tag,
  // 0x16 or 22, or a wrong inner length draws a warning, but the text is still compared.
  const Case cases[] = {
      {"same version", "iPhone14,2", attributes + originalVersion("1.0"), "receipt", true, ""},
      {"a trailing component differs", "iPhone14,2", attributes + originalVersion("1.0.1"),
       "receipt", false, ""},
      {"the first attribute counts", "iPhone14,2", originalVersion("2.0") + originalVersion("1.0"),
       "receipt", false, ""},
      {"simulator, nothing read", "x86_64", std::nullopt, "receipt", true, ""},
      {"32-bit simulator", "i386", attributes + originalVersion("2.0"), "receipt", true, ""},
      {"sandbox receipt", "iPhone14,2", attributes + originalVersion("2.0"), "sandboxReceipt", true,
       ""},
      {"no receipt", "iPhone14,2", std::nullopt, "receipt", false, "Version data is nil"},
      {"empty receipt", "iPhone14,2", Bytes{}, "receipt", false, "Version data is empty"},
      {"no version attribute", "iPhone14,2", attributes, "receipt", false,
       "V data is too short. Length:0"},
      {"version of two bytes", "iPhone14,2", originalVersion(""), "receipt", false,
       "V data is too short. Length:2"},
      {"wrong string tag is only noted", "iPhone14,2", originalVersion("1.0", 0x16), "receipt",
       true, "V data byte 0 is wrong. Value:22"},
      {"wrong inner length is only noted", "iPhone14,2", originalVersion("1.0", 0x0C, 7), "receipt",
       true, "V data byte 1 is wrong. Value, expected:7,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ProcessInfo processInfo;
    processInfo.setModel(c.model);
    // The last argument says whether the receipt file exists, which the bytes cannot show, as they
    // are empty in both the absent and the empty case.
    const auto package =
        makePackage("1.0", c.receipt.value_or(Bytes{}), c.receiptName, c.receipt.has_value());
    EXPECT_EQ(originalVersionMatch(package.get(), &processInfo), c.matches);
    EXPECT_EQ(warning(), c.warning);
  }
}

}  // namespace
}  // namespace measurement::testing
