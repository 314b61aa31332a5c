/*
 * Hands out display texts by key and keeps each one after its first lookup. text() does the work
 * for the named getters, which differ just in the key they pass. The cache, the lookup function
 * and the mutex guarding both live in one process-wide table. Call setLookup() before callers hold
 * on to references, because it empties the cache they point into.
 */
#include "engine/LocalizedString.h"

#include "engine/Keys.h"

#include "platform/foundation/Bundle.h"

#include <mutex>
#include <unordered_map>

namespace engine {

namespace {

struct Table {
  std::mutex mutex;
  // Empty until setLookup() fills it; meanwhile text() asks the main bundle.
  LocalizedLookup lookup;
  // Node-based: references to stored texts survive later insertions.
  std::unordered_map<std::string, std::string> texts;
};

Table& table() {
  // Built at first use, so a call made during static initialisation finds it ready.
  static Table instance;
  return instance;
}

}  // namespace

void LocalizedString::setLookup(LocalizedLookup lookup) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.lookup = std::move(lookup);
  // Texts from the former lookup must go, or text() would keep answering with them.
  t.texts.clear();
}

// The lock stays held while the lookup runs, and one thread cannot take a std::mutex twice, so a
// lookup must not call text() or setLookup() itself. Whatever the lookup returns is kept, an empty
// text included.
const std::string& LocalizedString::text(std::string_view key) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::string k(key);
  auto found = t.texts.find(k);
  if (found != t.texts.end()) return found->second;
  std::string value = t.lookup ? t.lookup(key) : platform::Bundle::main()->localizedString(key);
  return t.texts.emplace(std::move(k), std::move(value)).first->second;
}

const std::string& LocalizedString::fillInYourGivenNumbers() { return text(keys::kFillInYourGivenNumbers); }
const std::string& LocalizedString::yourInput() { return text(keys::kYourInput); }
const std::string& LocalizedString::expand() { return text(keys::kExpand); }
const std::string& LocalizedString::modifiedInput() { return text(keys::kModifiedInput); }
const std::string& LocalizedString::step() { return text(keys::kStep); }
const std::string& LocalizedString::result() { return text(keys::kResult); }
const std::string& LocalizedString::recommendedVideoIfUnclear() { return text(keys::kRecommendedVideoIfUnclear); }
const std::string& LocalizedString::touchToUnlock() { return text(keys::kTouchToUnlock); }
const std::string& LocalizedString::cancel() { return text(keys::kCancel); }
const std::string& LocalizedString::addition() { return text(keys::kAddition); }
const std::string& LocalizedString::subtraction() { return text(keys::kSubtraction); }
const std::string& LocalizedString::multiplication() { return text(keys::kMultiplication); }
const std::string& LocalizedString::division() { return text(keys::kDivision); }
const std::string& LocalizedString::convert() { return text(keys::kConvert); }
const std::string& LocalizedString::sort() { return text(keys::kSort); }
const std::string& LocalizedString::rate() { return text(keys::kRate); }
const std::string& LocalizedString::send() { return text(keys::kSend); }
const std::string& LocalizedString::close() { return text(keys::kClose); }
const std::string& LocalizedString::thanks() { return text(keys::kThanks); }
const std::string& LocalizedString::error() { return text(keys::kError); }
const std::string& LocalizedString::cancelMath() { return text(keys::kCancelMath); }
const std::string& LocalizedString::extractRoot() { return text(keys::kExtractRoot); }
const std::string& LocalizedString::calculatePower() { return text(keys::kCalculatePower); }
const std::string& LocalizedString::appTitle() { return text(keys::kAppTitle); }

}  // namespace engine
