/*
 * Checks where ProcessInfo gets its facts: from the running process and machine by default, from
 * environment variables for languages, locale and time zone name, and from the setters once they
 * are called. Each test builds its own object, so a value set in one does not reach the next. The
 * version gates are checked apart from the operating system facts, since they compare against a
 * system version with its own setter.
 */
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

namespace platform {
namespace {

TEST(ProcessInfo, ReadsThisProcessAndMachine) {
  ProcessInfo info;
  const std::vector<std::string> args = info.arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(info.processName(), std::filesystem::path(args[0]).filename());
  // This is the file name of the test executable, so renaming that target breaks the check.
  EXPECT_EQ(info.processName(), "platform_foundation_tests");

  EXPECT_FALSE(info.operatingSystemName().empty());
  EXPECT_FALSE(info.operatingSystemVersion().empty());
  EXPECT_FALSE(info.model().empty());
  EXPECT_NE(info.model(), "x86_64") << "a bare architecture reads as a simulator to some callers";
  // Read once and kept, yet a later setting still wins.
  info.setOperatingSystem("TestOS", "15.2");
  info.setModel("Phone1,1");
  EXPECT_EQ(info.operatingSystemName(), "TestOS");
  EXPECT_EQ(info.operatingSystemVersion(), "15.2");
  EXPECT_EQ(info.model(), "Phone1,1");
  EXPECT_FALSE(info.timeZoneName().empty());
  ::setenv("PELLOR_PROCESS_INFO_TEST", "value", 1);
  // The variable is set after `info` was built, so a copy of the environment taken at construction
  // would miss it.
  EXPECT_EQ(info.environmentValue("PELLOR_PROCESS_INFO_TEST"), "value");
  EXPECT_EQ(info.environment()["PELLOR_PROCESS_INFO_TEST"], "value");
  EXPECT_EQ(info.environmentValue("PELLOR_NO_SUCH_VARIABLE"), std::nullopt);
}

TEST(ProcessInfo, LanguagesAndLocaleFollowTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> languages;
    std::string locale;
  };
  // The first variable in the order LC_ALL, LC_MESSAGES, LANG settles the locale, cut before any
  // "." or "@": "fr_FR@euro" gives "fr_FR". Languages use "-" for "_", so "de_AT.UTF-8" gives
  // "de-AT".
  const Case cases[] = {
      {"nothing set", {}, {}, "en_US_POSIX"},
      {"C locale ignores LANGUAGE", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}, "en_US_POSIX"},
      {"LANG", {{"LANG", "de_AT.UTF-8"}}, {"de-AT"}, "de_AT"},
      {"LC_ALL beats LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR@euro"}}, {"fr-FR"}, "fr_FR"},
      {"LC_MESSAGES beats LANG", {{"LANG", "de_DE"}, {"LC_MESSAGES", "it_IT"}}, {"it-IT"}, "it_IT"},
      {"LANGUAGE list first, no repeats",
       {{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "pt_BR:en_GB::de"}},
       {"pt-BR", "en-GB", "de"},
       "en_GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessInfo info;
    // The map stands in for the whole environment; otherwise the host's own LANG would leak into
    // the "nothing set" case.
    info.setEnvironment(c.env);
    EXPECT_EQ(info.preferredLanguages(), c.languages);
    EXPECT_EQ(info.localeIdentifier(), c.locale);
  }
}

TEST(ProcessInfo, TimeZoneNameFromTZ) {
  ProcessInfo info;
  // The leading colon and the zoneinfo directory are both dropped, leaving the zone's name.
  info.setEnvironment({{"TZ", ":/usr/share/zoneinfo/America/St_Johns"}});
  EXPECT_EQ(info.timeZoneName(), "America/St_Johns");
  info.setEnvironment({{"TZ", "Asia/Kathmandu"}});
  EXPECT_EQ(info.timeZoneName(), "Asia/Kathmandu");
}

TEST(ProcessInfo, EveryFactCanBeSet) {
  ProcessInfo info;
  info.setArguments({"/opt/bin/pellor", "-DebugMode"});
  info.setOperatingSystem("TestOS", "15.2");
  info.setModel("Phone1,1");
  info.setPreferredLanguages({"de-DE"});
  info.setLocaleIdentifier("de_DE");
  // The offset is in seconds and negative west of UTC: -3.5 hours * 3600 = -12600.
  info.setTimeZone("America/St_Johns", -12600);
  EXPECT_EQ(info.arguments(), (std::vector<std::string>{"/opt/bin/pellor", "-DebugMode"}));
  // Follows from the first argument that was set, with its directory removed.
  EXPECT_EQ(info.processName(), "pellor");
  EXPECT_EQ(info.operatingSystemName(), "TestOS");
  EXPECT_EQ(info.operatingSystemVersion(), "15.2");
  EXPECT_EQ(info.model(), "Phone1,1");
  EXPECT_EQ(info.preferredLanguages(), std::vector<std::string>{"de-DE"});
  EXPECT_EQ(info.localeIdentifier(), "de_DE");
  EXPECT_EQ(info.timeZoneName(), "America/St_Johns");
  EXPECT_EQ(info.timeZoneOffsetSeconds(), -12600);
}

TEST(ProcessInfo, SystemVersionGatesCompareDottedNumbers) {
  ProcessInfo info;
  // The value held before any call to setSystemVersion.
  EXPECT_EQ(info.systemVersion(), "17.5");
  for (const char* version : {"13", "14.3", "16.1", "17.5", "17.5.0"})
    EXPECT_TRUE(info.isSystemVersionAtLeast(version)) << version;
  // Missing parts count as 0, so 17.5 equals 17.5.0 but is below 17.5.1.
  EXPECT_FALSE(info.isSystemVersionAtLeast("17.5.1"));
  EXPECT_FALSE(info.isSystemVersionAtLeast("18"));

  info.setSystemVersion("14.2");
  EXPECT_TRUE(info.isSystemVersionAtLeast("14"));
  EXPECT_FALSE(info.isSystemVersionAtLeast("14.3"));
  // A part that is no number counts as 0, so the gate stays closed.
  info.setSystemVersion("x.9");
  EXPECT_FALSE(info.isSystemVersionAtLeast("13"));
  // Set apart from the Linux release, which it never follows.
  info.setOperatingSystem("TestOS", "99");
  EXPECT_EQ(info.systemVersion(), "x.9");
}

}  // namespace
}  // namespace platform
