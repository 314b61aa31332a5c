#pragma once

#include <functional>

// The toolkit's link to the main queue: its clock and its deferred work.
// Main thread only.
namespace platform::ui::detail {

double mainNow();
void mainAfter(double seconds, std::function<void()> work);
void mainAsync(std::function<void()> work);

}  // namespace platform::ui::detail
