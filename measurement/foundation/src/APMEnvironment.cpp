/*
 * Answers questions about the running app and its device: receipt location, simulator model,
 * extension bundle, OS version, language, time zone and service plist. The APMAEU helpers keep no
 * state and fall back to the main bundle or shared process info when given null.
 * APMEnvironmentInfo binds one process info for its lifetime and caches the device model. The
 * plist helpers search a bundle, then an optional fallback, and parse what they find.
 */
#include "measurement/foundation/APMEnvironment.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/ProcessInfo.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace measurement {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReceiptFolder = "StoreReceipt";
constexpr std::string_view kStoreReceipt = "receipt";
constexpr std::string_view kSandboxReceipt = "sandboxReceipt";
constexpr std::string_view kAppExtensionSuffix = ".appex";
constexpr std::string_view kSimulatorModels[] = {"x86_64", "i386"};

// For a caller's bundle, the aliasing constructor with an empty owner yields a pointer that owns
// nothing, so the bundle is not deleted here and must outlive the result.
std::shared_ptr<const platform::Bundle> holdBundle(const platform::Bundle* bundle) {
  if (bundle) return std::shared_ptr<const platform::Bundle>(std::shared_ptr<const platform::Bundle>{}, bundle);
  return platform::Bundle::main();
}

const platform::ProcessInfo& processInfoOrShared(const platform::ProcessInfo* processInfo) {
  return processInfo ? *processInfo : platform::ProcessInfo::shared();
}

}  // namespace

std::optional<fs::path> APMAEU::appStoreRURL(const platform::Bundle* bundle) {
  auto package = holdBundle(bundle);
  const platform::plist::Value* check = package->objectForInfoDictionaryKey(kReceiptURLCheckEnabledKey);
  // Only a numeric 0 turns the lookup off; a missing key or a value of another type leaves it on.
  if (check && check->isNumber() && *check->number() == 0) return std::nullopt;
  fs::path folder = package->bundlePath() / kReceiptFolder;
  std::error_code error;
  // The sandbox path is chosen only when that file exists and the plain receipt does not. With
  // neither on disk the plain path is returned, so a result does not prove that a file exists.
  if (!fs::exists(folder / kStoreReceipt, error) && fs::exists(folder / kSandboxReceipt, error)) {
    return folder / kSandboxReceipt;
  }
  return folder / kStoreReceipt;
}

bool APMAEU::isFAS(const platform::Bundle* bundle, const platform::ProcessInfo* processInfo) {
  if (isNOD(processInfo) || isASRS(bundle)) return false;
  auto receipt = appStoreRURL(bundle);
  std::error_code error;
  // appStoreRURL can return a path with nothing behind it, so the file itself is checked here.
  return receipt && fs::is_regular_file(*receipt, error);
}

bool APMAEU::isASRS(const platform::Bundle* bundle) {
  auto receipt = appStoreRURL(bundle);
  return receipt && receipt->filename() == kSandboxReceipt;
}

bool APMAEU::isNOD(const platform::ProcessInfo* processInfo) {
  std::string model = deviceModel(processInfo);
  return std::find(std::begin(kSimulatorModels), std::end(kSimulatorModels), model) != std::end(kSimulatorModels);
}

std::string APMAEU::deviceModel(const platform::ProcessInfo* processInfo) {
  return processInfoOrShared(processInfo).model();
}

std::string APMAEU::systemVersion(const platform::ProcessInfo* processInfo) {
  return processInfoOrShared(processInfo).operatingSystemVersion();
}

bool APMAEU::isAEX(const platform::Bundle* bundle) {
  // Trailing slashes survive normalization and would defeat the suffix test, so
  // "/PlugIns/Share.appex/" is cut to "/PlugIns/Share.appex". The size check in the loop keeps a
  // bare "/" intact.
  std::string path = holdBundle(bundle)->bundlePath().lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.ends_with(kAppExtensionSuffix);
}

APMEnvironmentInfo::APMEnvironmentInfo(const platform::ProcessInfo* processInfo)
    : processInfo_(processInfoOrShared(processInfo)) {}

APMEnvironmentInfo& APMEnvironmentInfo::sharedInstance() {
  static auto* shared = new APMEnvironmentInfo();
  return *shared;
}

std::string APMEnvironmentInfo::deviceModel() {
  // Concurrent first callers wait for a single lookup. An empty model is cached too, so a failed
  // lookup is not retried.
  std::call_once(deviceModelOnce_, [&] {
    // Cleared so that the logged text does not come from an earlier, unrelated error.
    errno = 0;
    deviceModel_ = APMAEU::deviceModel(&processInfo_);
    if (deviceModel_.empty()) {
      currentMonitor()->logWithLevel(2, 14000, "Failed to get device model", std::string(std::strerror(errno)));
    }
  });
  return deviceModel_;
}

std::string APMEnvironmentInfo::deviceOSVersion() const { return APMAEU::systemVersion(&processInfo_); }

std::optional<std::string> APMEnvironmentInfo::userDefaultLanguage() const {
  auto languages = processInfo_.preferredLanguages();
  if (languages.empty()) {
    currentMonitor()->logWithLevel(2, 14001, "Failed to get preferred language");
    return std::nullopt;
  }
  std::string language = languages.front();
  // The unsigned char cast is needed because tolower is undefined for negative char values.
  // "en-US" becomes "en-us".
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return language;
}

std::int32_t APMEnvironmentInfo::timeZoneOffsetMinutes() const {
  // Truncates toward zero: 19800 seconds gives 330 minutes, and -3630 gives -60.
  return static_cast<std::int32_t>(static_cast<double>(processInfo_.timeZoneOffsetSeconds()) / 60.0);
}

std::optional<fs::path> APMInfoPlistFileUtil::duderoServiceInfoPlistPath(const platform::Bundle* bundle,
                                                                         const platform::Bundle* fallback) {
  if (auto path = holdBundle(bundle)->pathForResource(kServiceInfoResource, kPlistExtension)) return path;
  // A null fallback means no second search, whereas a null first bundle means the main bundle.
  if (fallback) return fallback->pathForResource(kServiceInfoResource, kPlistExtension);
  return std::nullopt;
}

std::optional<platform::plist::Dictionary> APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(
    const platform::Bundle* bundle, const platform::Bundle* fallback) {
  auto path = duderoServiceInfoPlistPath(bundle, fallback);
  if (!path) return std::nullopt;
  auto document = platform::plist::readXmlFile(*path);
  // An unreadable file and a root that is not a dictionary give the same empty result.
  if (!document || !document.value().dictionary()) return std::nullopt;
  return std::move(*document.value().dictionary());
}

}  // namespace measurement
