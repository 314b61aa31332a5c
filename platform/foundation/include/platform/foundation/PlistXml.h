#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Plist.h"
#include "platform/foundation/Result.h"

namespace platform::plist {

// Containers nested deeper than this are refused by the writer and the reader.
inline constexpr std::size_t kMaxNestingDepth = 512;

// The value as a UTF-8 XML property-list document. Refuses, producing nothing,
// a string or key that is not valid UTF-8 or holds a character XML 1.0 cannot
// carry, a date that is not finite or lies outside years 1 to 9999, and
// nesting deeper than kMaxNestingDepth: whatever it writes, readXml reads back
// as an equal value.
// `expectedSize` is room made for the document at once (for example the
// size it had when last written), so a large one is not moved as it grows.
Result<std::string> writeXml(const Value& value, std::size_t expectedSize = 0);

// Whether writeXml would write `value`, found without writing it: the
// refusal carries writeXml's message. The second form checks a dictionary
// member, key included, as one level inside a dictionary at the root.
Result<void> checkXmlWritable(const Value& value);
Result<void> checkXmlWritable(std::string_view key, const Value& value);

// Parses an XML property-list document: a <plist> root holding one value.
// Document type declarations with an internal subset, entity declarations and
// external entities are refused, never expanded or fetched. Any fault gives an
// Error whose message names the line; a partial value is never returned.
Result<Value> readXml(std::string_view document);

// readXml of the whole file; errors name the path.
Result<Value> readXmlFile(const std::filesystem::path& path);
// writeXml, then an atomic replace of `path`; on any error the old file stays.
Result<void> writeXmlFile(const std::filesystem::path& path, const Value& value);

}  // namespace platform::plist
