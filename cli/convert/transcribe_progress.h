// What a local transcription shows while it runs: the progress bar's text,
// a plain "[转录]" line at most every 30 seconds when standard error is a
// log, "waiting" event lines while the engine is busy or silent, the resume
// and warning lines, and the warning records the input's result carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/local_asr.h"
#include "core/pdf/local.h"

namespace platform {
class Clock;
}

namespace varo::cli::convert {

// "1 分钟内", "{} 分钟" or "{} 小时 {} 分".
std::string duration_words(uint64_t seconds);
// "{h}:{mm}:{ss}".
std::string clock_text(uint64_t seconds);
// "本地转录 {done}/{total} 段 · 已用 {…}", with " · 约还需 {…}" part way.
std::string progress_line_text(uint64_t done, uint64_t total, uint64_t elapsed_s);
// "说话人分离 · 已完成 … · 音频约 … · 已用 … · 约还需 …", the parts the
// engine's snapshot allows.
std::string separation_progress_text(const std::optional<SeparationSnapshot>& snapshot, uint64_t elapsed_s);
// What a separation left without speakers: the time ranges and the count of
// stretches the engine gave no valid time for.
std::string separation_partial_text(const std::vector<std::pair<double, double>>& ranges, uint64_t untimed);

// Where the texts go; every member may be empty.
struct ProgressSurface {
  // The bar's text; `create` makes a bar when none is shown, else only a
  // shown bar changes.
  std::function<void(const std::string& text, bool create)> bar;
  std::function<void()> bar_remove;
  // A line on standard error printed without tearing the bar.
  std::function<void(const std::string& line)> line;
  // One event line for the desktop (already JSON).
  std::function<void(const std::string& json)> event_line;
  // A chunk started, done or failed, as an event line of the run.
  std::function<void(const StageEvent& chunk)> chunk;
};

// The chunk event line of a started, done or failed stretch (unit
// "segment"); none for other events.
std::optional<StageEvent> chunk_stage_event(const AsrRunEvent& e);

// The bar drawn in place on standard error (nothing off a terminal), lines
// printed around it, and the event lines of the run's event stream.
ProgressSurface stderr_progress_surface(bool terminal);

struct WarningRecord {
  std::string code, message;
  bool operator==(const WarningRecord&) const = default;
};

class TranscribeProgress {
 public:
  // `plain_lines`: standard error is not a terminal.
  TranscribeProgress(std::string input, ProgressSurface surface, platform::Clock& clock, bool plain_lines);
  // Called from the run's threads, one event at a time.
  void operator()(const AsrRunEvent& e);
  std::vector<WarningRecord> warnings() const;
  // The model the run named with --asr-model; a failed separation then says
  // that it used it too.
  void set_asr_model(std::optional<std::string> model);

 private:
  void restart();
  uint64_t elapsed_s() const;
  void plain_line(const std::string& text);
  void warn(const char* code, std::string message);
  void bar(const std::string& text, bool create = false);
  void bar_remove();
  void line(const std::string& text);

  std::string input_;
  ProgressSurface out_;
  platform::Clock& clock_;
  bool plain_lines_;
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> last_plain_;
  uint64_t done_ = 0, total_ = 0;
  std::vector<WarningRecord> warnings_;
  std::optional<std::string> asr_model_;
};

}  // namespace varo::cli::convert
