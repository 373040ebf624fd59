/*
 * Turns time counts, RFC 3339 texts and the JSON of the status answer into the lines a user reads.
 * status_human_lines checks the two byte counts first, then has this_computer_text choose one
 * sentence for this machine by weighing the local record against the cloud's device record. JSON
 * is read through member, so a missing key and a null look alike and neither throws. Labels go
 * through localtime_r and so follow the time zone of the process.
 */
#include "core/backup/backup_texts.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/export/cli_text.h"

namespace varo {

using nlohmann::json;

namespace {

std::optional<std::tm> local_tm(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  if (local.tm_year + 1900 < -9999 || local.tm_year + 1900 > 9999) return std::nullopt;
  return local;
}

// Rounds down, where plain division rounds toward zero: -1500 ms becomes -2 s, not -1, so a moment
// before 1970 falls into the right second and minute.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digits(const std::string& t, size_t from, size_t n) {
  if (t.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

}  // namespace

std::string time_label(int64_t ms) {
  auto tm = local_tm(floor_div(ms, 1000));
  if (!tm) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d月%d日 %02d:%02d", tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min);
  return buf;
}

std::string date_label(int64_t seconds) {
  auto tm = local_tm(seconds);
  if (!tm) return {};
  return std::to_string(tm->tm_year + 1900) + "年" + std::to_string(tm->tm_mon + 1) + "月" +
         std::to_string(tm->tm_mday) + "日";
}

// The order of the tests keeps the indexing in bounds: each run of digits is checked for length
// before the separator behind it is read, so the index is at most size(), where a const string
// yields a null character.
std::optional<int64_t> rfc3339_ms(const std::string& t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (!digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2) || t[13] != ':' ||
      !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day day{year(std::stoi(t.substr(0, 4))), month(unsigned(std::stoi(t.substr(5, 2)))),
                           std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  const int h = std::stoi(t.substr(11, 2)), m = std::stoi(t.substr(14, 2)), s = std::stoi(t.substr(17, 2));
  // ok() refuses month 13 or 30 February. Second 60 is let through for leap seconds and simply
  // runs on into the next minute.
  if (!day.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  size_t i = 19;
  int64_t frac_ms = 0;
  if (i < t.size() && t[i] == '.') {
    std::string frac;
    for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) frac += t[i];
    if (frac.empty()) return std::nullopt;
    // Padding before the cut makes .5 into 500, and .1239 into 123: digits past the third are
    // dropped, not rounded.
    frac_ms = std::stoll((frac + "000").substr(0, 3));
  }
  int64_t offset = 0;
  // For Z the offset stays 0, and the length test refuses text behind it.
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) {
  } else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(t, i + 1, 2) && t[i + 3] == ':' &&
             digits(t, i + 4, 2)) {
    offset =
        (t[i] == '+' ? 1 : -1) * (std::stoi(t.substr(i + 1, 2)) * 3600 + std::stoi(t.substr(i + 4, 2)) * 60);
  } else {
    return std::nullopt;
  }
  const int64_t secs =
      duration_cast<seconds>(sys_days(day).time_since_epoch()).count() + h * 3600 + m * 60 + s;
  // Local time minus its offset is UTC: 10:00+08:00 gives 02:00Z.
  return (secs - offset) * 1000 + frac_ms;
}

std::string date_label_from_text(const std::string& text) {
  auto ms = rfc3339_ms(text);
  if (!ms) return text;
  return date_label(floor_div(*ms, 1000));
}

// Reaching the quota exactly already counts as full, and so does a quota of 0.
std::string usage_line(uint64_t used, uint64_t quota) {
  std::string line = "已用 " + exporting::byte_size_text(used) + " / 共 " + exporting::byte_size_text(quota);
  if (used >= quota) line += " · 新内容暂停备份";
  return line;
}

namespace {

// Returns a reference into obj, or to a static null when the key is missing or obj is no object.
// The result can therefore be passed to member again without a check, but obj must outlive it.
const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// Unsigned numbers count as integers here too; fractions, texts and null give nothing.
std::optional<int64_t> int_of(const json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> time_of(const json& j) {
  return j.is_string() ? rfc3339_ms(j.get<std::string>()) : std::nullopt;
}

// Only a JSON true counts as stalled, so a running device without that member is shown as still
// backing up.
std::string device_word(const json& d) {
  const json& status = member(d, "status");
  if (status == "running") return member(d, "stalled") == true ? "没有动静了" : "正在备份";
  if (status == "succeeded") return "成功";
  if (status == "failed") return member(d, "error") == "backup.cancelled" ? "已取消" : "没成功";
  return "未知";
}

// What went wrong in the newer record. A run that fell silent has no code, and the time may be
// unknown.
struct Problem {
  std::optional<std::string> code;
  std::optional<int64_t> at;
};

// The order of the checks decides the sentence: local-only first, then a live local run, then a
// problem from whichever record is newer, and last the latest success.
std::string this_computer_text(const json& a, int64_t now_ms) {
  if (member(a, "local_only") == true) return "这间库设为仅本地处理，自动备份不会带上它。";
  const json& L = member(a, "local");
  const json& D = member(a, "this_device");
  auto beat = int_of(member(L, "beat_ms"));
  // The odd limit keeps a beat exactly 60 s old fresh. A record without a beat is not treated as
  // live.
  if (member(L, "state") == "running" && beat && now_ms - *beat < 60'001) {
    const json &done = member(L, "done_bytes"), &total = member(L, "total_bytes");
    if (done.is_number_unsigned() && total.is_number_unsigned() && total.get<uint64_t>() != 0) {
      // The smaller figure is taken so that 300 of 200 bytes shows 100%, not 150%; the test above
      // keeps a zero total out of the division.
      const uint64_t d = done, t = total;
      return "正在备份……" + std::to_string(std::min(d, t) * 100 / t) + "%";
    }
    return "正在备份……";
  }
  // Dates the local record by its finish, else its last beat, else its start, so a run that died
  // is dated by its last sign of life.
  std::optional<int64_t> t_local = int_of(member(L, "finished_ms"));
  if (!t_local) t_local = beat;
  if (!t_local) t_local = int_of(member(L, "started_ms"));
  const std::optional<int64_t> t_cloud = time_of(member(D, "last_started_at"));
  // On equal times the local record wins. With no time on either side the cloud's record is used.
  const bool cloud_view = (t_cloud && (!t_local || *t_cloud > *t_local)) || (!t_cloud && !t_local);
  std::optional<Problem> problem;
  if (cloud_view) {
    const json& status = member(D, "last_status");
    const json& err = member(D, "last_error");
    if (status == "running") {
      if (member(D, "stalled") != true) return "正在备份……";
      problem = Problem{std::nullopt, t_cloud};
    } else if (status == "failed" && err != "backup.cancelled") {
      problem = Problem{err.is_string() ? std::optional<std::string>(err.get<std::string>()) : std::nullopt,
                        t_cloud};
    }
  } else {
    const json& state = member(L, "state");
    const json& code = member(L, "error_code");
    // A local run still marked as running at this point has a stale beat or none, because a fresh
    // one has already returned.
    if (state == "running")
      problem = Problem{std::nullopt, t_local};
    else if (state == "failed")
      problem = Problem{code.is_string() ? std::optional<std::string>(code.get<std::string>()) : std::nullopt,
                        int_of(member(L, "finished_ms"))};
  }
  const std::optional<int64_t> t_ok = time_of(member(D, "last_ok_at"));
  // A success at or after the problem settles it: a failure at 06:00 is forgotten after a success
  // at 07:00. A problem without a time yields to any success.
  if (problem && t_ok && (!problem->at || *problem->at <= *t_ok)) problem.reset();
  if (problem) {
    // An absent code equals none of these texts, so a silent run falls through to the general
    // sentence.
    if (problem->code == "backup.quota_full") return "云备份空间满了，新的改动传不上去，已有的备份还在。";
    if (problem->code == "backup.no_login") return "登录已过期，重新登录后会继续备份。";
    if (problem->code == "backup.local_only") return "这间库设为仅本地处理，自动备份不会带上它。";
    if (problem->at) return "上次备份没完成（" + time_label(*problem->at) + "），下一次会照常备份。";
    return "上次备份没完成，下一次会照常备份。";
  }
  std::optional<int64_t> t_fin;
  if (member(L, "state") == "succeeded") t_fin = int_of(member(L, "finished_ms"));
  // Takes the later of the cloud's last success and a successful local finish, since either record
  // may lag behind the other.
  std::optional<int64_t> shown =
      t_ok ? std::optional<int64_t>(std::max(*t_ok, t_fin.value_or(*t_ok))) : t_fin;
  if (shown) return "上次备份：" + time_label(*shown);
  return "还没有备份过";
}

}  // namespace

std::vector<std::string> status_human_lines(const json& a, int64_t now_ms) {
  const json &used = member(a, "used_bytes"), &quota = member(a, "quota_bytes");
  // A negative or fractional count is refused just like a missing one.
  if (!used.is_number_unsigned()) throw Error("云端没回 used_bytes");
  if (!quota.is_number_unsigned()) throw Error("云端没回 quota_bytes");
  std::vector<std::string> lines;
  lines.push_back("云备份：" + usage_line(used.get<uint64_t>(), quota.get<uint64_t>()));
  lines.push_back(std::string("自动备份：") + (member(a, "auto_backup") == true ? "开" : "关") +
                  (member(a, "auto_backup_source") == "cache" ? "（这台电脑上次记下的）" : ""));
  lines.push_back("这台电脑：" + this_computer_text(a, now_ms));
  if (member(a, "has_repo") != true) lines.push_back("云端还没有备份：`varo backup run` 现在备份一次");
  const json& devices = member(a, "devices");
  if (devices.is_array())
    for (const auto& d : devices) {
      const json& label = member(d, "host_label");
      const json& started = member(d, "started_at");
      // The string test matters: two missing ids are both null and compare equal, which would mark
      // an unnamed device as this computer.
      lines.push_back(
          "  " + (label.is_string() ? label.get<std::string>() : std::string("?")) +
          (member(d, "host_id") == member(a, "this_device_id") && member(d, "host_id").is_string()
               ? "（这台电脑）"
               : "") +
          "：" + device_word(d) + "（" +
          (started.is_string() ? date_label_from_text(started.get<std::string>()) : std::string()) + "）");
    }
  return lines;
}

}  // namespace varo
