/*
 * Animates a status line from a background thread that redraws it about every 100 ms. One mutex
 * guards the text, the stop flag and the thread's drawing. Destruction sets the flag, wakes and
 * joins the thread, and only then erases the line, so no late frame can reappear.
 */
#include "cli/convert/spinner.h"

#include <chrono>
#include <cstdio>

#include "cli/convert/interrupt.h"
#include "cli/convert/paint.h"
#include "cli/records/run_events.h"

namespace varo::cli::convert {

namespace {
constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr size_t kFrameCount = sizeof kFrames / sizeof *kFrames;
}  // namespace

std::string spinner_text_sized(const std::string& text, uint64_t bytes) {
  char size[64];
  if (bytes < 1024)
    std::snprintf(size, sizeof size, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1048576)
    std::snprintf(size, sizeof size, "%.1f KB", static_cast<double>(bytes) / 1024);
  else
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1048576);
  return text + "（" + size + "）...";
}

Spinner::Spinner(RunEvents& ev, std::string text, bool terminal, bool colors)
    : ev_(ev), text_(std::move(text)), colors_(colors) {
  // Off a terminal no thread starts, and the destructor returns at its joinable check.
  if (!terminal) return;
  draw(0);
  thread_ = std::thread([this] {
    std::unique_lock lk(mu_);
    // The wait releases mu_ while it sleeps, which lets set_text in; it yields true only once
    // done_ is set, ending the loop.
    for (size_t frame = 1; !cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return done_; });
         ++frame)
      draw(frame % kFrameCount);
  });
}

Spinner::~Spinner() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
  ev_.err_draw("\r\x1b[2K");
}

void Spinner::set_text(std::string text) {
  std::lock_guard lk(mu_);
  text_ = std::move(text);
}

void Spinner::draw(size_t frame) {
  // An interrupt is being reported on this line.
  if (interrupt_reporting()) return;
  ev_.err_draw("\r   " + paint("36", kFrames[frame], colors_) + " " + text_);
}

}  // namespace varo::cli::convert
