#pragma once

#include <string_view>

#include "platform/foundation/Plist.h"
#include "platform/foundation/Result.h"

namespace platform::plist::detail {

// readXml through expat alone, without its quick path for documents of the
// plain form the writer writes: what readXml must agree with on any input.
Result<Value> readXmlThroughExpat(std::string_view document);

// The quick path: reads a document of the plain form the writer writes into
// `out`, without expat. False for any other document and for one that
// readXml refuses, leaving `out` in no useful state: expat reads those, for
// exactly its own results and messages.
bool readPlainXml(std::string_view document, Value& out);

}  // namespace platform::plist::detail
