// The one-line summary of the cloud usage an estimate lists ("6 页识别、
// 11 分钟转录"), and the estimate row shown when no quote could be had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::records {

struct UsageEntry {
  bool included = false;
  double amount = 0;
  std::string unit;                 // a page or minute word
  std::optional<std::string> kind;  // "audio_minutes" for transcription
};
struct MergedUsage {
  std::string kind;  // empty when the entries had none
  std::string unit;  // that of the kind's first entry
  uint64_t amount = 0;
  bool operator==(const MergedUsage&) const = default;
};

// The included entries summed by kind, each amount taken up to a whole
// number first (negative and not-a-number as 0); transcription comes last.
std::vector<MergedUsage> usage_merge(const std::vector<UsageEntry>& entries);
// "{amount} {unit}识别" or "…转录", joined with "、".
std::string usage_summary_text(const std::vector<MergedUsage>& merged);

struct EstimateRow {
  std::string title;
  std::vector<std::string> details;
  std::optional<std::string> note, extra;
  bool flag_a = false, flag_b = false;
  uint8_t kind = 0;
};
// The row of a file whose price could not be asked: one detail line that
// offers to estimate again.
EstimateRow quote_unavailable_row(std::string title, uint8_t kind);

}  // namespace varo_desktop::records
