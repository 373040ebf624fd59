// The program's log: events filtered by SPDLOG_LEVEL (default warning),
// written to standard error one masked line at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varo::cli {

// Cuts overlong lines and masks secrets in every complete line before it
// reaches the sink.
class LogLineWriter {
 public:
  explicit LogLineWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
  void write(std::string_view bytes);

  static constexpr size_t kMaxLine = 65536;

 private:
  std::function<void(std::string_view)> sink_;
  std::string pending_;
  bool skipping_ = false;
};

// Installs the process-wide logger. Colours unless NO_COLOR is non-empty.
void logging_setup();

}  // namespace varo::cli
