/*
 * Turns the JSON answer of a finished card or topic job, or the error that came in its place, into
 * what a view shows. The small readers at the top treat a member of the wrong type like an absent
 * one, and card_job_answer_read decides which gaps amount to a shape failure. job_outcome builds
 * on that: it sends a shape failure down the same path as a failed run, then picks by reason code
 * between submitting again and plain failure.
 */
#include "desktop/cli/job_answers.h"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#include "desktop/cli/run_error.h"

namespace varo_desktop::cli {
namespace {

using json = nlohmann::json;

// The pointer refers into v, so it must not outlive the answer. A value that is not an object
// gives nullptr instead of an exception.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
bool flag(const json& v, const char* key) {
  const json* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}
const json* array(const json& v, const char* key) {
  const json* m = member(v, key);
  return m && m->is_array() ? m : nullptr;
}
std::optional<std::string> text(const json& v, const char* key) {
  const json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}
// The parser stores integers without a minus sign as unsigned, so -1 and 2.5 both read as 0. A
// json value built in C++ from a signed int reads as 0 too.
uint64_t count(const json& v, const char* key) {
  const json* m = member(v, key);
  return m && m->is_number_unsigned() ? m->get<uint64_t>() : 0;
}
// Saturates instead of wrapping: for a = UINT64_MAX - 1 and b = 3, 3 > 1 holds and the sum stays
// at UINT64_MAX.
uint64_t add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The part after the last "/" or "\", the whole text when it has neither.
std::string last_part(const std::string& s) {
  size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

// Names are not deduplicated, so a document in both lists counts twice. Without names the note
// rests on the unattributed count, and a count of 0 then means no note.
std::optional<std::string> sources_note(const json& v) {
  std::vector<std::string> names;
  for (const char* key : {"changed_docs", "missing_docs"})
    if (const json* a = array(v, key))
      for (const auto& e : *a)
        if (e.is_string()) names.push_back(last_part(e.get<std::string>()));
  uint64_t u = count(v, "unattributed");
  if (names.empty()) {
    if (u == 0) return std::nullopt;
    return "其中 " + std::to_string(u) + " 张没记上出自哪份文档";
  }
  std::string note = names.size() == 1 ? "「" + names[0] + "」"
                                       : "「" + names[0] + "」等 " + std::to_string(names.size()) + " 份文档";
  note += "在提交之后改过或挪走了，做好的卡片照样放进了库里";
  if (u > 0) note += "，其中 " + std::to_string(u) + " 张没记上出自哪份文档";
  return note;
}

// An absent outcome compares unequal to each literal, so it ends in nullopt just like an unknown
// word.
std::optional<std::string> topic_update_message(const json& v) {
  auto outcome = text(v, "outcome");
  std::string m;
  if (outcome == "saved") {
    std::string name = last_part(text(v, "path").value_or(""));
    auto reason = text(v, "note_reason");
    if (reason == "gone") {
      m = "专题已更新：原来的文件夹不在了，新版放在「" + name + "」";
    } else {
      // Any other reason, or none, falls through to the wording about local changes.
      const char* why = reason == "replace_failed" ? "原地换没换成"
                        : reason == "no_baseline" ? "这份专题是旧版 varo 做的，判不出别处有没有改过"
                                                  : "本机这份专题改过";
      m = "新版另存成了「" + name + "」，原专题没动（" + why + "）。看过后点「换成新版」";
    }
  } else if (outcome == "local") {
    m = "只改了专题记下的素材，内容都还在专题里，没有扣点数";
  } else if (outcome == "already") {
    m = "这一版已在库里";
  } else if (outcome == "replaced") {
    m = "专题已按现在的素材更新";
    if (auto t = text(v, "trashed_as")) m += "，更新前那一版在回收站里，叫「" + last_part(*t) + "」";
    if (auto w = text(v, "writer_copy")) m += "。你在更新时改过的那份另存成了「" + last_part(*w) + "」";
    // The full path stays here, unlike the names above, because the sentence tells the user where
    // the leftover lies.
    if (auto b = text(v, "backup_left"))
      m += "。更新前那一版没能移到回收站，留在 " + *b + "，确认没用可以删掉";
  } else {
    return std::nullopt;
  }
  // For a topic update "skipped" is a list of names; the cancelled branches below read the same
  // key as a number.
  std::string left;
  if (const json* a = array(v, "skipped"))
    for (const auto& e : *a)
      if (e.is_string()) left += (left.empty() ? "" : "、") + e.get<std::string>();
  if (!left.empty()) m += "。这几份没能收进专题：" + left;
  return m;
}

}  // namespace

Result<JobDone> card_job_answer_read(JobKind kind, const json& v) {
  JobDone d;
  // Must come before the plain cancelled test, which would also match. For other kinds "failed" is
  // not looked at.
  if (kind == JobKind::Cards && flag(v, "failed") && flag(v, "cancelled")) {
    const json* written = array(v, "written");
    if (!written) return RunError::shape("没做完的结果里没有卡片清单");
    d.kind = JobDone::Kind::StoppedAfterFailure;
    d.count = add(count(v, "skipped"), written->size());
  } else if (flag(v, "cancelled")) {
    const json* list = array(v, kind == JobKind::Cards ? "written" : "cards");
    if (!list) return RunError::shape("停下的结果里没有卡片清单");
    d.kind = JobDone::Kind::Stopped;
    d.count = add(count(v, "skipped"), list->size());
  } else if (kind == JobKind::Cards) {
    const json* written = array(v, "written");
    if (!written) return RunError::shape("结果里没有 written");
    d.kind = JobDone::Kind::Written;
    d.count = written->size();
  } else if (kind == JobKind::Topic) {
    d.kind = JobDone::Kind::TopicMade;
  } else {
    auto m = topic_update_message(v);
    if (!m) return RunError::shape("更新专题的结果里没有 outcome");
    d.kind = JobDone::Kind::TopicUpdated;
    d.message = std::move(*m);
  }
  d.note = sources_note(v);
  return d;
}

// A retry is allowed unless the error kind rules it out or a known code carries its own flag.
FailureNote failure_note(const RunError& e) {
  FailureNote n;
  n.message = run_error_message(e, 2);
  if (e.kind == RunError::Kind::Missing || e.kind == RunError::Kind::ShuttingDown) {
    n.retryable = false;
  } else if (auto code = run_error_code(e)) {
    if (auto known = cli_error_message(*code, 2)) n.retryable = known->retry;
  }
  return n;
}

bool needs_resubmit(std::string_view code) {
  constexpr std::array<std::string_view, 6> kCodes{
      "job_failed",           "fetch_expired",          "topic_quote_changed",
      "topic_is_new_version", "topic_version_conflict", "topic_remove_unmatched"};
  for (auto c : kCodes)
    if (c == code) return true;
  return false;
}

JobOutcome job_outcome(std::optional<std::string>& pickup, const Result<json>& run, JobKind kind) {
  JobOutcome o;
  std::optional<RunError> failure;
  if (run.ok()) {
    auto read = card_job_answer_read(kind, run.value());
    if (read.ok()) {
      o.done = std::move(read.value());
      return o;
    }
    failure = std::move(read.error());
  } else {
    failure = run.error();
  }
  // An error without a code skips the resubmit test and ends as Failed.
  auto code = run_error_code(*failure);
  if (code && needs_resubmit(*code)) {
    pickup.reset();
    auto n = failure_note(*failure);
    o.kind = JobOutcome::Kind::MustResubmit;
    o.message = std::move(n.message);
    o.retryable = n.retryable;
    return o;
  }
  // The pickup text is left as it was, so a later attempt can still use it.
  o.kind = JobOutcome::Kind::Failed;
  o.message = run_error_message(*failure, 2);
  if (code == "match_doc_too_long") o.message += "，不另扣（提交后 7 天内）";
  return o;
}

}  // namespace varo_desktop::cli
