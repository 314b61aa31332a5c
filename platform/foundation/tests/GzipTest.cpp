/*
 * Packs data with the gzip functions and inflates it again, and inflates a fixed member from
 * another writer, so that an error made the same way in both directions would still show. The
 * second test turns to input that must be refused: anything but exactly one complete member with
 * contents has to give an error with a message.
 */
#include "platform/foundation/Gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// "hello measurement" as another gzip writer made it.
const Bytes kForeignGzip = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                            0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x4d, 0x4d, 0x2c,
                            0x2e, 0x2d, 0x4a, 0xcd, 0x4d, 0xcd, 0x2b, 0x01, 0x00, 0xd1,
                            0xf6, 0x34, 0xc8, 0x11, 0x00, 0x00, 0x00};

TEST(Gzip, RoundTripsAndReadsOtherWriters) {
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "event " + std::to_string(i % 97) + ";";
  // One byte, long repetitive text, and 70000 zeros, whose packed form is tiny beside what it
  // inflates to.
  for (const Bytes& data : {bytes("x"), bytes(large), Bytes(70000, 0)}) {
    auto packed = platform::dul_dataByGzippingData(data);
    ASSERT_TRUE(packed) << packed.error().message;
    EXPECT_EQ(packed.value()[0], 0x1f);
    EXPECT_EQ(packed.value()[1], 0x8b);
    auto unpacked = platform::dul_dataByInflatingGzippedData(packed.value());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(unpacked.value(), data);
  }
  auto foreign = platform::dul_dataByInflatingGzippedData(kForeignGzip);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign.value(), bytes("hello measurement"));
}

TEST(Gzip, RefusesWhatIsNotOneWholeMember) {
  // A gzip member ends in eight bytes of checksum and length; cutting five leaves the compressed
  // data whole but the trailer short.
  Bytes truncated(kForeignGzip.begin(), kForeignGzip.end() - 5);
  Bytes trailing = kForeignGzip;
  trailing.push_back(0);
  Bytes corrupted = kForeignGzip;
  // Index 15 lies past the ten-byte header, within the compressed data.
  corrupted[15] ^= 0xff;
  // Packing nothing succeeds, but inflating the result is refused, so empty data does not round
  // trip.
  auto emptyInside = platform::dul_dataByGzippingData({});
  ASSERT_TRUE(emptyInside);
  for (const Bytes& data :
       {Bytes{}, bytes("not gzip at all"), truncated, trailing, corrupted, emptyInside.value()}) {
    auto result = platform::dul_dataByInflatingGzippedData(data);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
  }
}

}  // namespace
