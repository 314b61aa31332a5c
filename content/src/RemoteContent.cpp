/*
 * Turns JSON text into content records and back, and keeps such text in user defaults. decodeJson
 * parses the bytes into a tree and walks it with decodeValue, which picks its branch from the
 * target type at compile time and hands records to decodeRecord. That reads the key and member
 * pairs listed in Fields, and encodeValue walks the same lists the other way. A mismatch is thrown
 * as a Failure with the path to the spot, which decodeJson turns into an error result. A new
 * record type needs a Fields list and an entry in the instantiations at the end.
 */
#include "content/RemoteContent.h"

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/preferences/UserDefaults.h"

namespace shell {

std::string DecodeError::description() const { return path.empty() ? reason : path + ": " + reason; }

namespace {

// Objects decode through std::map, so of a duplicated key the last counts;
// encoding keeps the order in which members are written.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Carries a decoding failure from where it is found to the entry point,
// which turns it into a DecodeError; it never leaves this file.
struct Failure {
  DecodeError error;
};

// Being noreturn lets callers such as decodeInteger end a branch here without returning a value.
[[noreturn]] void fail(const std::string& path, std::string reason) { throw Failure{{path, std::move(reason)}}; }

[[noreturn]] void failType(const std::string& path, const char* expected, const Json& found) {
  fail(path, std::string("expected ") + expected + ", found " + found.type_name());
}

// An empty path stands for the root, so a top-level key gets no leading dot. Key "appName" under
// "apps[0]" gives "apps[0].appName".
std::string memberPath(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string elementPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// A record's fields in the order its keys are read and written.
template <class R, class M>
struct Field {
  // Only the pointer is kept, so the key must outlive the list; string literals do.
  const char* key;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member) {
  return {key, member};
}

// Left undefined on purpose: a type without a specialisation has no list, so it fails the Record
// concept instead of being taken for a record.
template <class R>
struct Fields;

template <>
struct Fields<AppMetaData> {
  // Decoding stops at the first bad field, so this order also decides which of several errors is
  // reported.
  static constexpr auto list = std::make_tuple(
      field("appIdentifiers", &AppMetaData::appIdentifiers), field("appName", &AppMetaData::appName),
      field("appURL", &AppMetaData::appURL), field("appURLPro", &AppMetaData::appURLPro),
      field("ratingURL", &AppMetaData::ratingURL), field("ratingURLPro", &AppMetaData::ratingURLPro),
      field("storeURL", &AppMetaData::storeURL), field("storeURLPro", &AppMetaData::storeURLPro),
      field("isMultiApp", &AppMetaData::isMultiApp), field("shouldShow", &AppMetaData::shouldShow),
      field("calculationsUntilInterstitial", &AppMetaData::calculationsUntilInterstitial));
};

template <>
struct Fields<AllAppMetaData> {
  static constexpr auto list = std::make_tuple(field("apps", &AllAppMetaData::apps));
};

template <>
struct Fields<QuexAdData> {
  static constexpr auto list =
      std::make_tuple(field("imageName", &QuexAdData::imageName), field("linkingString", &QuexAdData::linkingString),
                      field("discountNumber", &QuexAdData::discountNumber));
};

template <>
struct Fields<UmpReferenceData> {
  static constexpr auto list =
      std::make_tuple(field("isConsentOrPayActivated", &UmpReferenceData::isConsentOrPayActivated),
                      field("purposeConsents", &UmpReferenceData::purposeConsents),
                      field("purposeLegitimateInterests", &UmpReferenceData::purposeLegitimateInterests),
                      field("vendorConsents", &UmpReferenceData::vendorConsents),
                      field("vendorLegitimateInterests", &UmpReferenceData::vendorLegitimateInterests));
};

template <>
struct Fields<OfferData> {
  static constexpr auto list =
      std::make_tuple(field("buttonTexts", &OfferData::buttonTexts), field("offerId", &OfferData::offerId));
};

template <class T>
concept Record = requires { Fields<T>::list; };

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class E>
struct IsStringMap<std::map<std::string, E>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

// The parser keeps 5 as unsigned, -5 as signed and 5.0 as floating point, hence three branches for
// one target type.
std::int64_t decodeInteger(const Json& json, const std::string& path) {
  constexpr const char* kExpected = "expected an integer in the signed 64-bit range";
  switch (json.type()) {
    case Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      // Checked before the cast: 9223372036854775807 passes, while 9223372036854775808 is refused
      // instead of turning negative.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(path, kExpected);
      return static_cast<std::int64_t>(value);
    }
    case Json::value_t::number_float: {
      // 5.0 is the integer 5; 2^63 and beyond do not fit.
      const double value = json.get<double>();
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      // -2^63 itself is allowed because it fits, 2^63 is not, and 5.5 fails the trunc test. All of
      // this must come before the cast, which is undefined for a double out of range. Integers too
      // large for 64 unsigned bits also arrive here, since the parser stores them as doubles.
      if (!std::isfinite(value) || std::trunc(value) != value || value < -kLimit || value >= kLimit) {
        fail(path, kExpected);
      }
      return static_cast<std::int64_t>(value);
    }
    default:
      failType(path, "an integer", json);
  }
}

// Declared ahead because decodeRecord and decodeValue call each other for nested content.
template <class T>
T decodeValue(const Json& json, const std::string& path);

template <Record R>
R decodeRecord(const Json& json, const std::string& path) {
  if (!json.is_object()) failType(path, "an object", json);
  // An optional member whose key is absent or null keeps the value it gets here.
  R record{};
  std::apply(
      [&](const auto&... fields) {
        // Looks up one listed key. Keys of the object that no field names are not looked at, so
        // extra members do not make decoding fail.
        auto read = [&](const auto& f) {
          using Member = std::remove_reference_t<decltype(record.*(f.member))>;
          const std::string at = memberPath(path, f.key);
          const auto it = json.find(f.key);
          // The end test must come first, as the end iterator cannot be dereferenced.
          const bool absent = it == json.end() || it->is_null();
          if constexpr (IsOptional<Member>::value) {
            if (!absent) record.*(f.member) = decodeValue<typename Member::value_type>(*it, at);
          } else {
            // Once the missing key is ruled out, absent can only mean null, so the two cases get
            // different reasons.
            if (it == json.end()) fail(at, "required key is missing");
            if (absent) fail(at, "required key is null");
            record.*(f.member) = decodeValue<Member>(*it, at);
          }
        };
        (read(fields), ...);
      },
      Fields<R>::list);
  return record;
}

template <class T>
T decodeValue(const Json& json, const std::string& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) failType(path, "a string", json);
    return json.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    // There is no conversion from other types: 1 and "true" both fail.
    if (!json.is_boolean()) failType(path, "a boolean", json);
    return json.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return decodeInteger(json, path);
  } else if constexpr (IsVector<T>::value) {
    if (!json.is_array()) failType(path, "an array", json);
    T list;
    list.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      // One bad element, null included, fails the whole list, and the path names its index.
      list.push_back(decodeValue<typename T::value_type>(json[i], elementPath(path, i)));
    }
    return list;
  } else if constexpr (IsStringMap<T>::value) {
    if (!json.is_object()) failType(path, "an object", json);
    T map;
    for (const auto& [key, member] : json.items()) {
      map.emplace(key, decodeValue<typename T::mapped_type>(member, memberPath(path, key)));
    }
    return map;
  } else {
    // decodeRecord accepts only a Record, so an unsupported type is a compile error and not a
    // failure at run time.
    return decodeRecord<T>(json, path);
  }
}

template <class T>
OrderedJson encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
    return OrderedJson(value);
  } else if constexpr (IsVector<T>::value) {
    // Set explicitly, since a default-made value is null and an empty list would be written as
    // null instead of [].
    OrderedJson list = OrderedJson::array();
    for (const auto& element : value) list.push_back(encodeValue(element));
    return list;
  } else if constexpr (IsStringMap<T>::value) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, member] : value) object[key] = encodeValue(member);
    return object;
  } else {
    OrderedJson object = OrderedJson::object();
    std::apply(
        [&](const auto&... fields) {
          auto write = [&](const auto& f) {
            const auto& member = value.*(f.member);
            if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
              // An empty optional leaves its key out, which decodeRecord reads back as absent, so
              // the value survives a round trip.
              if (member) object[f.key] = encodeValue(*member);
            } else {
              object[f.key] = encodeValue(member);
            }
          };
          (write(fields), ...);
        },
        Fields<T>::list);
    return object;
  }
}

// The parser's message without its "[json.exception...] " prefix.
std::string parserMessage(const std::exception& error) {
  std::string message = error.what();
  if (message.starts_with("[json.exception.")) {
    // The 2 skips the "] " itself, so "[json.exception.parse_error.101] parse error" becomes
    // "parse error". Without a closing bracket the message stays whole.
    if (const auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  return "malformed JSON: " + message;
}

}  // namespace

template <ContentJson T>
Decoded<T> decodeJson(std::string_view bytes) {
  try {
    const Json json = Json::parse(bytes.begin(), bytes.end());
    // The empty path marks the root, so a failure there is described by its reason alone.
    return decodeValue<T>(json, "");
  } catch (const Failure& failure) {
    return failure.error;
  } catch (const Json::exception& error) {
    return DecodeError{"", parserMessage(error)};
  } catch (const std::bad_alloc&) {
    return DecodeError{"", "out of memory"};
  }
}

template <ContentJson T>
std::string encodeJson(const T& value) {
  // An indent of -1 writes a single line, and false leaves non-ASCII text as UTF-8. With replace,
  // invalid UTF-8 becomes the replacement character; the default handler would throw.
  return encodeValue(value).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

template <ContentJson T>
bool storeJson(platform::UserDefaults& defaults, std::string_view key, const T& value) {
  // The record is stored as one JSON string, the form loadJson expects under the same key.
  return defaults.set(key, platform::plist::Value(encodeJson(value)));
}

template <ContentJson T>
std::optional<T> loadJson(const platform::UserDefaults& defaults, std::string_view key) {
  const std::optional<std::string> text = defaults.string(key);
  // A key without text and text that does not decode both end as nullopt; a caller that needs the
  // reason must use decodeJson.
  if (!text) return std::nullopt;
  return decodeJson<T>(*text).toOptional();
}

// The template bodies are visible only here, so a type used elsewhere must be listed or linking
// fails. Listing one type twice, even under an alias, is an error.
#define SHELL_CONTENT_JSON(T)                                                            \
  template Decoded<T> decodeJson<T>(std::string_view);                                   \
  template std::string encodeJson<T>(const T&);                                          \
  template bool storeJson<T>(platform::UserDefaults&, std::string_view, const T&);       \
  template std::optional<T> loadJson<T>(const platform::UserDefaults&, std::string_view);

SHELL_CONTENT_JSON(AppMetaData)
SHELL_CONTENT_JSON(AllAppMetaData)
SHELL_CONTENT_JSON(QuexAdData)
SHELL_CONTENT_JSON(UmpReferenceData)
SHELL_CONTENT_JSON(OfferData)
SHELL_CONTENT_JSON(QuexAdsDocument)
SHELL_CONTENT_JSON(OffersDocument)
SHELL_CONTENT_JSON(VideoTutorialsDocument)
SHELL_CONTENT_JSON(std::vector<AppMetaData>)
SHELL_CONTENT_JSON(std::vector<QuexAdData>)
SHELL_CONTENT_JSON(std::vector<UmpReferenceData>)
SHELL_CONTENT_JSON(std::vector<OfferData>)

#undef SHELL_CONTENT_JSON

}  // namespace shell
