/*
 * Sums usage entries per kind in whole units and renders the sums as one line; it also builds the
 * row for a missing quote. usage_merge fixes the order and the units, and usage_summary_text
 * prints its result as it stands.
 */
#include "desktop/records/usage_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varo_desktop::records {
namespace {

constexpr const char* kAudio = "audio_minutes";

uint64_t whole_up(double v) {
  // Not-a-number needs its own test: it is not <= 0, and converting it to an integer below would
  // be undefined.
  if (std::isnan(v) || v <= 0) return 0;
  double up = std::ceil(v);
  // 2^64 and beyond do not fit.
  if (up >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(up);
}

uint64_t add_capped(uint64_t a, uint64_t b) {
  // Compares b with the room left above a, because a + b itself would wrap around.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

std::vector<MergedUsage> usage_merge(const std::vector<UsageEntry>& entries) {
  std::vector<MergedUsage> out;
  for (const auto& e : entries) {
    if (!e.included) continue;
    uint64_t amount = whole_up(e.amount);
    std::string kind = e.kind.value_or("");
    // An entry without a kind and one with an empty kind share the key "" and are summed together.
    auto same = std::find_if(out.begin(), out.end(), [&](const MergedUsage& m) { return m.kind == kind; });
    if (same != out.end())
      same->amount = add_capped(same->amount, amount);
    else
      out.push_back({kind, e.unit, amount});
  }
  // Stable, so the other kinds keep the order of their first entries.
  std::stable_partition(out.begin(), out.end(), [](const MergedUsage& m) { return m.kind != kAudio; });
  return out;
}

std::string usage_summary_text(const std::vector<MergedUsage>& merged) {
  std::string out;
  for (const auto& m : merged) {
    if (!out.empty()) out += "、";
    out += std::to_string(m.amount) + " " + m.unit + (m.kind == kAudio ? "转录" : "识别");
  }
  return out;
}

EstimateRow quote_unavailable_row(std::string title, uint8_t kind) {
  EstimateRow r;
  r.title = std::move(title);
  r.details = {"暂时无法确认所需点数，可以重新估算"};
  r.flag_a = true;
  r.kind = kind;
  return r;
}

}  // namespace varo_desktop::records
