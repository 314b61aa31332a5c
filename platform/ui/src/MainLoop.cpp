// TEMPORARY until the main queue lands: do not commit.
#include "MainLoop.h"
#include <map>
namespace platform::ui::detail {
namespace { double now = 0; std::multimap<double, std::function<void()>> q; }
double mainNow() { return now; }
void mainAfter(double s, std::function<void()> w) { q.emplace(now + s, std::move(w)); }
void mainAsync(std::function<void()> w) { q.emplace(now, std::move(w)); }
}
#include <iostream>
namespace platform::ui::detail { void log(const std::string& l) { std::cerr << l << "\n"; } }
