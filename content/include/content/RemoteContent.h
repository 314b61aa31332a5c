#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace shell {

// The records of the remotely configured content. Plain values: decoded once
// per load, copied freely, compared field by field. Objects of strings are
// maps (their member order does not count), lists keep their order, and an
// optional flag has three states (absent, false, true).

// One application of the maker's catalogue.
struct AppMetaData {
  std::vector<std::string> appIdentifiers;  // bundle identifiers
  std::map<std::string, std::string> appName;  // display name by language code
  std::string appURL;
  std::string appURLPro;
  std::string ratingURL;
  std::string ratingURLPro;
  std::string storeURL;
  std::string storeURLPro;
  std::optional<bool> isMultiApp;
  bool shouldShow = false;
  std::int64_t calculationsUntilInterstitial = 0;

  bool operator==(const AppMetaData&) const = default;
};

// The catalogue: the document of the "apps" key and of the package's
// fallback property list.
struct AllAppMetaData {
  std::vector<AppMetaData> apps;

  bool operator==(const AllAppMetaData&) const = default;
};

// One promotion entry.
struct QuexAdData {
  std::string imageName;
  std::string linkingString;
  std::string discountNumber;

  bool operator==(const QuexAdData&) const = default;
};

// Consent reference data, kept but not interpreted.
struct UmpReferenceData {
  std::optional<bool> isConsentOrPayActivated;
  std::string purposeConsents;
  std::string purposeLegitimateInterests;
  std::string vendorConsents;
  std::string vendorLegitimateInterests;

  bool operator==(const UmpReferenceData&) const = default;
};

// One offer.
struct OfferData {
  std::map<std::string, std::string> buttonTexts;
  std::string offerId;

  bool operator==(const OfferData&) const = default;
};

// The documents of the keys "ads" and "offers" (lists by group key), and of
// "videoTutorials" (links by calculator short code, then language code).
using QuexAdsDocument = std::map<std::string, std::vector<QuexAdData>>;
using OffersDocument = std::map<std::string, std::vector<OfferData>>;
using VideoTutorialsDocument = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Why a document did not decode: where (a key path such as
// "apps[2].shouldShow"; empty for the document itself) and what was wrong.
struct DecodeError {
  std::string path;
  std::string reason;

  // One line: "<path>: <reason>", or the reason alone at the root.
  std::string description() const;
  bool operator==(const DecodeError&) const = default;
};

// A decoded value or the error that stopped it.
template <class T>
class [[nodiscard]] Decoded {
 public:
  Decoded(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Decoded(DecodeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Precondition: ok().
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Precondition: !ok().
  const DecodeError& error() const { return std::get<1>(state_); }
  // The value, or nothing when decoding failed.
  std::optional<T> toOptional() && {
    if (!ok()) return std::nullopt;
    return std::get<0>(std::move(state_));
  }

 private:
  std::variant<T, DecodeError> state_;
};

// The types that travel as JSON: the records, the documents, and lists of
// records (the form in which records are kept in the preferences).
template <class T>
inline constexpr bool kIsContentJson =
    std::is_same_v<T, AppMetaData> || std::is_same_v<T, AllAppMetaData> || std::is_same_v<T, QuexAdData> ||
    std::is_same_v<T, UmpReferenceData> || std::is_same_v<T, OfferData> ||
    std::is_same_v<T, QuexAdsDocument> || std::is_same_v<T, OffersDocument> ||
    std::is_same_v<T, VideoTutorialsDocument> || std::is_same_v<T, std::vector<AppMetaData>> ||
    std::is_same_v<T, std::vector<QuexAdData>> || std::is_same_v<T, std::vector<UmpReferenceData>> ||
    std::is_same_v<T, std::vector<OfferData>>;

template <class T>
concept ContentJson = kIsContentJson<T>;

// Decodes one JSON document (UTF-8 bytes). Keys match exactly and are read
// in the record's field order, the first failure winning; unknown keys are
// ignored; of a duplicated key the last counts. A required key that is
// absent or null fails, an optional one may be either. Integers are JSON
// numbers with an integral value in the signed 64-bit range (5.0 passes,
// 5.5 and "5" fail); flags are only true or false; texts only strings. One
// bad element fails the whole document. Never throws.
template <ContentJson T>
Decoded<T> decodeJson(std::string_view bytes);

// Compact JSON text: record keys in field order, absent optional flags left
// out, map members in key order. Text that is not UTF-8 is written with
// U+FFFD in place of its bad bytes. Never throws.
template <ContentJson T>
std::string encodeJson(const T& value);

// Keeps a record, or a list of records, in a preferences domain as its JSON
// text under `key`. False when the domain refuses the value.
template <ContentJson T>
bool storeJson(platform::UserDefaults& defaults, std::string_view key, const T& value);

// The value kept under `key`; nothing when the key is absent, not text, or
// not JSON of the requested shape.
template <ContentJson T>
std::optional<T> loadJson(const platform::UserDefaults& defaults, std::string_view key);

}  // namespace shell
