// The producer half of local-engine recognition: one message per selected
// page, in order, through a channel of two slots — the page's own text, an
// earlier result from the segment cache, or a PNG rendering small enough for
// the local engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/pdf/ocr_segment_cache.h"

namespace varo {

struct OcrPageText {
  std::string text;
};
struct OcrPageCached {
  std::string text;
  PageMeta meta;
};
struct OcrPageImage {
  std::string png;
  bool in_run = false;
  uint64_t run_index = 0, run_len = 0;
};

struct OcrPageMessage {
  uint64_t page = 0;   // from 1
  uint64_t total = 0;  // selected pages
  std::variant<OcrPageText, OcrPageCached, OcrPageImage> payload;
  bool downgraded = false;
};

// A bounded channel; the receiver closing it stops the sender.
template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}
  // Blocks while full; false when the receiver has gone.
  bool send(T value) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return receiver_gone_ || queue_.size() < capacity_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }
  // Blocks while empty; none once the sender is done and the queue drained.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return sender_done_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return v;
  }
  void close_sender() {
    std::lock_guard<std::mutex> lk(mu_);
    sender_done_ = true;
    cv_.notify_all();
  }
  void close_receiver() {
    std::lock_guard<std::mutex> lk(mu_);
    receiver_gone_ = true;
    queue_.clear();
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  size_t capacity_;
  bool sender_done_ = false, receiver_gone_ = false;
};

struct OcrRenderInput {
  std::string pdf;                             // the file's bytes
  std::optional<std::string> pages;            // --pages
  std::optional<std::filesystem::path> cache;  // key folder of the segment cache
  float dpi = 200;
  bool mark_runs = false;
};

inline constexpr uint64_t kOcrMaxPages = 100000;
inline constexpr double kOcrRasterBudget = 268435456.0;
inline constexpr size_t kOcrPngLimit = 26214400;

// Resolutions tried in turn: dpi × 1, 0.75, 0.5, 0.35, each at least 72,
// repeated values merged.
std::vector<float> ocr_dpi_ladder(float dpi);
// round(w × dpi / 72) × round(h × dpi / 72) × 4.
double raster_bytes_estimate(float width_pt, float height_pt, float dpi);

// Runs on a blocking worker. Answers the document's page count; throws
// varo::Error with the user's message. The sender end is closed on return.
uint64_t render_pages_for_ocr(const OcrRenderInput& input, BoundedChannel<OcrPageMessage>& sink);

// The page's own text when it is long and clean enough to skip recognition.
std::optional<std::string> page_text_probe_chars(const std::u32string& chars);

// Clean-up of the Markdown the local engine answers with: HTML tables of one
// column that stand alone on their lines become plain lines (any other table
// stays HTML), then consecutive prose lines get hard line breaks so that the
// engine's line structure survives Markdown rendering.
std::string ocr_markdown_clean(std::string_view markdown);
std::string ocr_tables_unwrap(std::string_view markdown);
std::string ocr_hard_breaks(std::string_view markdown);
// A line of running text: not blank, indented code, heading, HTML, quote,
// code, table or math line, list item, rule or heading underline.
bool ocr_prose_line(std::string_view line);

}  // namespace varo
