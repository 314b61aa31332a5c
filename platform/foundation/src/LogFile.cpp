#include "platform/foundation/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <system_error>

namespace platform {

namespace {

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return std::string(text, length) + "." + std::to_string(1000 + millis).substr(1) + "Z";
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t maximumBytes)
    : path_(std::move(path)), maximumBytes_(maximumBytes) {}

bool LogFile::open() {
  if (fd_.valid()) return true;
  if (failed_) return false;
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  fd_ = files::FileDescriptor(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_.valid()) {
    failed_ = true;
    return false;
  }
  struct stat status {};
  size_ = ::fstat(fd_.get(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
  return true;
}

void LogFile::rotate() {
  fd_.close();
  std::filesystem::path older = path_;
  older += ".1";
  std::error_code error;
  std::filesystem::rename(path_, older, error);
  // Another process may have rotated it first: then the file is new anyway.
}

void LogFile::append(std::string_view text) {
  std::string line = timestamp() + " [" + std::to_string(::getpid()) + "] ";
  line += text;
  line += '\n';
  std::lock_guard lock(mutex_);
  if (!open()) return;
  if (size_ > 0 && size_ + line.size() > maximumBytes_) {
    rotate();
    if (!open()) return;
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fd_.close();
      failed_ = true;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  size_ += line.size();
}

}  // namespace platform
