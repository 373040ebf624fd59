// For tests: collects what the engine tells the console while it lives, in
// place of the program's sink.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "core/work/console.h"

namespace varo {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    console_sink_set([this](std::string_view text) {
      std::lock_guard lock(mu_);
      text_ += text;
    });
  }
  ~ConsoleCapture() { console_sink_set({}); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // What came since the last take.
  std::string take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace varo
