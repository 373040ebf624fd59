// The terminal spinner of a single running input: "   {frame} {text}" on
// standard error, redrawn in place until it is dropped, which clears its
// line. Off a terminal it draws nothing, so logs never collect its frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace varo::cli {
class RunEvents;
}

namespace varo::cli::convert {

// "{text}（{size}）...": the size in B below 1 KiB, in KB with one decimal
// below 1 MiB, in MB from there on.
std::string spinner_text_sized(const std::string& text, uint64_t bytes);

class Spinner {
 public:
  Spinner(RunEvents& ev, std::string text, bool terminal, bool colors);
  ~Spinner();
  // Changes the text from the next frame on (progress of a long input).
  void set_text(std::string text);
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  void draw(size_t frame);

  RunEvents& ev_;
  std::string text_;
  bool colors_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace varo::cli::convert
