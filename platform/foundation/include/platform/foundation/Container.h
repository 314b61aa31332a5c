#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform {

// The folder a program keeps its data in, with the standard sub-folders.
// A plain value: tests make one on a fresh temporary folder each.
class Container {
 public:
  explicit Container(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path libraryDirectory() const;             // <root>/Library
  std::filesystem::path preferencesDirectory() const;         // <root>/Library/Preferences
  std::filesystem::path cachesDirectory() const;              // <root>/Library/Caches
  std::filesystem::path applicationSupportDirectory() const;  // <root>/Library/Application Support
  std::filesystem::path documentsDirectory() const;           // <root>/Documents
  std::filesystem::path temporaryDirectory() const;           // <root>/tmp

  // Creates the root and every standard folder; existing ones are kept.
  Result<void> createStandardDirectories() const;

  // Answers an environment variable, or nullopt when it is not set.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;
  static std::optional<std::string> systemEnvironment(std::string_view name);

  // The container of the program `programName`: `explicitRoot` when given (a
  // command-line flag), else $PELLOR_CONTAINER, else <data home>/<programName>
  // where <data home> is $XDG_DATA_HOME when absolute, else $HOME/.local/share.
  // Relative choices are made absolute against the current folder. Empty
  // variables count as unset. Fails when no home is known.
  static Result<Container> forProgram(std::string_view programName,
                                      const std::optional<std::filesystem::path>& explicitRoot,
                                      const Environment& environment = systemEnvironment);

  // The container that process-wide services (the standard preferences) use.
  // The program sets it at start-up; until then it is forProgram() with the
  // executable's file name and the system environment, or ./<name> as a last
  // resort. Thread-safe.
  static Container processDefault();
  static void setProcessDefault(Container container);

  friend bool operator==(const Container&, const Container&) = default;

 private:
  std::filesystem::path root_;
};

}  // namespace platform
