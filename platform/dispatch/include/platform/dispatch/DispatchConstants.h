#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Label of the main thread's queue.
inline constexpr std::string_view kMainQueueLabel = "main";
// Labels of the process-wide global queues.
inline constexpr std::string_view kGlobalDefaultQueueLabel = "global.default";
inline constexpr std::string_view kGlobalBackgroundQueueLabel = "global.background";

// Console subsystem of the queues' own messages.
inline constexpr std::string_view kDispatchLogSubsystem = "platform.dispatch";
// Logged (followed by the exception's text) when a queued block throws.
inline constexpr std::string_view kBlockThrewMessage = "Uncaught exception in queued block: ";

// Longest thread name the kernel keeps, in bytes.
inline constexpr std::size_t kMaxThreadNameLength = 15;

}  // namespace platform
