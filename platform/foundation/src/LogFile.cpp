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
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  fd_ = files::FileDescriptor(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_.valid()) return false;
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
  const std::string head = timestamp() + " [" + std::to_string(::getpid()) + "] ";
  std::string line = head;
  line += text;
  line += '\n';
  std::lock_guard lock(mutex_);
  if (!open()) {
    ++skipped_;
    return;
  }
  if (size_ > 0 && size_ + line.size() > maximumBytes_) {
    rotate();
    if (!open()) {
      ++skipped_;
      return;
    }
  }
  // After lines that could not be written (a full disk, since freed) the
  // log says how many, ending first a line the failure cut short; one write
  // with the line itself.
  if (skipped_ > 0) {
    line = (cutShort_ ? "\n" : "") + head + "WARNING log: " + std::to_string(skipped_) +
           (skipped_ == 1 ? " line" : " lines") + " could not be written before this one\n" + line;
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Tried again at the next line, on a file opened afresh.
      fd_.close();
      ++skipped_;
      cutShort_ = cutShort_ || left < line.size();
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  size_ += line.size();
  skipped_ = 0;
  cutShort_ = false;
}

}  // namespace platform
