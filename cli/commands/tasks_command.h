// `varo tasks`: the signed-in account's cloud tasks — list the latest ones,
// cancel one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace platform {
class Clock;
}

namespace varo::cli {

// The label of a cloud task kind ("pdf-ocr" → "AI 识别"; unknown: "其他").
std::string task_kind_label(const std::string& kind);
// Every byte outside ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode_component(const std::string& text);
// Display width: 1 per character up to U+007F, 2 for every other.
size_t display_width(const std::string& text);
// The text when narrower than n columns, else the widest prefix of at most
// n − 1 columns followed by "…".
std::string truncate_display(const std::string& text, size_t n);
// Blanks after the text up to n columns.
std::string pad_display(const std::string& text, size_t n);
// "2025-03-04T10:20:30Z" → "03-04 10:20"; other values unchanged.
std::string task_time_text(const std::optional<std::string>& created_at);
// The `tasks list` output for a service answer (throws when it does not read).
std::string tasks_list_text(const std::string& body, bool ids);

// The `--json` receipt of a cancel answer: one JSON object (keys sorted);
// throws where the answer cannot be classified.
std::string cancel_receipt_json(const std::string& task_id, int status, const std::string& body);

// `tasks resume` without --json: asks for the task, waits while it runs
// (300 ms, then half as long again each time, at most 2 s between asks) and
// writes the result text to `output` or to `out`. Exit 1 after a message on
// `err` for a task that is unknown, failed, cancelled or whose result is gone.
struct ResumeIo {
  std::string base, token;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  platform::Clock* clock = nullptr;
};
int tasks_resume_human(const ResumeIo& io, const std::string& id,
                       const std::optional<std::filesystem::path>& output);

void tasks_install();

}  // namespace varo::cli
