#pragma once

#include <optional>
#include <string>

namespace platform::ui {

// A parsed web address (RFC 3986). Like the platform's URL type, parsing
// refuses empty text, characters outside the URL alphabet (blanks, quotes,
// non-ASCII) and broken percent escapes; relative references parse.
class Url {
 public:
  static std::optional<Url> parse(const std::string& text);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }  // lower-cased, may be empty
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool operator==(const Url& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform::ui
