#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Container.h"
#include "platform/foundation/Result.h"

namespace platform::remoteconfig {

// Where the remote values come from: a local file or a URL answering GET.
// The user names it on the command line or in the environment variable below.
class RemoteConfigSource {
 public:
  enum class Kind { File, Http };

  // Reads a source as a user writes it: a file path (a relative one is made
  // absolute against the current folder now, so a later change of folder
  // does not move it), a file:// URL (no host, or "localhost"; %XX escapes
  // decoded) or an http:// or https:// URL. Any other scheme, an empty text
  // or a URL without a host fails with a one-line message.
  static Result<RemoteConfigSource> parse(std::string_view text);

  // A file source; `path` should be absolute.
  static RemoteConfigSource file(std::filesystem::path path);
  // An http:// or https:// URL, taken as it stands.
  static RemoteConfigSource http(std::string url);

  Kind kind() const { return kind_; }
  // The file to read (Kind::File).
  const std::filesystem::path& path() const { return path_; }
  // The URL to request (Kind::Http).
  const std::string& url() const { return url_; }

  // The source as messages name it: the file's path, or the URL.
  std::string name() const { return kind_ == Kind::File ? path_.string() : url_; }

  // One text per source ("file:" and the path, or the URL): what the service
  // keeps with a fetch to tell later whether it is asked for the same source.
  std::string identity() const;

  friend bool operator==(const RemoteConfigSource&, const RemoteConfigSource&) = default;

 private:
  RemoteConfigSource(Kind kind, std::filesystem::path path, std::string url)
      : kind_(kind), path_(std::move(path)), url_(std::move(url)) {}

  Kind kind_;
  std::filesystem::path path_;
  std::string url_;
};

inline constexpr const char* kRemoteConfigEnvironmentVariable = "PELLOR_REMOTE_CONFIG";

// The source a program was given: `option` (the command-line value) when
// present, else the environment variable (an empty one counts as unset).
// Nullopt inside a success means no source at all. A failure's message names
// where the bad text came from.
Result<std::optional<RemoteConfigSource>> chooseSource(
    const std::optional<std::string>& option,
    const Container::Environment& environment = Container::systemEnvironment);

// The source the process's own service reads. The program sets it at
// start-up from its command line; until then it is chooseSource() over the
// environment alone, a bad variable reported on the console and taken as no
// source. Thread-safe.
std::optional<RemoteConfigSource> processSource();
void setProcessSource(std::optional<RemoteConfigSource> source);

}  // namespace platform::remoteconfig
