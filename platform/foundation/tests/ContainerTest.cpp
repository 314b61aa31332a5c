/*
 * Checks where a program's Container ends up and which folders it makes there. The first test lays
 * a container in a temporary directory and creates its folders on disk. The second feeds
 * forProgram a flag and a made-up environment, so the choice can be tried without touching the
 * real one. The last sets the process default and reads it back.
 */
#include "platform/foundation/Container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/foundation/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(Container, StandardFolders) {
  TemporaryDirectory dir;
  const Container c(dir.path() / "root");
  EXPECT_EQ(c.preferencesDirectory(), dir.path() / "root/Library/Preferences");
  EXPECT_EQ(c.applicationSupportDirectory(), dir.path() / "root/Library/Application Support");
  EXPECT_EQ(c.documentsDirectory(), dir.path() / "root/Documents");
  EXPECT_EQ(c.temporaryDirectory(), dir.path() / "root/tmp");

  ASSERT_TRUE(c.createStandardDirectories().ok());
  // The second call finds the folders already there and must still succeed, so callers may repeat
  // it at each start.
  ASSERT_TRUE(c.createStandardDirectories().ok());
  for (const auto& folder : {c.preferencesDirectory(), c.applicationSupportDirectory(),
                             c.documentsDirectory(), c.temporaryDirectory()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
}

TEST(Container, ChoiceForAProgram) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    std::optional<fs::path> flag;
    Vars vars;
    std::optional<fs::path> root;  // nullopt: no folder can be chosen
  };
  const fs::path cwd = fs::current_path();
  // The rows run in order of precedence: flag, PELLOR_CONTAINER, XDG_DATA_HOME, HOME. The first
  // two name the root itself, while the others get the program's name below them, so /xdg gives
  // /xdg/prog.
  const Case cases[] = {
      {"flag wins", "/flag/root", {{"PELLOR_CONTAINER", "/env"}, {"HOME", "/home/u"}}, "/flag/root"},
      {"relative flag", "rel/root", {}, cwd / "rel/root"},
      {"variable", std::nullopt, {{"PELLOR_CONTAINER", "/env"}, {"XDG_DATA_HOME", "/xdg"}}, "/env"},
      {"empty flag and variable count as unset", "", {{"PELLOR_CONTAINER", ""}, {"XDG_DATA_HOME", "/xdg"}},
       "/xdg/prog"},
      {"XDG data home", std::nullopt, {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/prog"},
      {"relative XDG data home is ignored", std::nullopt, {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/prog"},
      {"home", std::nullopt, {{"HOME", "/home/u"}}, "/home/u/.local/share/prog"},
      {"nothing known", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    Result<Container> chosen = Container::forProgram("prog", c.flag, env);
    ASSERT_EQ(chosen.ok(), c.root.has_value());
    if (chosen) {
      EXPECT_EQ(chosen.value().root(), *c.root);
    } else {
      // With no folder to choose, the message has to name the variable that the user can set.
      EXPECT_NE(chosen.error().message.find("PELLOR_CONTAINER"), std::string::npos);
    }
  }
}

TEST(Container, ProcessDefaultCanBeSet) {
  Container::setProcessDefault(Container("/some/where"));
  EXPECT_EQ(Container::processDefault().root(), "/some/where");
}

}  // namespace
}  // namespace platform
