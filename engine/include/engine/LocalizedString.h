#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace engine {

// Answers the localized text of a key; answers the key itself when the
// package's string table has no entry for it.
using LocalizedLookup = std::function<std::string(std::string_view key)>;

// The localized texts of steps and screens. Each text is looked up once, on
// first use, and then stays the same for the rest of the run. Safe to call
// from any thread.
class LocalizedString {
 public:
  // Replaces the lookup and forgets every text looked up so far; without one
  // (the default) texts come from the main application package's string
  // table. Call before the texts are used (at start-up, or in a test);
  // references handed out earlier become invalid.
  static void setLookup(LocalizedLookup lookup);

  // The localized text of `key`.
  static const std::string& text(std::string_view key);

  static const std::string& fillInYourGivenNumbers();
  static const std::string& yourInput();
  static const std::string& expand();
  static const std::string& modifiedInput();
  static const std::string& step();
  static const std::string& result();
  static const std::string& recommendedVideoIfUnclear();
  static const std::string& touchToUnlock();
  static const std::string& cancel();
  static const std::string& addition();
  static const std::string& subtraction();
  static const std::string& multiplication();
  static const std::string& division();
  static const std::string& convert();
  static const std::string& sort();
  static const std::string& rate();
  static const std::string& send();
  static const std::string& close();
  static const std::string& thanks();
  static const std::string& error();
  static const std::string& cancelMath();
  static const std::string& extractRoot();
  static const std::string& calculatePower();
  static const std::string& appTitle();
};

}  // namespace engine
