#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ClassRegistry;
}

namespace measurement {

// One on-device conversion query of the optional add-on: it turns the user
// data it was made with into the URL of a data-set query (without sending
// the identity in plain) and reads the matched value from the service's
// answer. How it hashes, builds the URL and parses are its own. Used on the
// measurement worker queue only.
class APMPrivateSetMembershipClient {
 public:
  // What the client was made from.
  static constexpr std::int64_t kInputTypeEmailAddress = 1;
  static constexpr std::int64_t kInputTypePhoneNumber = 2;
  static constexpr std::int64_t kInputTypeHashedEmailAddress = 3;
  static constexpr std::int64_t kInputTypeHashedPhoneNumber = 4;

  virtual ~APMPrivateSetMembershipClient() = default;

  // The query for the attempt after `retryCount` failed ones; none when it
  // cannot be built.
  virtual std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) = 0;
  // One of the input types; any other value counts as an e-mail address.
  virtual std::int64_t inputType() = 0;
  // Asked only of clients whose class says they have one.
  virtual std::optional<std::string> debugKey() { return std::nullopt; }
  // The matched value in the answer's body; empty or none: no match.
  virtual std::optional<std::string> parsedPSMValueFromResponse(
      const std::vector<std::uint8_t>& body) = 0;
};

// The ways the add-on can make a client.
enum class APMPSMInitializer {
  EmailAddress,
  EmailAddressWithPrefixBitLength,
  PhoneNumber,
  PhoneNumberWithPrefixBitLength,
  HashedEmailAddressWithPrefixBitLength,
  HashedPhoneNumberWithPrefixBitLength,
};

// The add-on's class, found by name: it answers which initialisers its
// clients have and makes one client per request. An add-on need not offer
// every initialiser; callers ask first. Thread-safe.
class APMPrivateSetMembershipClientClass {
 public:
  virtual ~APMPrivateSetMembershipClientClass() = default;

  virtual bool instancesRespondToInitializer(APMPSMInitializer initializer) const = 0;
  virtual bool instancesRespondToDebugKey() const = 0;

  // Each takes the input and the app's ID; with a prefix length the
  // prefix-length initialiser is used, else the plain one. Null when the
  // client cannot be made.
  virtual std::shared_ptr<APMPrivateSetMembershipClient> initWithEmailAddress(
      std::string_view emailAddress, std::string_view appID,
      std::optional<std::int32_t> prefixBitLength) = 0;
  virtual std::shared_ptr<APMPrivateSetMembershipClient> initWithPhoneNumber(
      std::string_view phoneNumber, std::string_view appID,
      std::optional<std::int32_t> prefixBitLength) = 0;
  virtual std::shared_ptr<APMPrivateSetMembershipClient> initWithHashedEmailAddress(
      std::string_view hashedEmailAddress, std::string_view appID,
      std::int32_t prefixBitLength) = 0;
  virtual std::shared_ptr<APMPrivateSetMembershipClient> initWithHashedPhoneNumber(
      std::string_view hashedPhoneNumber, std::string_view appID,
      std::int32_t prefixBitLength) = 0;
};

// The name the add-on registers under, its shared instance offered as
// std::shared_ptr<APMPrivateSetMembershipClientClass>.
inline constexpr std::string_view kAPMPrivateSetMembershipClientClass =
    "APMPrivateSetMembershipClient";

// The registered add-on; null when `classes` has none (or one that offers no
// shared instance of that interface), which turns the feature off.
std::shared_ptr<APMPrivateSetMembershipClientClass> PSMClientClass(
    const platform::ClassRegistry& classes);

}  // namespace measurement
