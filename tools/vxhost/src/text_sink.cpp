/*
 * Makes sinks from a C stream or a string, and formats printf-style text so that it reaches a sink
 * as one piece.
 */
#include "text_sink.h"

#include <cstdio>
#include <vector>

namespace vx::vxhost {

TextSink TextSink::Stream(std::FILE* stream) {
  return TextSink([stream](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  });
}

// The sink refers to `text`, which must outlive it and its copies.
TextSink TextSink::String(std::string& text) {
  return TextSink([&text](const std::string& piece) { text += piece; });
}

void TextSink::Print(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // Empty text and a formatting error (a negative length) write nothing.
  if (length > 0) {
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    write_(std::string(text.data(), static_cast<size_t>(length)));
  }
  va_end(again);
}

}  // namespace vx::vxhost
