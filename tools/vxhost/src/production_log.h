// The production log: JSON Lines, one record per adapter, appended as each adapter is done and
// flushed to the disk before the next one starts, so that no programmed adapter goes unlogged.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx::vxhost {

class ProductionLog {
 public:
  // Opens `path` for appending (created when missing); empty with `error` set when it cannot.
  static std::optional<ProductionLog> Open(const std::string& path, std::string& error);

  ProductionLog(ProductionLog&& other) noexcept;
  ProductionLog& operator=(ProductionLog&& other) noexcept;
  ProductionLog(const ProductionLog&) = delete;
  ProductionLog& operator=(const ProductionLog&) = delete;
  ~ProductionLog();

  const std::string& path() const { return path_; }
  // Appends `record` as one line and flushes it; false with `error` set when it cannot.
  bool Append(const nlohmann::json& record, std::string& error);

 private:
  ProductionLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// The wall-clock time in UTC as the log records it: "2026-12-18T06:30:00Z".
std::string UtcTimestamp();

}  // namespace vx::vxhost
