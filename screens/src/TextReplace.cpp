/*
 * Copies the text piece by piece into a new string, with each match swapped for its replacement;
 * an empty pattern or one that is not found leaves the text untouched.
 */
#include "TextReplace.h"

namespace screens::detail {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t found = from.empty() ? std::string::npos : text.find(from);
  if (found == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (found != std::string::npos) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
    found = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace screens::detail
