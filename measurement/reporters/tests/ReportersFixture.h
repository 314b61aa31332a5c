#pragma once

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/engine/testing/ControllerFixture.h"

#include "measurement/foundation/APMPersistedConfig.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  return a += b;
}

// Pieces of a store receipt as the scan sees them.
namespace receipt {

// The start of a purchase record (version 1), with the record set's tag
// after it.
inline Bytes recordStart() {
  return {0x02, 0x01, 0x11, 0x02, 0x01, 0x01, 0x04, 0x31};
}

// One field of a purchase record: attribute 0x06`typeLow`, version 1, an
// OCTET STRING holding a value of `tag`. `outerLength` overrides the OCTET
// STRING's length byte.
inline Bytes field(std::uint8_t typeLow, std::uint8_t tag, const Bytes& value,
                   int valueLength = -1) {
  const auto length = static_cast<std::uint8_t>(valueLength < 0 ? value.size() : valueLength);
  return Bytes{0x02,    0x02,  0x06,
               typeLow, 0x02,  0x01,
               0x01,    0x04,  static_cast<std::uint8_t>(length + 2),
               tag,     length} +
         value;
}
inline Bytes utf8(std::uint8_t typeLow, std::string_view text) {
  return field(typeLow, 0x0C, bytesOf(text));
}
inline Bytes ia5(std::uint8_t typeLow, std::string_view text) {
  return field(typeLow, 0x16, bytesOf(text));
}
inline Bytes integer(std::uint8_t typeLow, const Bytes& value) {
  return field(typeLow, 0x02, value);
}

inline constexpr std::uint8_t kProductID = 0xA6;
inline constexpr std::uint8_t kTransactionID = 0xA7;
inline constexpr std::uint8_t kPurchaseDate = 0xA8;
inline constexpr std::uint8_t kOriginalTransactionID = 0xA9;
inline constexpr std::uint8_t kOriginalPurchaseDate = 0xAA;
inline constexpr std::uint8_t kPurchaseType = 0xAB;
inline constexpr std::uint8_t kExpirationDate = 0xAC;
inline constexpr std::uint8_t kWebOrderLineItemID = 0xAF;
inline constexpr std::uint8_t kCancellationDate = 0xB0;
inline constexpr std::uint8_t kFreeTrial = 0xB1;
inline constexpr std::uint8_t kIntroductoryOffer = 0xB7;

// The original application version attribute: SEQUENCE, type 19, version 1,
// an OCTET STRING holding a UTF8String. `tag` and `innerLength` override
// the UTF8String's header bytes.
inline Bytes originalVersion(std::string_view version, std::uint8_t tag = 0x0C,
                             int innerLength = -1) {
  const auto length = static_cast<std::uint8_t>(version.size());
  const auto inner = static_cast<std::uint8_t>(innerLength < 0 ? length : innerLength);
  return Bytes{0x30, static_cast<std::uint8_t>(length + 9), 0x02, 0x01, 0x13, 0x02, 0x01, 0x01,
               0x04, static_cast<std::uint8_t>(length + 2), tag,  inner} +
         bytesOf(version);
}

}  // namespace receipt

// The controller's environment of this test with the default configuration
// (whose settings a test may set) for the database and the front
// controller's consent.
class ReportersFixture : public ControllerFixture {
 protected:
  ConsentState& frontControllerConsent() override { return configuration.consent(); }

  std::shared_ptr<APMDatabase> openDatabase() {
    return ControllerFixture::openDatabase([this] { return configuration.defaultRemoteConfig(); });
  }

  // An application package with `bundleVersion` and, unless empty, the
  // receipt file `receiptName` in StoreReceipt.
  std::shared_ptr<platform::Bundle> makePackage(std::string_view bundleVersion,
                                                const Bytes& receipt,
                                                std::string_view receiptName = "receipt",
                                                bool withReceipt = true) {
    const std::filesystem::path root = directory.path() / ("package" + std::to_string(++packages_));
    EXPECT_TRUE(platform::files::createDirectories(root / "StoreReceipt"));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        root / "Info.plist",
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    R"(<key>CFBundleVersion</key><string>)") +
            std::string(bundleVersion) + "</string></dict></plist>"));
    if (withReceipt) {
      EXPECT_TRUE(platform::files::writeFileAtomically(
          root / "StoreReceipt" / receiptName,
          std::string_view(reinterpret_cast<const char*>(receipt.data()), receipt.size())));
    }
    return std::make_shared<platform::Bundle>(root, std::vector<std::string>{"en"},
                                              [](std::string_view) {});
  }

  DefaultConfigurationServices configuration;

 private:
  int packages_ = 0;
};

}  // namespace measurement::testing
