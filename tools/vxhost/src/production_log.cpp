/*
 * Appends JSON records to a file through a POSIX descriptor that each log object owns until it is
 * moved from or destroyed. Append reports success only once the whole line is written and fsync
 * has succeeded; after a failure part of a line may remain in the file.
 */
#include "production_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace vx::vxhost {

std::optional<ProductionLog> ProductionLog::Open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open the log " + path + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  return ProductionLog(path, fd);
}

// The source is left with -1, so its destructor does not close the descriptor now held here.
ProductionLog::ProductionLog(ProductionLog&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ProductionLog& ProductionLog::operator=(ProductionLog&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProductionLog::~ProductionLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProductionLog::Append(const nlohmann::json& record, std::string& error) {
  // Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string line =
      record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // After a short write the next pass sends only the rest.
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == line.size() && ::fsync(fd_) == 0) return true;
  error = "cannot append to the log " + path_ + " (" + std::strerror(errno) + ")";
  return false;
}

std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace vx::vxhost
