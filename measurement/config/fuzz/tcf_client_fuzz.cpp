// Splits arbitrary bytes into the six TCF key values (numbers of every kind
// and extreme, strings of any bytes and length, or absent), then reads them,
// forms the string and the compact parameter, runs the change test and
// applies the data. Nothing may crash or read past a string, and the
// compact parameter is always "1" and four table characters.
#include "measurement/config/APMTCFClient.h"

#include "measurement/foundation/testing/MemoryConfigStore.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace measurement;
namespace plist = platform::plist;

// Hands out the input from the front, answering zeros once it runs out.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  template <class T>
  T raw() {
    unsigned char bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // A length-prefixed piece: one byte for the length, 255 takes the rest.
  std::string text() {
    std::size_t length = byte();
    const std::size_t left = size_ - used_;
    length = length == 255 ? left : std::min(length, left);
    std::string piece(reinterpret_cast<const char*>(data_ + used_), length);
    used_ += length;
    return piece;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

std::optional<plist::Value> value(Reader& in) {
  switch (in.byte() % 11) {
    case 0:
      return std::nullopt;
    case 1:
      return plist::Value(in.byte() % 2 == 1);
    case 2:
      return plist::Value(static_cast<std::int64_t>(in.byte()) - 64);
    case 3:
      return plist::Value(in.raw<std::int64_t>());
    case 4:
      return plist::Value(in.raw<double>());
    case 5: {
      constexpr double kExtremes[] = {
          NAN,    INFINITY,    -INFINITY, 0x1p63, -0x1p63,
          0x1p31, -0x1p31 - 1, 4095.999,  -0.0,   std::numeric_limits<double>::denorm_min()};
      return plist::Value(kExtremes[in.byte() % std::size(kExtremes)]);
    }
    case 6: {
      constexpr std::int64_t kExtremes[] = {std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max(),
                                            std::int64_t{1} << 31,
                                            -(std::int64_t{1} << 31) - 1,
                                            4096,
                                            64};
      return plist::Value(kExtremes[in.byte() % std::size(kExtremes)]);
    }
    case 7:
      return plist::Value(std::string(in.byte() * 8u, '1') + in.text());
    case 8:
      return plist::Value(plist::Array{plist::Value(1)});
    case 9: {
      // Up to 64 KiB of one character: far past any bit the reader looks
      // at, while a megabyte only made every input crawl through copies.
      const std::size_t length = in.byte() * 256u;
      return plist::Value(std::string(length, static_cast<char>(in.byte())) + in.text());
    }
    default:
      return plist::Value(in.text());
  }
}

constexpr std::string_view kKeys[] = {APMTCFData::kAdvertiserConsentModeKey,
                                      APMTCFData::kVendorConsentsKey,
                                      APMTCFData::kCmpSDKIDKey,
                                      APMTCFData::kGdprAppliesKey,
                                      APMTCFData::kPolicyVersionKey,
                                      APMTCFData::kPurposeConsentsKey};

class DiscardingFrontController final : public APMTCFFrontController {
 public:
  void logInternalEventWithOrigin(std::string_view, std::string_view,
                                  const InternalEventParameters&) override {}
  void setConsent(const ConsentSettings& settings, std::string_view) override {
    for (const auto& [type, status] : settings) {
      if (status != "granted" && status != "denied") std::abort();
    }
  }
};

void checkCompact(const std::string& compact) {
  constexpr std::string_view kDigits =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  if (compact.size() != 5 || compact[0] != '1') std::abort();
  for (char c : std::string_view(compact).substr(1)) {
    if (kDigits.find(c) == std::string_view::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Anything the process's own preferences get lives in a container of the
  // fuzzer's own; console lines are dropped.
  const auto root = std::filesystem::temp_directory_path() / "tcf_client_fuzz";
  std::filesystem::create_directories(root);
  setenv(std::string(platform::kContainerVariable).c_str(), root.c_str(), 1);
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto standard = std::make_shared<testing::MemoryConfigStore>();
  static const auto suite = std::make_shared<testing::MemoryConfigStore>();
  static const auto front = std::make_shared<DiscardingFrontController>();
  Reader in(data, size);
  for (std::string_view key : kKeys) standard->setObject(value(in), key);
  // Sometimes a stored representation of any kind is there already.
  if (in.byte() % 4 == 0) suite->setObject(value(in), APMTCFClient::kStringRepresentationKey);

  APMTCFClient client(front, APMTCFData(standard, *platform::Bundle::main()), suite);
  client.setIsDMARegion(in.byte() % 2 == 1);
  client.readTCFData();
  (void)client.stringRepresentationFromTCFData();
  (void)client.shouldApplyTCFData();
  checkCompact(client.tcfBundleParameterValue());
  (void)client.persistedValuesEqualCurrentData();
  client.setConsentFromTCFData();
  // Once applied, the same keys are no change.
  if (!client.persistedValuesEqualCurrentData()) std::abort();
  suite->clearAllData();
  standard->clearAllData();
  return 0;
}
