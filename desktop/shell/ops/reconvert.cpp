/*
 * Carries one reconversion dialog through its life, from asking the price to running and swapping.
 * Opening it may yield a quote request, confirming yields a run or swap request, the readers turn
 * `varo`'s JSON into outcomes, and the settles apply those to `ReconvertOps` and list the window's
 * work in `Effects`. Confirming sets `busy` and the run or swap settle clears it, so each request
 * handed out by `reconvert_confirm` needs its settle. Requests carry their own library and paths,
 * which the settles compare with the present state to spot late answers.
 */
#include "desktop/shell/ops/reconvert.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "desktop/ai_panel/quote_hooks.h"
#include "desktop/cli/answer_calls.h"
#include "desktop/cli/reconvert_notes.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::ops {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kBin = "回收站";

// A missing key, a null, a value that is not a string and a `v` that is not an object all read as
// none. An empty string is still a value, so callers that care test for it.
std::optional<std::string> text_at(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// With no library open nothing matches, so answers arriving then count as belonging to another
// library.
bool same_library(const std::optional<fs::path>& now, const fs::path& asked) {
  return now && feeder::path_equal(now->string(), asked.string());
}

// Trailing full stops go; the templates bring their own.
std::string without_stops(std::string s) {
  static const std::string stop = "。";
  // The stop is several bytes long in UTF-8, so it is compared and erased whole: "超时了。。" becomes
  // "超时了".
  while (s.size() >= stop.size() && s.compare(s.size() - stop.size(), stop.size(), stop) == 0)
    s.erase(s.size() - stop.size());
  return s;
}

std::string trimmed(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string last_component(const std::string& path) {
  // Trailing separators go first, otherwise "/lib/a/" would give an empty name instead of "a".
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? "；" : "") + notes[i];
  return out;
}

}  // namespace

// The message is kept for request 2 alone; with any other request `reason` stays empty.
LastConversion last_conversion(uint8_t request, const std::string& message) {
  LastConversion l;
  if (request == 1) l.kind = LastConversion::Kind::Partial;
  if (request == 2) {
    l.kind = LastConversion::Kind::Failed;
    l.reason = message;
  }
  return l;
}

std::optional<QuoteRequest> reconvert_start(ReconvertOps& s, const std::optional<fs::path>& library,
                                            ReconvertDialog d) {
  // Refused before anything changes: the settle of the running job still needs the dialog that
  // started it.
  if (s.busy) return std::nullopt;
  // Copied before `d` is moved into the state; the request below needs it.
  std::string material = d.item.path;
  bool ask = !d.quote.has_value();
  s.dialog = std::move(d);
  s.error.reset();
  if (!library || !ask) return std::nullopt;
  // The request takes the number just stored in the state, so answers to earlier requests no
  // longer match in `reconvert_quote_settle`.
  return QuoteRequest{*library, material, ++s.quote_generation};
}

// ---- command lines and answers ----

std::vector<std::string> reconvert_quote_args(const QuoteRequest& r) {
  return {"library", "reconvert", r.library.string(), r.material, "--estimate"};
}
std::vector<std::string> reconvert_run_args(const RunRequest& r) {
  return {"library", "reconvert", r.library.string(), r.item.path, "-y", "--json"};
}
std::vector<std::string> reconvert_replace_args(const ReplaceRequest& r) {
  return {"library", "replace", r.library.string(), r.item.path, r.new_path, "-y", "--json"};
}

QuoteAnswer reconvert_quote_read(const std::vector<json>& events, const DiagnosticSink& diag) {
  ai_panel::ReconvertQuote q;
  for (const auto& e : events) {
    // The first warning ends the reading and its message replaces the quote, even when earlier
    // lines already gave units.
    if (text_at(e, "type") == "warning") return cli::reconvert_error_message(e, "message", diag);
    ai_panel::reconvert_quote_hook(q, e);
  }
  using F = ai_panel::ReconvertQuote::Form;
  // Without an estimate that counts there is nothing to pay, and the default quote is Free. An
  // estimate whose units are unknown is Unpriced, which blocks confirming. Lines of 2 and 3 页 come
  // out as Priced with 5.
  if (q.form != F::Estimate) return Quote{};
  if (!q.units) return Quote{Quote::Kind::Unpriced, 0, ""};
  return Quote{Quote::Kind::Priced, *q.units, q.unit};
}

cli::Result<ReconvertOutcome> reconvert_run_read(const json& answer, const DiagnosticSink& diag) {
  using K = ReconvertOutcome::Kind;
  auto results = answer.is_object() ? answer.find("results") : answer.end();
  // One material was asked for, so an empty list or two entries is an error of shape, not
  // something to pick from.
  if (!answer.is_object() || results == answer.end() || !results->is_array() || results->size() != 1)
    return cli::RunError::shape("重新转换没有恰好一项回报");
  const json& e = (*results)[0];
  ReconvertOutcome o;
  auto ok = e.is_object() ? e.find("ok") : e.end();
  // Only a boolean true counts as success. Anything else is read as a failure below and must then
  // give a reason or an error.
  if (e.is_object() && ok != e.end() && ok->is_boolean() && ok->get<bool>()) {
    auto outcome = text_at(e, "outcome");
    auto output = [&]() -> std::optional<std::string> { return text_at(e, "output"); };
    // An absent outcome equals none of these words, so inside the branches it holds a value and
    // may be dereferenced; it ends up as None in the last error.
    if (outcome == "identical" || outcome == "updated" || outcome == "filled") {
      o.kind = *outcome == "identical" ? K::Identical : *outcome == "updated" ? K::Updated : K::Filled;
      return o;
    }
    if (outcome == "saved" || outcome == "incomplete" || outcome == "added") {
      // These three outcomes name a new body that the dialogs and effects point at, so a success
      // without its place is an error.
      if (!output()) return cli::export_place_missing_error();
      o.output = *output();
      if (*outcome == "saved") {
        o.kind = K::Saved;
        // The note may come back empty when the answer's reason has no wording for the screen; the
        // text then goes to `diag`.
        o.note = cli::reconvert_note_message(e, diag);
      } else {
        o.kind = *outcome == "incomplete" ? K::Incomplete : K::Added;
        o.note = text_at(e, "note").value_or("");
        o.reason = *outcome == "added" && cli::answer_has_reason(e);
      }
      return o;
    }
    return cli::RunError::shape("认不出的结局：" +
                                (outcome ? "Some(\"" + *outcome + "\")" : std::string("None")));
  }
  // Null and empty texts count as no explanation, and a failure without one is an error of shape.
  auto reason = text_at(e, "reason"), error = text_at(e, "error");
  if ((reason && !reason->empty()) || (error && !error->empty())) {
    // Tried ahead of the refusal, because here the new text is already in place and the user must
    // hear that instead.
    if (auto p = cli::partly_replaced_read(e)) {
      o.kind = K::PartlyReplaced;
      o.message = p->text;
      o.leftover = p->leftover;
      return o;
    }
    o.kind = K::Refused;
    o.message = cli::reconvert_error_message(e, "error", diag);
    return o;
  }
  return cli::RunError::shape("没成却没给原因");
}

cli::Result<ReplaceOutcome> reconvert_replace_read(const json& answer) {
  using K = ReplaceOutcome::Kind;
  ReplaceOutcome o;
  // A cancelled swap gets its own wording, so it is caught before the general reader sees it.
  if (text_at(answer, "reason") == "cancelled") {
    o.kind = K::Message;
    o.message = "已取消，没有换";
    return o;
  }
  // Before the general reading, which words this reason as a refusal.
  if (auto p = cli::partly_replaced_read(answer)) {
    o.kind = K::PartlyReplaced;
    o.message = p->text;
    o.leftover = p->leftover;
    return o;
  }
  // A malformed answer is passed on as an error, while a well-formed refusal becomes a Message
  // that leaves the dialog open.
  auto read = cli::op_answer_read(answer, "doc");
  if (!read.ok()) return read.error();
  if (!read.value().done) {
    o.kind = K::Message;
    o.message = read.value().text.value_or("");
    return o;
  }
  // `kind` is still Replaced from its default. The note is set only when there is something to
  // tell, so that the notice gets no dangling "；".
  auto notes = cli::reconvert_extra_notes(answer);
  if (!notes.empty()) o.note = joined(notes);
  return o;
}

// ---- settles ----

void reconvert_quote_settle(ReconvertOps& s, const std::optional<fs::path>& library, const QuoteRequest& r,
                            const cli::Result<QuoteAnswer>& answer, Effects& fx) {
  // The answer counts only for the library, request and dialog it was asked for; otherwise it is
  // dropped silently.
  if (!same_library(library, r.library) || s.quote_generation != r.generation || !s.dialog) return;
  auto* d = std::get_if<ReconvertDialog>(&*s.dialog);
  if (!d || d->item.path != r.material) return;
  // The quote stays empty on failure, so confirming remains blocked while the error shows. `busy`
  // is left alone, since asking for a quote does not set it.
  if (!answer.ok()) {
    fx.diagnostics.push_back("问重新转换的额度没成功：" + cli::run_error_detail(answer.error()));
    s.error = cli::run_error_message(answer.error(), 3);
    return;
  }
  if (const auto* q = std::get_if<Quote>(&answer.value()))
    d->quote = *q;
  else
    s.error = std::get<std::string>(answer.value());
}

void reconvert_run_settle(ReconvertOps& s, const std::optional<fs::path>& library, const RunRequest& r,
                          const cli::Result<ReconvertOutcome>& answer, Effects& fx) {
  using K = ReconvertOutcome::Kind;
  // Cleared ahead of the early returns; left set, it would block opening, confirming and
  // cancelling from then on.
  s.busy = false;
  if (!same_library(library, r.library)) {
    s.dialog.reset();
    return;
  }
  const auto* d = s.dialog ? std::get_if<ReconvertDialog>(&*s.dialog) : nullptr;
  // The user has moved on, so success and failure alike get the general notice and the list is
  // read again.
  if (!d || !feeder::path_equal(d->item.path, r.item.path)) {
    fx.notice = "重新转换完了，库里已重新列出";
    fx.reload = true;
    return;
  }
  // A copy, because `d` points into `s.dialog`, which the cases below reset or overwrite.
  const ItemRef item = d->item;
  // A failed run does not tell what it left on disk, so the document is closed and the list read
  // again. The dialog stays, with its quote, and can be confirmed once more.
  if (!answer.ok()) {
    s.error = cli::run_error_message(answer.error(), 3);
    fx.diagnostics.push_back("重新转换没成功：" + cli::run_error_detail(answer.error()));
    fx.close_docs.push_back(item.path);
    fx.reload = true;
    return;
  }
  const auto& o = answer.value();
  switch (o.kind) {
    // The text did not change, so an open document may stay and the list needs no reading.
    case K::Identical:
      s.dialog.reset();
      fx.notice = "重新转换完了，和原来的一字不差";
      break;
    case K::Updated:
    case K::Filled:
      s.dialog.reset();
      fx.notice = "已换成重新转换的结果";
      fx.close_docs.push_back(item.path);
      fx.reload = true;
      break;
    // The old text is untouched and the swap is offered next. No reload here: cancelling that
    // dialog or settling the swap brings it.
    case K::Saved:
      s.dialog = ReplaceDialog{item, o.output, o.note};
      break;
    case K::Incomplete:
      s.dialog.reset();
      fx.diagnostics.push_back("重新转换只转出了一部分：" + o.note);
      fx.notice = "只转出了一部分，先放进了这一条，标着「没转全」";
      // Both the old body and the newly written one are closed; the assignment replaces whatever
      // the list held.
      fx.close_docs = {item.path, o.output};
      fx.reload = true;
      break;
    case K::Added:
      s.dialog = KeptNewDialog{item, o.output, o.reason};
      fx.diagnostics.push_back("重新转换另收了一条：" + o.note);
      fx.reload = true;
      break;
    case K::PartlyReplaced:
      s.dialog.reset();
      fx.close_docs.push_back(item.path);
      fx.notice = o.message;
      fx.reveal = o.leftover;
      fx.reload = true;
      break;
    // The dialog stays open with the reason in it, and nothing is closed or reloaded.
    case K::Refused:
      s.error = o.message;
      break;
  }
}

void reconvert_replace_settle(ReconvertOps& s, const std::optional<fs::path>& library,
                              const ReplaceRequest& r, const cli::Result<ReplaceOutcome>& answer,
                              Effects& fx) {
  using K = ReplaceOutcome::Kind;
  s.busy = false;
  if (!same_library(library, r.library)) {
    s.dialog.reset();
    return;
  }
  // Set before the check for a late answer, so that the list is read again even when the dialog is
  // gone.
  fx.reload = true;
  const auto* d = s.dialog ? std::get_if<ReplaceDialog>(&*s.dialog) : nullptr;
  if (!d || !feeder::path_equal(d->item.path, r.item.path) || d->new_path != r.new_path) return;
  const ItemRef item = d->item;
  const std::string done = std::string("已换成重新转换的结果，旧稿移到了") + kBin;
  // Unlike a failed run this closes the dialog, since the swap may or may not have happened; the
  // notice sends the user to the library's present state.
  if (!answer.ok()) {
    fx.diagnostics.push_back("换下旧稿没成功：" + cli::run_error_detail(answer.error()));
    s.dialog.reset();
    fx.close_docs.push_back(item.path);
    fx.notice = cli::run_error_message(answer.error(), 3) + "。换没换成以库里此刻为准：已换下的旧稿在" +
                kBin + "里，没换的两份都还在库里";
    return;
  }
  const auto& o = answer.value();
  switch (o.kind) {
    case K::Replaced:
      s.dialog.reset();
      fx.close_docs.push_back(item.path);
      fx.notice = o.note ? done + "；" + *o.note : done;
      break;
    case K::PartlyReplaced:
      s.dialog.reset();
      fx.close_docs.push_back(item.path);
      fx.notice = o.message;
      fx.reveal = o.leftover;
      break;
    // The dialog stays with the message, so the swap can be confirmed again.
    case K::Message:
      s.error = o.message;
      break;
  }
}

Confirm reconvert_confirm(ReconvertOps& s, const std::optional<fs::path>& library, Effects& fx) {
  if (!library || !s.dialog || s.busy) return {};
  if (auto* d = std::get_if<ReconvertDialog>(&*s.dialog)) {
    // Nothing starts while the price is pending or cannot be told; Free and Priced both go ahead.
    if (!d->quote || d->quote->kind == Quote::Kind::Unpriced) return {};
    s.busy = true;
    s.error.reset();
    return RunRequest{*library, d->item};
  }
  if (auto* d = std::get_if<ReplaceDialog>(&*s.dialog)) {
    s.busy = true;
    s.error.reset();
    return ReplaceRequest{*library, d->item, d->new_path};
  }
  // The one alternative left. Opening an entry is an effect and not a job, so `busy` stays false.
  fx.open_entry = std::get<KeptNewDialog>(*s.dialog).new_path;
  s.dialog.reset();
  s.error.reset();
  return {};
}

void reconvert_cancel(ReconvertOps& s, Effects& fx) {
  if (s.busy || !s.dialog) return;
  // Declining the swap leaves a new entry in the library, hence the notice and the reload; the
  // other dialogs just close.
  if (std::holds_alternative<ReplaceDialog>(*s.dialog)) {
    fx.notice = "两份都留着，新的一份在库里";
    fx.reload = true;
  }
  s.dialog.reset();
  s.error.reset();
}

// ---- the dialog as drawn ----

std::string quote_usage_text(const Quote& q) {
  double a = std::ceil(q.amount);
  uint64_t n = 0;
  // The maximum rounds up to 2^64 as a double, so this catches every amount too large to cast,
  // which would be undefined. 1e30 gives the maximum, 2.1 gives 3, and -4 or NaN falls through to
  // 0.
  if (a >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    n = std::numeric_limits<uint64_t>::max();
  else if (a > 0)
    n = static_cast<uint64_t>(a);
  return q.unit.empty() ? "预计用量 " + std::to_string(n) : "预计 " + std::to_string(n) + " " + q.unit;
}

std::optional<DialogView> reconvert_dialog_view(const ReconvertOps& s) {
  if (!s.dialog) return std::nullopt;
  DialogView v;
  v.error = s.error.value_or("");
  v.cancel_enabled = !s.busy;
  v.cancel = "取消";
  if (const auto* d = std::get_if<ReconvertDialog>(&*s.dialog)) {
    using L = LastConversion::Kind;
    v.kind = "reconvert";
    v.title = "重新转换「" + d->item.title + "」？";
    v.confirm = "重新转换";
    // Follows the quote and busy checks of `reconvert_confirm`, so keep the two in step.
    v.confirm_enabled = !s.busy && d->quote && d->quote->kind != Quote::Kind::Unpriced;
    if (s.busy) {
      v.body = "正在用库里的原件重新转换，长的录音、扫描件要多等一会儿；转完会告诉你结果。";
      return v;
    }
    // Held back until the price is known: it is appended to the Free and Priced texts only, and
    // after a failed conversion it stays empty.
    std::string note;
    if (d->last.kind == L::Partial) {
      v.body = "上次没转全。";
      note = "转成了会换掉现在这一份正文；你改过这份正文的话不会被覆盖，新结果另收成一条。";
    } else if (d->last.kind == L::Failed) {
      v.body = "上次没转成：" + without_stops(d->last.reason) + "。";
    } else {
      note = "你改过的不会被覆盖：那样新结果会另存一份，再由你决定换不换。";
    }
    if (!d->quote)
      v.body += "正在看要不要花点数…";
    else if (d->quote->kind == Quote::Kind::Unpriced)
      v.body += "这份重新转换要花点数，但估不出要花多少，先不开始。";
    else if (d->quote->kind == Quote::Kind::Free)
      v.body += "用库里留着的原件再转一遍。" + note;
    else
      v.body += "用库里留着的原件再转一遍，要花点数（" + quote_usage_text(*d->quote) +
                "）；开始以后要等它转完，中途停不下来。" + note;
    return v;
  }
  if (const auto* d = std::get_if<ReplaceDialog>(&*s.dialog)) {
    v.kind = "replace";
    v.title = "「" + d->item.title + "」的新结果另存了一份";
    v.confirm = "用新的换下旧稿";
    v.cancel = "两份都留着";
    v.danger = true;
    v.confirm_enabled = !s.busy;
    // Blanks go before the stops, so " 。。 " ends up empty and adds no lone "。" to the body.
    std::string note = without_stops(trimmed(d->note));
    v.body = (note.empty() ? "" : note + "。") + "旧稿未动，新结果另存为「" + last_component(d->new_path) +
             "」。换下后，原正文与图片进" + kBin + "，文献信息、原件、译文照留。";
    return v;
  }
  const auto& d = std::get<KeptNewDialog>(*s.dialog);
  v.kind = "kept-new";
  v.title = "「" + d.item.title + "」另收了一条";
  v.confirm = "去看新的一条";
  v.cancel = "知道了";
  v.confirm_enabled = true;
  v.body = std::string("这次的结果没能放回原来那一条，另收成了新的一条") +
           (d.incomplete ? "，这次也没转全" : "") + "；原来那一条照旧留着。";
  return v;
}

}  // namespace varo_desktop::shell::ops
