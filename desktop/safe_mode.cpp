/*
 * Counts program starts in a small JSON file and decides from the count whether this start runs
 * with parts switched off. safe_mode_decide judges the earlier starts and writes the raised count
 * back; a later clean mark sets it to 0. The SafeMode object ties that mark to the newest shell
 * build.
 */
#include "desktop/safe_mode.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "desktop/support.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::safe_mode {
namespace {

uint32_t as_u32(const json& j) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
    throw std::runtime_error("not u32");
  auto v = j.get<uint64_t>();
  // Checked before the cast, as 4294967296 would otherwise become 0.
  if (v > UINT32_MAX) throw std::runtime_error("not u32");
  return static_cast<uint32_t>(v);
}

std::optional<std::string> as_opt_text(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_string()) throw std::runtime_error("not text");
  return j.get<std::string>();
}

// The parsed object holds one entry per key, so repeats must be caught while parsing. Depth 1
// means the keys of the outermost object. Broken text does not throw here; the parse that follows
// in the caller does.
bool duplicate_keys(const std::string& text) {
  bool dup = false;
  std::vector<std::string> seen;
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::key && depth == 1) {
      auto k = parsed.get<std::string>();
      if (std::find(seen.begin(), seen.end(), k) != seen.end()) dup = true;
      seen.push_back(k);
    }
    return true;
  };
  auto all = json::parse(text, cb, false);
  (void)all;
  return dup;
}

}  // namespace

StartupRecord startup_record_read(const fs::path& path) {
  auto text = read_small_file(path, 4096);
  if (!text) return {};
  try {
    if (duplicate_keys(*text)) return {};
    json j = json::parse(*text);
    StartupRecord r;
    if (j.is_object()) {
      if (j.contains("v")) r.v = as_u32(j["v"]);
      if (j.contains("starts")) r.starts = as_u32(j["starts"]);
      if (j.contains("safe_since")) r.safe_since = as_opt_text(j["safe_since"]);
      if (j.contains("version")) r.version = as_opt_text(j["version"]);
      return r;
    }
    // The positional form: [1,2,null,"1.2.6"] gives v 1, starts 2, no safe_since and version
    // 1.2.6.
    if (j.is_array() && j.size() == 4) {
      r.v = as_u32(j[0]);
      r.starts = as_u32(j[1]);
      r.safe_since = as_opt_text(j[2]);
      r.version = as_opt_text(j[3]);
      return r;
    }
  } catch (const std::exception&) {
  }
  return {};
}

std::string startup_record_json(const StartupRecord& r) {
  auto text = [](const std::optional<std::string>& s) { return s ? json(*s).dump() : std::string("null"); };
  return "{\"v\":1,\"starts\":" + std::to_string(r.starts) + ",\"safe_since\":" + text(r.safe_since) +
         ",\"version\":" + text(r.version) + "}";
}

void startup_record_write(const fs::path& path, const StartupRecord& r) {
  fs::path temp = path;
  temp += "." + std::to_string(platform::current_pid()) + ".tmp";
  std::error_code ec;
  fs::remove(temp, ec);
  if (auto err = replace_whole(path, temp, startup_record_json(r)))
    std::fprintf(stderr, "启动记录写不进 %s：%s（照常启动）\n", path.string().c_str(), err->c_str());
}

bool safe_mode_decide(const fs::path& path, const char* version) {
  StartupRecord r = startup_record_read(path);
  // Counts from another version are dropped whole: 7 starts under 1.2.5 become 1 start under
  // 1.2.6, out of safe mode.
  if ((r.safe_since && *r.safe_since != version) || (r.version && *r.version != version)) r = StartupRecord{};
  r.version = version;
  // The count does not yet include this start, so a stored 2 makes the third start the safe one.
  bool on = r.starts >= 2 || r.safe_since.has_value();
  if (on) r.safe_since = version;
  // Stops at the top of the range, since wrapping to 0 would look like a clean start.
  if (r.starts < UINT32_MAX) ++r.starts;
  startup_record_write(path, r);
  if (on) std::fprintf(stderr, "上次没能正常打开，这次进安全模式，这几样不起：%s\n", kParts);
  return on;
}

void startup_record_mark_clean(const fs::path& path) {
  StartupRecord r = startup_record_read(path);
  // Saves a needless write; a missing file also reads as 0 and so is not created here.
  if (r.starts == 0) return;
  r.starts = 0;
  startup_record_write(path, r);
}

void startup_record_reset(const fs::path& path) { startup_record_write(path, StartupRecord{}); }

uint64_t shell_built(SafeMode& sm) { return ++sm.shell_counter; }

bool shell_health_check(const SafeMode& sm, uint64_t held) {
  if (!sm.path || sm.shell_counter != held) return false;
  startup_record_mark_clean(*sm.path);
  return true;
}

}  // namespace varo_desktop::safe_mode
