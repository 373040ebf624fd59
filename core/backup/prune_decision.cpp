/*
 * Decides whether an automatic prune may start and whether its gain is worth the work.
 * prune_auto_gate combines a local marker of the last try with the cloud's state, prune_plan_sizes
 * reads the engine's text report into byte counts, and prune_worth weighs such counts. Malformed
 * input mostly becomes an empty result or a not-due outcome.
 */
#include "core/backup/prune_decision.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace varo {

namespace fs = std::filesystem;
using nlohmann::json;

// The byte figures become top-level keys beside the result, and the type is added only to the
// printed form.
std::string prune_outcome_json(const PruneOutcome& o, bool printed) {
  json j = {{"result", o.result}};
  if (o.reason) j["reason"] = *o.reason;
  for (const auto& [k, v] : o.bytes) j[k] = v;
  if (printed) j["type"] = "result";
  return j.dump();
}

PruneOutcome prune_not_due(const std::string& reason) {
  return {"not_due", reason, {}, reason == "offline" ? "连不上云端，这一趟不整理。" : "这一趟不整理。"};
}

// Either about 50 MB or a twentieth of the used space is enough: with 1000 bytes used, 50 will do.
bool prune_worth(uint64_t reclaimable, uint64_t used) {
  return reclaimable > 49'999'999 || (used != 0 && reclaimable >= used / 20);
}

// A result of 0 can also mean that the figure is absent or malformed.
uint64_t used_bytes_of(const json& state) {
  if (state.is_object() && state.contains("used_bytes") && state["used_bytes"].is_number_unsigned())
    return state["used_bytes"].get<uint64_t>();
  return 0;
}

namespace {

// A missing, blank or non-numeric marker counts as no earlier try.
std::optional<int64_t> marker_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  text = text.substr(b, e - b + 1);
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size() || text.size() > 19 || text.find_first_not_of("0123456789", i) != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

// a × 100 ≥ b × pct, without overflow.
bool percent_at_least(uint64_t used, uint64_t quota, unsigned pct) {
  return static_cast<unsigned __int128>(used) * 100 >= static_cast<unsigned __int128>(quota) * pct;
}

}  // namespace

// An empty result means go ahead; an outcome is the reason to skip. The throttle comes before the
// reasons to prune, so even a full storage waits out its interval.
std::optional<PruneOutcome> prune_auto_gate(const fs::path& marker_folder, const json& state,
                                            std::chrono::system_clock::time_point now_tp) {
  using namespace std::chrono;
  const int64_t now = duration_cast<seconds>(now_tp.time_since_epoch()).count();
  const int64_t now_ms = duration_cast<milliseconds>(now_tp.time_since_epoch()).count();
  std::optional<int64_t> tried = marker_read(marker_folder / kPruneTriedName);
  // A marker over an hour ahead of the clock is ignored, or it would hold back pruning until that
  // time had passed.
  if (tried && *tried > now + 3600) tried.reset();
  if (!state.is_object() || !state.contains("prune_enabled") || !state["prune_enabled"].is_boolean())
    return prune_not_due("unsupported");
  if (!state["prune_enabled"].get<bool>()) return prune_not_due("prune_off");
  auto unsigned_member = [&](const char* k) { return state.contains(k) && state[k].is_number_unsigned(); };
  if (!unsigned_member("used_bytes") || !unsigned_member("quota_bytes") ||
      !state.contains("last_pruned_at") ||
      !(state["last_pruned_at"].is_null() || state["last_pruned_at"].is_number_integer()))
    return prune_not_due("unsupported");
  const uint64_t used = state["used_bytes"], quota = state["quota_bytes"];
  if (tried) {
    // The wait drops from a day to two hours at 98% full, such as 980 of 1000. The zero test is
    // needed because any use is at least 98% of nothing.
    const int64_t interval = quota != 0 && percent_at_least(used, quota, 98) ? 7200 : 86400;
    if (now - *tried < interval) return prune_not_due("throttled");
  }
  if (state["last_pruned_at"].is_null()) return std::nullopt;
  const int64_t last = state["last_pruned_at"].get<int64_t>();
  // The cloud's time is in milliseconds, unlike the marker's seconds; the limit is seven days.
  if (now_ms >= last && now_ms - last >= 604'800'000) return std::nullopt;
  if (quota != 0 && percent_at_least(used, quota, 80)) return std::nullopt;
  return prune_not_due("not_due");
}

// Scales and rounds to the nearest byte: 4.769 MiB becomes 5000659. An unlisted unit gives
// nothing.
std::optional<uint64_t> engine_size_bytes(const std::string& text) {
  std::istringstream in(text);
  double value = 0;
  std::string unit;
  if (!(in >> value >> unit) || value < 0) return std::nullopt;
  static const std::pair<const char*, double> units[] = {
      {"B", 1.0}, {"KiB", 1024.0}, {"MiB", 1048576.0}, {"GiB", 1073741824.0}, {"TiB", 1099511627776.0}};
  for (const auto& [name, factor] : units)
    if (unit == name) return uint64_t(value * factor + 0.5);
  return std::nullopt;
}

std::optional<PrunePlan> prune_plan_sizes(const std::string& report) {
  // "to repack:   4 blobs / 4.769 MiB" and "total prune:   4 blobs / 2.862 MiB".
  std::optional<uint64_t> repack, total;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(':');
    auto slash = line.find(" / ");
    // Lines without both separators are skipped, and the label must match from the first column.
    // Both sizes must be found, or there is no plan.
    if (colon == std::string::npos || slash == std::string::npos) continue;
    const std::string label = line.substr(0, colon);
    auto size = engine_size_bytes(line.substr(slash + 3));
    if (!size) continue;
    if (label == "to repack") repack = size;
    if (label == "total prune") total = size;
  }
  if (!total || !repack) return std::nullopt;
  return PrunePlan{*total, *repack};
}

}  // namespace varo
