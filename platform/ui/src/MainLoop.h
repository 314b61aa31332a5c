#pragma once

#include <functional>
#include <string>

// The toolkit's link to the main queue: its clock and its deferred work.
// Main thread only.
namespace platform::ui::detail {

double mainNow();
void mainAfter(double seconds, std::function<void()> work);
void mainAsync(std::function<void()> work);

}  // namespace platform::ui::detail

namespace platform::ui::detail {
// A console line from the toolkit (the platform's own warnings).
void log(const std::string& line);
}  // namespace platform::ui::detail
