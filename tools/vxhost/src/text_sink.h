// Where vxhost's commands write their text: standard output and error for the tool, strings for
// the tests.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace vx::vxhost {

class TextSink {
 public:
  explicit TextSink(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
  // A sink that writes to a C stream and flushes it after every piece (a terminal's user sees
  // each line as it comes).
  static TextSink Stream(std::FILE* stream);
  // A sink that appends to `text`.
  static TextSink String(std::string& text);

  void Write(const std::string& text) const { write_(text); }
  // printf-style.
  void Print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  std::function<void(const std::string&)> write_;
};

}  // namespace vx::vxhost
