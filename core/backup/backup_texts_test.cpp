// The status page's short texts and the line that tells how this computer's
// backups went, in a zone eight hours east of UTC.
#include "core/backup/backup_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace varo {
namespace {

using nlohmann::json;

// Sets the zone for the whole process and puts the old value back, or removes the variable if
// there was none. The POSIX sign is reversed, so CST-8 lies east of UTC. tzset must follow each
// change, because localtime_r need not reread the variable itself.
struct ZoneEast8 {
  std::string old;
  bool had = false;
  ZoneEast8() {
    if (const char* z = std::getenv("TZ")) old = z, had = true;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  ~ZoneEast8() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

// Covers the edges of the labels: a time before 1970, a day that changes with the zone, and texts
// that do not parse and come back untouched.
TEST(BackupTexts, TimesDatesAndUsage) {
  ZoneEast8 zone;
  EXPECT_EQ(time_label(0), "1月1日 08:00");
  EXPECT_EQ(time_label(-60000), "1月1日 07:59");
  // 23:30 UTC is 07:30 the next morning in the zone, hence the 20th.
  EXPECT_EQ(date_label_from_text("2026-12-19T23:30:00Z"), "2026年12月20日");
  EXPECT_EQ(date_label_from_text("2026-12-19T10:00:00.5+08:00"), "2026年12月19日");
  EXPECT_EQ(date_label_from_text("昨天"), "昨天");
  EXPECT_EQ(date_label_from_text("2026-13-19T10:00:00Z"), "2026-13-19T10:00:00Z");
  EXPECT_EQ(usage_line(999, 1000), "已用 999 字节 / 共 1 KB");
  // Equality is enough for the pause notice; one byte less, as above, leaves it out.
  EXPECT_EQ(usage_line(1000, 1000), "已用 1 KB / 共 1 KB · 新内容暂停备份");
  EXPECT_EQ(usage_line(1'250'000'000, 5'000'000'000), "已用 1.2 GB / 共 5 GB");
}

// Runs the sentence for this computer through its cases, then checks one full answer with every
// optional line present.
TEST(BackupStatusLines, ThisComputerAndEachDevice) {
  ZoneEast8 zone;
  const int64_t now = 1'800'000'000'000;             // 2027-01-15 16:00 in the zone
  const std::string ok_at = "2027-01-15T07:00:00Z";  // 15:00 local
  // The u suffix is needed: the JSON library stores a plain int as signed, and status_human_lines
  // would throw for it.
  auto base = [&](json local, json device) {
    return json{{"used_bytes", 100u},
                {"quota_bytes", 1000u},
                {"has_repo", true},
                {"auto_backup", true},
                {"auto_backup_source", "account"},
                {"local_only", false},
                {"local", local},
                {"this_device", device},
                {"this_device_id", "h1"}};
  };
  // The finish is null, as in a run that never ended, so a stale record is dated by its beat.
  auto running = [&](int64_t age_ms, json done, json total) {
    return json{{"state", "running"}, {"beat_ms", now - age_ms}, {"started_ms", now - 100000},
                {"done_bytes", done}, {"total_bytes", total},    {"finished_ms", nullptr}};
  };
  json cancelled_device = {{"last_status", "failed"},
                           {"last_error", "backup.cancelled"},
                           {"last_started_at", "2027-01-15T07:30:00Z"},
                           {"last_ok_at", nullptr}};
  // The failed run started an hour before the last success, so it must not be reported.
  json old_failure = {{"last_status", "failed"},
                      {"last_error", "backup.offline"},
                      {"last_started_at", "2027-01-15T06:00:00Z"},
                      {"last_ok_at", ok_at}};
  // This one started half an hour after the success and therefore still stands.
  json quota_failure = {{"last_status", "failed"},
                        {"last_error", "backup.quota_full"},
                        {"last_started_at", "2027-01-15T07:30:00Z"},
                        {"last_ok_at", ok_at}};
  json local_ok = {{"state", "succeeded"}, {"finished_ms", now - 3'600'000}, {"beat_ms", now - 3'600'000}};
  // A beat 59 s old is fresh, and 50 of 200 bytes gives 25%. One 61 s old is past the limit and
  // falls at 15:58:59 local time, which prints as 15:58.
  struct Case {
    const char* name;
    json answer;
    std::string line;
  } cases[] = {
      {"fresh run with figures", base(running(59'000, 50u, 200u), nullptr), "这台电脑：正在备份……25%"},
      {"more done than total", base(running(1'000, 300u, 200u), nullptr), "这台电脑：正在备份……100%"},
      {"stale heartbeat", base(running(61'000, 50u, 200u), nullptr),
       "这台电脑：上次备份没完成（1月15日 15:58），下一次会照常备份。"},
      {"cancelled in the cloud, never succeeded", base(nullptr, cancelled_device), "这台电脑：还没有备份过"},
      {"a failure older than the success", base(nullptr, old_failure), "这台电脑：上次备份：1月15日 15:00"},
      {"storage full", base(nullptr, quota_failure),
       "这台电脑：云备份空间满了，新的改动传不上去，已有的备份还在。"},
      {"no device record, a local success", base(local_ok, nullptr), "这台电脑：上次备份：1月15日 15:00"},
      {"local only",
       [&] {
         json a = base(nullptr, nullptr);
         a["local_only"] = true;
         return a;
       }(),
       "这台电脑：这间库设为仅本地处理，自动备份不会带上它。"},
  };
  for (const auto& c : cases) {
    auto lines = status_human_lines(c.answer, now);
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0], "云备份：已用 100 字节 / 共 1 KB") << c.name;
    EXPECT_EQ(lines[2], c.line) << c.name;
  }

  json a = base(nullptr, nullptr);
  a["auto_backup"] = false;
  a["auto_backup_source"] = "cache";
  a["has_repo"] = false;
  // The first device carries this computer's id and gets the mark. The second lacks a label and a
  // start time, so it shows a question mark and empty brackets, and its stalled flag turns running
  // into silent.
  a["devices"] = json::array({{{"host_id", "h1"},
                               {"host_label", "书房"},
                               {"status", "succeeded"},
                               {"started_at", "2027-01-15T07:00:00Z"}},
                              {{"host_id", "h2"}, {"status", "running"}, {"stalled", true}}});
  auto lines = status_human_lines(a, now);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "云备份：已用 100 字节 / 共 1 KB", "自动备份：关（这台电脑上次记下的）",
                       "这台电脑：还没有备份过", "云端还没有备份：`varo backup run` 现在备份一次",
                       "  书房（这台电脑）：成功（2027年1月15日）", "  ?：没有动静了（）"}));
  // Without the used bytes there is no usage line to build, so the whole answer is refused.
  json missing = a;
  missing.erase("used_bytes");
  EXPECT_THROW(status_human_lines(missing, now), std::exception);
}

}  // namespace
}  // namespace varo
