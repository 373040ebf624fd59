/*
 * Drives one AI panel through its states, from price estimate to run to outcome, and builds the
 * command arguments and texts that go with them. A refresh enters Preparing, the engine check and
 * the estimate's event lines lead to Quoted or to a state that explains why not, ai_start enters
 * Running, and ai_run_settled picks the end state. The caller runs the commands and hands their
 * event lines back together with the stamp it was given. Stamps come from a generation counter the
 * caller owns; an answer whose stamp is not the panel's current one is ignored.
 */
#include "desktop/ai_panel/ai_panel.h"

#include <nlohmann/json.hpp>

#include "desktop/ai_panel/quote_hooks.h"
#include "desktop/cli/run_error.h"
#include "desktop/texts.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::ai_panel {

using nlohmann::json;

namespace {

// Malformed text and JSON that is not an object both become null, which is_type refuses, so
// callers need no error path of their own.
json parse(const std::string& event) {
  json v = json::parse(event, nullptr, false);
  return v.is_object() ? v : json();
}

// A missing key and a value that is not a string look the same to the caller. On a null `v` the
// lookup finds nothing.
std::optional<std::string> text_at(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_type(const json& v, const char* type) { return v.is_object() && text_at(v, "type") == type; }

}  // namespace

// Reads the line in the order exists, local, cloud, each step asking for more fields than the one
// before; a line that lacks a field its kind needs gives none.
std::optional<EstimateLine> ai_estimate_read(const std::string& event) {
  json v = parse(event);
  if (!is_type(v, "estimate")) return std::nullopt;
  auto output = text_at(v, "output");
  if (!output) return std::nullopt;
  EstimateLine e;
  e.output = *output;
  // Tested before the quote, because a line about an output already there is accepted without a
  // price.
  if (v.value("exists", false) == true) {
    e.kind = EstimateLine::Kind::Exists;
    return e;
  }
  auto quote = text_at(v, "quote");
  if (!quote) return std::nullopt;
  e.quote = *quote;
  if (text_at(v, "engine") == "kestrel") {
    e.kind = EstimateLine::Kind::Local;
    return e;
  }
  auto data = v.find("data");
  auto text = text_at(v, "text");
  if (data == v.end() || !data->is_object() || !text) return std::nullopt;
  auto mc = data->find("predeductedMc");
  // A price of -3 or 12.5 is not an unsigned number and rejects the whole line instead of being
  // converted to a wrong amount.
  if (mc == data->end() || !mc->is_number_unsigned()) return std::nullopt;
  e.kind = EstimateLine::Kind::Cloud;
  e.prededucted = mc->get<uint64_t>();
  e.text = *text;
  return e;
}

std::optional<std::string> ai_result_output(const std::string& event) {
  json v = parse(event);
  if (!is_type(v, "result") || v.value("skipped", false) == true) return std::nullopt;
  return text_at(v, "output");
}

std::optional<std::string> ai_skipped_output(const std::string& event) {
  json v = parse(event);
  if (!is_type(v, "result") || v.value("skipped", false) != true) return std::nullopt;
  return text_at(v, "output");
}

// Gives the task's id and whether it was charged: "charged_unfetched" yields true, "unfetched"
// false. An error or warning with another reason gives none.
std::optional<std::pair<std::string, bool>> ai_unfetched_task(const std::string& event) {
  json v = parse(event);
  if (!is_type(v, "error") && !is_type(v, "warning")) return std::nullopt;
  auto e = v.find("error");
  if (e == v.end() || !e->is_object()) return std::nullopt;
  auto reason = text_at(*e, "reason");
  if (!reason || (*reason != "unfetched" && *reason != "charged_unfetched")) return std::nullopt;
  auto task = text_at(v, "taskId");
  // The id on the event itself wins; a missing or empty one falls back to the id inside the error
  // object.
  if (!task || task->empty()) task = text_at(*e, "taskId");
  if (!task || task->empty()) return std::nullopt;
  return std::make_pair(*task, *reason == "charged_unfetched");
}

// The first Chinese character, kana or Hangul syllable decides: "Report 报告" gives 1, while
// "Report" and an empty text give 0.
uint8_t ai_default_target(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(t, i);
    i += c.len;
    const char32_t cp = c.cp;
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3040 && cp <= 0x30FF) ||
        (cp >= 0xAC00 && cp <= 0xD7AF))
      return 1;
  }
  return 0;
}

Panel ai_panel_new(const std::string& path, AiKind kind, uint64_t stamp) {
  Panel p;
  p.path = path;
  p.choice = ai_choice_new(kind);
  p.stamp = stamp;
  return p;
}

// Compares just the options the kind uses, so a changed `lang` does not make the quote of a
// summary stale.
bool same_options(const AiChoice& a, const AiChoice& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AiKind::Translate:
      return a.lang == b.lang && a.prompt == b.prompt;
    case AiKind::Summarize:
      return a.style == b.style && a.prompt == b.prompt;
    case AiKind::Improve:
      return a.prompt == b.prompt;
  }
  return false;
}

std::optional<uint64_t> ai_quote_refresh(Panel& p, uint64_t& generation) {
  // Raised even when the panel is busy, but p.stamp is left alone then: a run with stamp 7 keeps 7
  // while the counter goes to 8, and its answer is still accepted.
  uint64_t g = ++generation;
  if (ai_busy(p)) return std::nullopt;
  p.stamp = g;
  p.state = State::Preparing;
  p.quote.reset();
  p.message.clear();
  p.short_of_points = false;
  p.local_passed_over = false;
  // Each refresh gives the estimate one automatic retry again.
  p.retried = false;
  return g;
}

// None means the estimate must not go on: the answer is stale or the panel now shows
// EngineMissing. False means go on without the local engine, true that the local engine is the
// default and was found.
std::optional<bool> ai_engine_checked(Panel& p, uint64_t stamp,
                                      const std::optional<records::EngineStatus>& status) {
  if (stamp != p.stamp || p.state != State::Preparing) return std::nullopt;
  p.local = false;
  if (!status || status->default_choice != records::EngineChoice::Local) return false;
  // When it is unknown whether the engine is installed, the panel does not claim that it is
  // missing; the estimate goes on without it.
  if (status->local_installed == records::Known::Unknown) return false;
  if (status->local_found) {
    p.local = true;
    return true;
  }
  p.state = State::EngineMissing;
  // Tells "installed but not open" from "not installed"; ai_local_way_out works for the first case
  // alone.
  p.installed = status->local_installed == records::Known::Yes;
  return std::nullopt;
}

// Leaves EngineMissing for Preparing under a new stamp, so late answers to the earlier check no
// longer match.
std::optional<uint64_t> ai_local_way_out(Panel& p, uint64_t& generation) {
  uint64_t g = ++generation;
  if (p.state != State::EngineMissing || !p.installed) return std::nullopt;
  p.stamp = g;
  p.state = State::Preparing;
  return g;
}

// False covers both a stale answer and an engine that did not start, but the panel changes in the
// second case only.
bool ai_engine_started(Panel& p, uint64_t stamp, bool ok) {
  if (stamp != p.stamp || p.state != State::Preparing) return false;
  if (ok) return true;
  p.state = State::QuoteFailed;
  p.message = kAiEngineNotOpened;
  return false;
}

// Answers true at most once per refresh. State and stamp stay as they are, so the answer of the
// second estimate is still accepted by ai_estimated.
bool ai_estimate_again(Panel& p, uint64_t stamp, const std::optional<std::string>& failure, bool retryable) {
  if (stamp != p.stamp || p.state != State::Preparing || !failure || !retryable || p.retried) return false;
  p.retried = true;
  return true;
}

// Weighs the events in the same order as ai_estimated: a warning first, then the failure, then the
// estimate. A run that brought none of these is itself a failure.
EstimateFailure ai_estimate_failure(const std::vector<std::string>& events,
                                    const std::optional<std::string>& failure, bool retryable) {
  AiQuoteNotes notes;
  for (const auto& ev : events) ai_quote_hook(notes, parse(ev));
  EstimateFailure f;
  // A document that cannot be processed is no failure to retry, so the text stays empty;
  // ai_estimated shows the warning itself.
  if (notes.warning) return f;
  if (failure) {
    f.text = failure;
    f.retryable = retryable;
    f.diagnostic = failure;
    return f;
  }
  if (notes.estimate) return f;
  const auto shape = cli::RunError::shape(kAiNoEstimate);
  f.text = cli::run_error_message(shape, 2);
  f.retryable = true;            // no reason code: a retry may help
  f.diagnostic = kAiNoEstimate;  // the shape failure's own text, for the log only
  return f;
}

std::vector<std::string> ai_estimate_args(const Panel& p) {
  std::vector<std::string> a{"--estimate", "--progress", "ndjson"};
  for (auto& s : ai_tool_args(p.choice, p.path)) a.push_back(std::move(s));
  return a;
}

// Needs the quote ai_start checked: for "/d/a.md" quoted as "q1" the argument is "/d/a.md=q1".
// ai_run_settled clears the quote, so the arguments must be built before that.
std::vector<std::string> ai_run_args(const Panel& p) {
  std::vector<std::string> a{"-y", "--progress", "ndjson", "--expect-quote",
                             p.path + "=" + (p.quote ? p.quote->quote : std::string())};
  for (auto& s : ai_tool_args(p.choice, p.path)) a.push_back(std::move(s));
  return a;
}

void ai_estimated(Panel& p, uint64_t stamp, const std::vector<std::string>& events,
                  const std::optional<std::string>& failure, std::optional<uint64_t> available) {
  if (stamp != p.stamp || p.state != State::Preparing) return;  // overtaken by a newer request
  AiQuoteNotes notes;
  for (const auto& ev : events) ai_quote_hook(notes, parse(ev));
  // A document that cannot be processed is told so in place of a price,
  // also when the estimate run failed because of it.
  if (notes.warning) {
    p.state = State::QuoteFailed;
    p.message = *notes.warning;
    return;
  }
  if (failure) {
    p.state = State::QuoteFailed;
    p.message = "暂时估不出点数：" + *failure;
    return;
  }
  std::optional<EstimateLine>& e = notes.estimate;
  if (!e) {
    p.state = State::QuoteFailed;
    // The text can be dereferenced because no warning, failure or estimate exists here, which
    // leads ai_estimate_failure to its last branch, where the text is set.
    p.message = "暂时估不出点数：" + *ai_estimate_failure(events, std::nullopt, true).text;
    return;
  }
  if (e->kind == EstimateLine::Kind::Exists) {
    p.state = State::Exists;
    p.output = e->output;
    return;
  }
  // With 100 points available a price of 120 is short and one of 100 is not. An unknown balance
  // does not block the start.
  p.short_of_points = e->kind == EstimateLine::Kind::Cloud && available && *available < e->prededucted;
  // The local engine was found, yet the estimate came back as a cloud one; ai_status_text explains
  // this beside the price.
  p.local_passed_over = e->kind == EstimateLine::Kind::Cloud && p.local;
  p.quote = *e;
  // Keeps the options the price was made for: if the choice changes later, ai_start refuses and
  // ai_status_text hides the price, without a change of state.
  p.quoted_for = p.choice;
  p.output = e->output;
  p.state = State::Quoted;
}

// Applies to a quoted panel alone, so a late disk check cannot disturb a run. Leaving Quoted is
// enough to make ai_start refuse.
void ai_output_on_disk(Panel& p, uint64_t stamp, bool present) {
  if (stamp != p.stamp || p.state != State::Quoted || !present) return;
  p.state = State::Exists;
}

void ai_quote_refused(Panel& p, uint64_t stamp, std::string text) {
  if (stamp != p.stamp || p.state != State::Preparing) return;
  p.state = State::QuoteFailed;
  p.message = std::move(text);
}

bool ai_start(Panel& p, uint64_t& generation) {
  if (p.state != State::Quoted || p.short_of_points || !p.quote || !same_options(p.quoted_for, p.choice))
    return false;
  // The new stamp cuts off answers still under way for the quote; ai_stop and ai_run_settled must
  // be given this one.
  p.stamp = ++generation;
  p.state = State::Running;
  return true;
}

void ai_run_settled(Panel& p, uint64_t stamp, const std::vector<std::string>& events,
                    const std::optional<std::string>& failure) {
  // Stopping is accepted too, since ai_stop keeps the stamp and the run still reports its end.
  if (stamp != p.stamp || (p.state != State::Running && p.state != State::Stopping)) return;
  const bool stopped = p.state == State::Stopping;
  // Both values are read before the quote and the state they come from are overwritten.
  const std::string planned = p.quote ? p.quote->output : std::string();
  p.quote.reset();
  // A produced version wins over one already there, which wins over a
  // result the cloud kept.
  for (const auto& ev : events)
    if (auto out = ai_result_output(ev)) {
      // Holds also after a stop or with `failure` set: a result that was produced outranks both.
      p.state = State::Done;
      p.output = *out;
      return;
    }
  for (const auto& ev : events)
    if (auto out = ai_skipped_output(ev)) {
      p.state = State::Exists;
      p.output = *out;
      return;
    }
  // The first `stopped` line tells how the cloud side ended.
  std::optional<records::SavedNoteValue> receipt;
  for (const auto& ev : events) {
    json e = parse(ev);
    if (e.is_object() && e.contains("type") && e["type"] == "stopped") {
      receipt = records::stop_receipt_read(e);
      break;
    }
  }
  using NT = records::SavedNoteValue::Tag;
  // Nothing is left to pick up in these two cases, so they come before the search for an unfetched
  // task. A Charged receipt goes on, because its result may still wait in the cloud. `stopped` is
  // not asked: a run can report a stop that ai_stop did not start.
  if (receipt && (receipt->tag == NT::Refunded || receipt->tag == NT::NothingInFlight)) {
    p.state = State::Stopped;
    p.receipt = *receipt;
    return;
  }
  for (const auto& ev : events)
    if (auto left = ai_unfetched_task(ev)) {
      p.state = State::AwaitingPickup;
      p.task = left->first;
      p.charged = left->second;
      p.output = planned;  // where the result is to go
      return;
    }
  if (stopped) {
    // Stopped without a refund on record: the cloud finished first, or the
    // stop was never confirmed.
    p.state = State::Stopped;
    // Emptied first, so that no points of an earlier receipt remain. Without a Charged receipt the
    // tag becomes Unknown, which ai_outcome_notice words as an unconfirmed cancel.
    p.receipt = {};
    p.receipt.tag = receipt && receipt->tag == NT::Charged ? NT::Charged : NT::Unknown;
    if (receipt && receipt->tag == NT::Charged) p.receipt.retry_free = receipt->retry_free;
    return;
  }
  p.state = State::Failed;
  if (failure) {
    p.message = *failure;
  } else {
    // Indexed by the kind's numeric value, so the texts must stay in the order of the AiKind
    // values.
    static const char* const kNone[] = {"没有写出译文，请重试", "没有写出摘要，请重试",
                                        "没有写出优化的那一份，请重试"};
    p.message = kNone[static_cast<int>(p.choice.kind)];
  }
}

// Only marks the panel; the end state comes from ai_run_settled. A second call for the same run
// gives false, because the state is no longer Running.
bool ai_stop(Panel& p, uint64_t stamp) {
  if (stamp != p.stamp || p.state != State::Running) return false;
  p.state = State::Stopping;
  return true;
}

std::optional<ActivityRow> ai_activity_row(const Panel& p) {
  ActivityRow r;
  std::string name =
      p.path.substr(p.path.find_last_of("/\\") == std::string::npos ? 0 : p.path.find_last_of("/\\") + 1);
  auto dot = name.rfind('.');
  // "notes.v2.md" becomes "notes.v2" and ".env" stays whole. The name ".." needs its own test, as
  // its last dot is at index 1 and it would be cut to ".".
  if (name != ".." && dot != std::string::npos && dot != 0) name.resize(dot);
  r.title = ai_kind_label(p.choice.kind, p.choice.lang) + " · " + name;
  switch (p.state) {
    case State::Running:
      r.status = ai_running_label(p.choice.kind, p.choice.lang);
      r.button = "停止";
      return r;
    case State::Stopping:
      r.status = "正在停：取消云端任务、退回预扣的点数…";
      return r;
    case State::Failed:
      r.detail = ai_outcome_notice(p);
      r.waiting = true;
      return r;
    // Only running, stopping and failed panels have a row; the other states give none.
    default:
      return std::nullopt;
  }
}

std::string ai_panel_title(AiKind k) {
  return k == AiKind::Translate ? "AI 翻译" : k == AiKind::Summarize ? "AI 摘要" : "AI 优化";
}

std::string ai_panel_description(AiKind k) {
  switch (k) {
    case AiKind::Translate:
      return "译成另一种语言，原文不动，译文另存一份。";
    case AiKind::Summarize:
      return "读全文出一份摘要，另存一份。";
    case AiKind::Improve:
      return "不同模板适合不同场景：字幕整理、会议纪要、去 AI 味等。";
  }
  return "";
}

std::string ai_status_text(const Panel& p) {
  switch (p.state) {
    case State::Preparing:
      return "正在准备…";
    case State::Quoted: {
      // A quote made for other options is never shown.
      std::string price = p.quote && same_options(p.quoted_for, p.choice) ? p.quote->text : "";
      // 开始 stays off while the account holds less than the run takes.
      if (p.short_of_points && !price.empty()) price += "（点数不够，先补充点数再开始）";
      // The remark about the cloud goes first and the price on a second line; with a hidden or
      // empty price there is no trailing line break.
      if (!p.local_passed_over) return price;
      return "本地引擎做不了这一项，这次走云端" + (price.empty() ? std::string() : "\n" + price);
    }
    case State::EngineMissing:
      return p.installed ? "kestrel已安装，还没打开" : "kestrel还没装，装好之前本地引擎用不了。";
    case State::Exists: {
      auto slash = p.output.find_last_of("/\\");
      return "已有一份「" + (slash == std::string::npos ? p.output : p.output.substr(slash + 1)) +
             "」，不覆盖它";
    }
    case State::QuoteFailed:
    case State::Failed:
      return p.message;
    case State::Running:
      return ai_running_label(p.choice.kind, p.choice.lang);
    case State::Stopping:
      return "正在停：取消云端任务、退回预扣的点数…";
    case State::Done:
      return ai_done_label(p.choice.kind, p.choice.lang);
    case State::AwaitingPickup:
      return kAiLeftInCloud;
    case State::Stopped:
      return ai_outcome_notice(p);
  }
  return "";
}

// States without an outcome give an empty string. A failure is prefixed with the panel's title
// here, whereas ai_status_text shows the bare message.
std::string ai_outcome_notice(const Panel& p) {
  if (p.state == State::Done) return ai_done_label(p.choice.kind, p.choice.lang);
  if (p.state == State::Failed) return ai_panel_title(p.choice.kind) + "没做成：" + p.message;
  if (p.state == State::AwaitingPickup) return kAiLeftInCloud;
  if (p.state == State::Stopped) {
    using NT = records::SavedNoteValue::Tag;
    switch (p.receipt.tag) {
      case NT::Refunded:
        // A refund whose amount yields no label falls through to the text that no points were
        // taken.
        if (auto amount = credit_amount_label(p.receipt.points)) return "已停止，退回 " + *amount + "。";
        return "已停止，没有扣点数。";
      case NT::NothingInFlight:
        return "已停止，没有扣点数。";
      case NT::Charged:
        return p.receipt.retry_free ? "停下之前云端已经做完，点数照扣；提交后 7 天内再做这一份不另扣。"
                                    : "停下之前云端已经做完，点数照扣。";
      // Takes in Unknown, so the text leaves open whether points may still be charged.
      default:
        return "已停止，但没能确认云端是否已取消，可能仍会扣点数。";
    }
  }
  return "";
}

}  // namespace varo_desktop::ai_panel
