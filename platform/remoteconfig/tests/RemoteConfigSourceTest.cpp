/*
 * Checks how text becomes a remote-config source, which texts are refused, and which origin wins.
 * Tables of inputs run through parse and are compared with whole sources or with fragments of
 * error messages. The last test hands chooseSource a made-up environment, so the real one plays no
 * part.
 */
#include "platform/remoteconfig/RemoteConfigSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace platform::remoteconfig {
namespace {

namespace fs = std::filesystem;

TEST(RemoteConfigSourceTest, ParsesPathsAndUrls) {
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* text;
    RemoteConfigSource expected;
  };
  // Relative paths are joined to the current directory, so their expectations are built from cwd.
  // Dot segments fold, escapes in file URLs are decoded, and http and https URLs keep their text,
  // capitals included.
  const Case cases[] = {
      {"config/remote.json", RemoteConfigSource::file(cwd / "config/remote.json")},
      {"/srv/./a/../remote.json", RemoteConfigSource::file("/srv/remote.json")},
      {"file:///srv/remote%20values.json", RemoteConfigSource::file("/srv/remote values.json")},
      {"FILE://LocalHost/srv/x.json", RemoteConfigSource::file("/srv/x.json")},
      // A colon without "//" is part of a file name.
      {"values:v2.json", RemoteConfigSource::file(cwd / "values:v2.json")},
      {"http://127.0.0.1:8080/config?app=1",
       RemoteConfigSource::http("http://127.0.0.1:8080/config?app=1")},
      {"HTTPS://example.org/c", RemoteConfigSource::http("HTTPS://example.org/c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<RemoteConfigSource> parsed = RemoteConfigSource::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.expected);
  }
  EXPECT_EQ(RemoteConfigSource::file("/srv/x.json").identity(), "file:/srv/x.json");
  EXPECT_EQ(RemoteConfigSource::http("https://h/c").identity(), "https://h/c");
}

TEST(RemoteConfigSourceTest, RefusesWhatCannotBeRead) {
  const std::map<std::string, std::string> cases = {
      {"", "empty"},
      {"ftp://host/x", "scheme \"ftp\""},
      {"file://elsewhere/x.json", "names the host \"elsewhere\""},
      {"file:///srv/%zz.json", "not a %XX escape"},
      {"file:///srv/a%00b", "%00"},
      {"http://", "names no host"},
      {"https:///path", "names no host"},
  };
  for (const auto& [text, fragment] : cases) {
    SCOPED_TRACE(text);
    Result<RemoteConfigSource> parsed = RemoteConfigSource::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find(fragment), std::string::npos) << parsed.error().message;
    EXPECT_EQ(parsed.error().message.find('\n'), std::string::npos);
  }
}

TEST(RemoteConfigSourceTest, OptionWinsOverTheEnvironment) {
  auto environment = [](std::optional<std::string> value) {
    // Captures the value by copy, because the returned function outlives this call.
    return [value](std::string_view name) -> std::optional<std::string> {
      return name == kRemoteConfigEnvironmentVariable ? value : std::nullopt;
    };
  };
  // The variable holds a scheme that parse refuses, so success also proves that it was not parsed.
  auto chosen = chooseSource(std::string("/a.json"), environment("ftp://ignored"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen.value(), RemoteConfigSource::file("/a.json"));

  chosen = chooseSource(std::nullopt, environment("http://h/c"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen.value(), RemoteConfigSource::http("http://h/c"));

  for (auto unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    chosen = chooseSource(std::nullopt, environment(unset));
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen.value().has_value());
  }

  chosen = chooseSource(std::nullopt, environment("ftp://host/x"));
  ASSERT_FALSE(chosen);
  // rfind with position 0 can match only at the start, so this tests for a prefix naming the
  // origin.
  EXPECT_EQ(chosen.error().message.rfind("PELLOR_REMOTE_CONFIG: ", 0), 0u);
  // A bad option fails even though the variable holds a usable path: there is no fallback.
  chosen = chooseSource(std::string("gopher://x/"), environment("/fine.json"));
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message.rfind("--remote-config: ", 0), 0u);
}

}  // namespace
}  // namespace platform::remoteconfig
