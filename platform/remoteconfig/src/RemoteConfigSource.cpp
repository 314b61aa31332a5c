/*
 * Turns text from a command-line option or an environment variable into a remote-config source: a
 * local file or an HTTP(S) URL. Parsing sorts the text by its scheme, makes plain paths absolute
 * and normalized, and keeps web URLs as written. Refusals travel back as Error values, which the
 * chooser prefixes with the origin of the text. One mutex-guarded slot holds the choice for the
 * process; the first read fills it from the environment unless a setter has filled it before.
 */
#include "platform/remoteconfig/RemoteConfigSource.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/foundation/Console.h"

namespace platform::remoteconfig {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The scheme of "scheme://...", or nullopt when the text has none (then it
// is a plain path, colons and all).
std::optional<std::string> schemeOf(std::string_view text) {
  std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (char c : text.substr(0, end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  return lower(text.substr(0, end));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percentDecoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 < 2 fails and the escape is
    // refused. For "%20" the digits give 2 * 16 + 0 = 32, a space.
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0)
      return Error{"\"%" + std::string(text.substr(i + 1, 2)) + "\" is not a %XX escape"};
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (result.find('\0') != std::string::npos) return Error{"a file path cannot hold %00"};
  return result;
}

Result<RemoteConfigSource> fileUrl(std::string_view text, std::string_view rest) {
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && lower(host) != "localhost") {
    return Error{"the file URL \"" + std::string(text) + "\" names the host \"" +
                 std::string(host) + "\"; only local files can be read"};
  }
  if (slash == std::string_view::npos)
    return Error{"the file URL \"" + std::string(text) + "\" names no file"};
  Result<std::string> path = percentDecoded(rest.substr(slash));
  if (!path)
    return Error{"the file URL \"" + std::string(text) +
                 "\" is malformed: " + path.error().message};
  // Normalizing after decoding also folds escaped dots: "/srv/%2E%2E/x" becomes "/srv/../x" and
  // then "/x".
  return RemoteConfigSource::file(std::filesystem::path(path.value()).lexically_normal());
}

struct ProcessSlot {
  std::mutex mutex;
  // Tells a choice of no source from no choice yet; both leave source empty.
  bool set = false;
  std::optional<RemoteConfigSource> source;
};

ProcessSlot& processSlot() {
  static ProcessSlot* slot = new ProcessSlot;  // never destroyed: read by services during exit
  return *slot;
}

}  // namespace

Result<RemoteConfigSource> RemoteConfigSource::parse(std::string_view text) {
  if (text.empty()) return Error{"the remote-config source is empty"};
  std::optional<std::string> scheme = schemeOf(text);
  if (!scheme) {
    if (text.find('\0') != std::string_view::npos)
      return Error{"a file path cannot hold a NUL character"};
    std::error_code error;
    // Relative paths are tied to the current directory here, so a later change of directory does
    // not move the source.
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), error);
    if (error)
      return Error{"cannot make \"" + std::string(text) + "\" absolute: " + error.message()};
    return file(absolute.lexically_normal());
  }
  std::string_view rest = text.substr(scheme->size() + 3);
  if (*scheme == "file") return fileUrl(text, rest);
  if (*scheme == "http" || *scheme == "https") {
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) return Error{"the URL \"" + std::string(text) + "\" names no host"};
    return http(std::string(text));
  }
  return Error{"the remote-config source \"" + std::string(text) + "\" has the scheme \"" +
               *scheme + "\"; use a file path, a file:// URL or an http:// or https:// URL"};
}

RemoteConfigSource RemoteConfigSource::file(std::filesystem::path path) {
  return RemoteConfigSource(Kind::File, std::move(path), {});
}

RemoteConfigSource RemoteConfigSource::http(std::string url) {
  return RemoteConfigSource(Kind::Http, {}, std::move(url));
}

std::string RemoteConfigSource::identity() const {
  return kind_ == Kind::File ? "file:" + path_.string() : url_;
}

// An option that is present decides alone: an empty or malformed one is an error, and the
// environment is not asked. An unset or empty variable is a success that holds no source.
Result<std::optional<RemoteConfigSource>> chooseSource(const std::optional<std::string>& option,
                                                       const Container::Environment& environment) {
  const auto parsed = [](std::string_view origin,
                         std::string_view text) -> Result<std::optional<RemoteConfigSource>> {
    Result<RemoteConfigSource> source = RemoteConfigSource::parse(text);
    if (!source) return Error{std::string(origin) + ": " + source.error().message};
    return std::optional<RemoteConfigSource>(std::move(source).value());
  };
  if (option) return parsed("--remote-config", *option);
  const std::optional<std::string> variable = environment(kRemoteConfigEnvironmentVariable);
  if (!variable || variable->empty()) return std::optional<RemoteConfigSource>();
  return parsed(kRemoteConfigEnvironmentVariable, *variable);
}

std::optional<RemoteConfigSource> processSource() {
  {
    std::lock_guard lock(processSlot().mutex);
    if (processSlot().set) return processSlot().source;
  }
  // Choosing and logging run without the lock, so another thread may fill the slot meanwhile; the
  // second check of set keeps that earlier value and drops this one. A failed choice is stored as
  // no source, so later calls return none without parsing or logging again.
  Result<std::optional<RemoteConfigSource>> chosen = chooseSource(std::nullopt);
  std::optional<RemoteConfigSource> source;
  if (chosen) {
    source = chosen.value();
  } else {
    Console::shared().log(LogLevel::Error, "org.pellor.remoteconfig",
                          chosen.error().message + "; remote values will not be fetched.");
  }
  std::lock_guard lock(processSlot().mutex);
  if (!processSlot().set) {
    processSlot().set = true;
    processSlot().source = std::move(source);
  }
  return processSlot().source;
}

// Passing nullopt also marks the slot as set, after which processSource returns no source and
// leaves the environment unread.
void setProcessSource(std::optional<RemoteConfigSource> source) {
  std::lock_guard lock(processSlot().mutex);
  processSlot().set = true;
  processSlot().source = std::move(source);
}

}  // namespace platform::remoteconfig
