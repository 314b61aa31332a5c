#pragma once

#include <string_view>

#include "platform/foundation/Plist.h"
#include "platform/foundation/Result.h"

namespace platform::plist::detail {

// readXml through expat alone, without its quick path for documents of the
// plain form the writer writes: what readXml must agree with on any input.
Result<Value> readXmlThroughExpat(std::string_view document);

}  // namespace platform::plist::detail
