#include <gtest/gtest.h>

#include <filesystem>

#include "platform/textstack/TextLibraries.h"

namespace platform::textstack {
namespace {

// The names and folders the build recorded are where the libraries are, and
// every function the program calls is found in them.
TEST(TextLibraries, AllOpenWithEveryFunctionTheProgramCalls) {
  EXPECT_EQ(unavailable(kDrawing), std::nullopt);
  EXPECT_EQ(unavailable(kFonts), std::nullopt);
  for (const std::filesystem::path& file : libraryFiles())
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// This program links cairo itself, as the window does through GTK: the table
// reaches the very library already loaded, so objects pass between the two.
TEST(TextLibraries, TheTablesReachTheLibrariesAlreadyLoaded) {
  cairo_surface_t* surface = Cairo::shared().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 7, 3);
  EXPECT_EQ(::cairo_image_surface_get_width(surface), 7);
  EXPECT_EQ(Cairo::shared().cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  ::cairo_surface_destroy(surface);
  EXPECT_EQ(Cairo::shared().cairo_create, &::cairo_create);
}

}  // namespace
}  // namespace platform::textstack
