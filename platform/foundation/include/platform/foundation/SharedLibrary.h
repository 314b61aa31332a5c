#pragma once

// A library the program opens by name the first time it needs it, rather
// than links: a run that needs none of its functions never loads it, nor
// the libraries it pulls in. The functions the program calls are looked up
// into a table of the caller's: every one of them, or the library counts as
// unusable. A library that cannot be used is named once on standard error
// ("pellor: cannot open libcurl.so.4: ..."), is not tried again, and what
// needs it fails with that cause.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// Looks up the functions of one library, for a table's fill function.
class LibrarySymbols {
 public:
  // Sets `function` to the library's `symbol`, or to null when it has none
  // (the library then counts as unusable).
  template <typename Function>
  void operator()(Function& function, const char* symbol) const {
    function = reinterpret_cast<Function>(address(symbol));
  }

 private:
  friend class SharedLibraryLoader;
  LibrarySymbols(void* handle, std::string& missing) : handle_(handle), missing_(missing) {}
  void* address(const char* symbol) const;

  void* handle_;
  std::string& missing_;  // the first symbol not found
};

// Opens libraries for SharedLibrary; not for other callers.
class SharedLibraryLoader {
 public:
  // Opens `name` and lets `fill` look its functions up; why it cannot be
  // used (told to the user), or nothing.
  static std::optional<std::string> open(const char* name, const std::function<void(const LibrarySymbols&)>& fill);
};

// One library's table of functions, filled when constructed: keep it in a
// function-local static, so it is opened by the first caller (from any
// thread) and once per run, in a NoDestructor where statics may still call
// through it while the process exits. The library is never closed.
template <typename Table>
class SharedLibrary {
 public:
  // Opens `name` (a SONAME, as linking would record it, or a path) and has
  // `fill(find, table)` call `find(table.member, "symbol")` for each of the
  // table's functions.
  template <typename Fill>
  SharedLibrary(const char* name, Fill fill)
      : failure_(SharedLibraryLoader::open(name, [&](const LibrarySymbols& find) { fill(find, table_); })) {
    if (failure_) table_ = Table{};
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The whole table, or null when the library cannot be used.
  const Table* table() const { return failure_ ? nullptr : &table_; }

  // The whole table; throws std::runtime_error with the cause when the
  // library cannot be used.
  const Table& functions() const {
    if (failure_) throw std::runtime_error(*failure_);
    return table_;
  }

  // Why the library cannot be used ("cannot open libcurl.so.4: ...",
  // "cannot use libcurl.so.4: it has no curl_url"), or nothing.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  Table table_{};  // before failure_, whose making fills it
  std::optional<std::string> failure_;
};

}  // namespace platform

// For tables declared from a list of function names, X(name): a member of
// the function's type and name, and its look-up by the name as the
// library's headers spell it (some rename functions by macro, ICU's to
// versioned names).
#define PELLOR_LIBRARY_FUNCTION(function) decltype(&::function) function = nullptr;
#define PELLOR_LIBRARY_FIND(function) find(table.function, PELLOR_LIBRARY_SPELLING(function));
#define PELLOR_LIBRARY_SPELLING(function) PELLOR_LIBRARY_STRING(function)
#define PELLOR_LIBRARY_STRING(function) #function
