// Scans arbitrary bytes as a store receipt for purchase records and the
// original version. Nothing may crash or read outside the input, and every
// record must hold only what its kind allows.
#include "measurement/reporters/APMReceipt.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The monitor made on first use keeps its preferences in a container of
  // its own; console lines are dropped.
  const auto root = std::filesystem::temp_directory_path() / "receipt_scan_fuzz";
  std::filesystem::create_directories(root);
  setenv(std::string(platform::kContainerVariable).c_str(), root.c_str(), 1);
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto items = measurement::parseReceiptASN1Set(bytes);
  if (items.has_value() == bytes.empty()) std::abort();
  if (items) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto& item = (*items)[i];
      // Only the last record may lack a product ID.
      if (!item.productID && i + 1 != items->size()) std::abort();
      if (item.webOrderLineItemID == 0u) std::abort();
      if (item.purchaseType && (*item.purchaseType < 0 || *item.purchaseType > 255)) std::abort();
    }
  }
  (void)measurement::receiptOriginalVersionMatches(bytes, "1.0");
  for (std::int64_t offset : {std::int64_t{-1}, std::int64_t{0}, static_cast<std::int64_t>(size)}) {
    const auto value =
        measurement::matchReceiptPattern(measurement::kOriginalVersionPattern, bytes, offset);
    if (value && (value->empty() || value->data() + value->size() > data + size)) std::abort();
  }
  return 0;
}
