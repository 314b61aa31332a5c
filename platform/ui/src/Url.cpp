/*
 * Splits URL text into scheme, host, port, path, query and fragment, and returns nothing for text
 * it cannot accept. parse eats a copy from both ends: fragment and query come off the back, scheme
 * and authority off the front, and the rest is the path. Scheme and host are lowercased, while
 * percent escapes are checked but left encoded.
 */
#include "platform/ui/Url.h"

#include <cctype>

namespace platform::ui {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool allowed(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || u <= 0x20 || u == 0x7F) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!allowed(text[i]) && text[i] != '#') return std::nullopt;
    // An escape needs two hex digits after the sign, so "a%4" is refused.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
      return std::nullopt;
  }
  Url url;
  url.text_ = text;
  std::string rest = text;

  // The fragment goes before the query, since a '?' after '#' belongs to it: "a#b?c" has no query.
  auto hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment_ = rest.substr(hash + 1);
    if (url.fragment_->find('#') != std::string::npos) return std::nullopt;
    rest.erase(hash);
  }
  auto q = rest.find('?');
  if (q != std::string::npos) {
    url.query_ = rest.substr(q + 1);
    rest.erase(q);
  }
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  auto colon = rest.find(':');
  auto slash = rest.find('/');
  // A colon after a slash is part of the path, as in "a/b:c".
  if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash)) {
    std::string scheme = rest.substr(0, colon);
    bool ok = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme)
      ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    if (ok) {
      for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      url.scheme_ = scheme;
      rest.erase(0, colon + 1);
    }
  }
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    auto end = rest.find('/');
    std::string authority = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end);
    auto at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    auto portColon = authority.rfind(':');
    if (portColon != std::string::npos && authority.find(']') == std::string::npos) {
      std::string port = authority.substr(portColon + 1);
      authority.erase(portColon);
      if (!port.empty()) {
        // Five digits at most keep std::stoi within range; "host:" passes with no port set.
        if (port.size() > 5) return std::nullopt;
        for (char c : port)
          if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        url.port_ = std::stoi(port);
      }
    }
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url.host_ = authority;
  }
  url.path_ = rest;
  return url;
}

}  // namespace platform::ui
