/*
 * Loads libraries by name into tables of function pointers and checks both outcomes: a full table
 * with no message, or no table, a stated cause and one console notice. Each function list is a
 * macro expanded twice, once into the table's fields and once into the lookups that fill them. The
 * console capture is made before the library in each test, because loading happens in the
 * constructor and its notice would otherwise be missed.
 */
#include "platform/foundation/SharedLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/foundation/UserNotice.h"

extern "C" int pellor_absent_function();  // declared for its type only

namespace platform {
namespace {

// Adding a name here adds both its field and its lookup, so the two cannot drift apart.
#define LIBC_FUNCTIONS(X) \
  X(strlen)               \
  X(atoi)
struct Libc {
  LIBC_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};
// The list passes only function names to the macro, which reaches `find` and `table` by these
// parameter names; keep them as they are.
void fillLibc(const LibrarySymbols& find, Libc& table) { LIBC_FUNCTIONS(PELLOR_LIBRARY_FIND) }

// One function more than the library has: the table is whole or empty.
#define LIBC_AND_ABSENT_FUNCTIONS(X) \
  X(strlen)                          \
  X(pellor_absent_function)          \
  X(atoi)
struct LibcAndAbsent {
  LIBC_AND_ABSENT_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};
// The absent name stands between two that exist, so one lookup has already succeeded when the
// failure comes, and a later success must not hide it.
void fillLibcAndAbsent(const LibrarySymbols& find, LibcAndAbsent& table) {
  LIBC_AND_ABSENT_FUNCTIONS(PELLOR_LIBRARY_FIND)
}

TEST(SharedLibrary, FillsTheTableFromTheLibraryAndSaysNothing) {
  ConsoleCapture capture;
  const SharedLibrary<Libc> libc("libc.so.6", fillLibc);
  ASSERT_NE(libc.table(), nullptr);
  EXPECT_EQ(libc.failure(), std::nullopt);
  EXPECT_EQ(libc.table()->strlen("four"), 4u);
  EXPECT_EQ(libc.table()->atoi("124"), 124);
  EXPECT_EQ(capture.text(), "");
}

// Whatever stops a library being used, the table stays empty, the cause is
// the first the system gave, and it is told once, naming the library.
TEST(SharedLibrary, ALibraryThatCannotBeUsedIsNamedOnceWithItsCause) {
  TemporaryDirectory folder("shared-library");
  const std::string empty = (folder.path() / "libempty.so.1").string();
  // Creates a file of zero bytes, which exists but is too short to be a library.
  std::ofstream(empty).flush();
  struct Case {
    std::string name;
    bool withAbsentFunction;
    std::string failure;
  };
  // The first two causes end in the dynamic loader's own wording, so they depend on the C library;
  // the third library opens but lacks a function.
  const Case kCases[] = {
      {"libpellor-absent.so.1", false,
       "cannot open libpellor-absent.so.1: libpellor-absent.so.1: cannot open shared object file: No such file or "
       "directory"},
      {empty, false, "cannot open " + empty + ": " + empty + ": file too short"},
      {"libc.so.6", true, "cannot use libc.so.6: it has no pellor_absent_function"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture capture;
    // Kept outside the branches because the two table types make different library types, each
    // destroyed at the end of its branch.
    std::optional<std::string> failure;
    if (c.withAbsentFunction) {
      const SharedLibrary<LibcAndAbsent> library(c.name.c_str(), fillLibcAndAbsent);
      EXPECT_EQ(library.table(), nullptr);
      failure = library.failure();
    } else {
      const SharedLibrary<Libc> library(c.name.c_str(), fillLibc);
      EXPECT_EQ(library.table(), nullptr);
      failure = library.failure();
    }
    EXPECT_EQ(failure, c.failure);
    const std::vector<ConsoleLine> told = capture.lines();
    // Stops the test here on any other count, since the next line reads the first entry.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(userNoticeText(told[0]), "pellor: " + c.failure);
  }
}

}  // namespace
}  // namespace platform
