/*
 * Logs messages meant for the user as console records marked by a subsystem and category pair, and
 * recognises such records again by that pair.
 */
#include "platform/foundation/UserNotice.h"

#include <string>

namespace platform {

namespace {
constexpr std::string_view kUserNoticeCategory = "user";
}  // namespace

void tellUser(std::string_view text, Console& console) {
  // The final true forces the record past the console's level filter.
  console.log(LogRecord{LogLevel::Error, std::string(kUserNoticeSubsystem), std::string(kUserNoticeCategory), {},
                        std::string(text), true});
}

std::string_view userNoticeText(const ConsoleLine& line) {
  if (!line.record || line.record->subsystem != kUserNoticeSubsystem || line.record->category != kUserNoticeCategory) {
    return {};
  }
  return line.record->message;
}

}  // namespace platform
