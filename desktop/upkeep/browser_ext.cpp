/*
 * Moves the state of the paired list and of the extension package forward, and turns that state
 * into the text the page shows. An action runs in three steps: a start or reload function marks
 * the state or numbers the request, a varo command returns a Result, and an apply or finish
 * function folds that Result into the same struct. No state is kept here; it lives in the
 * PairedList or ExtPack passed in. The start functions return false when an action is already
 * under way, and the caller must then run no command.
 */
#include "desktop/upkeep/browser_ext.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/answer_calls.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::upkeep {

using nlohmann::json;

// The number rises even while an earlier request is still out, so that request's answer no longer
// matches in paired_apply. Two calls on a fresh list return 1 and 2, and only the answer carrying
// 2 is taken.
uint64_t paired_reload(PairedList& p) {
  if (p.state != PairedList::State::Loaded) {
    p.state = PairedList::State::Loading;
    p.failure.clear();
  }
  return ++p.run;
}

bool paired_apply(PairedList& p, uint64_t run,
                  const cli::Result<std::vector<records::PairedBrowser>>& answer) {
  // A stale answer changes nothing, and that includes errors: a slow old failure can't replace a
  // newer list.
  if (run != p.run) return false;
  if (answer.ok()) {
    p.state = PairedList::State::Loaded;
    p.browsers = answer.value();
    p.failure.clear();
  } else {
    // The earlier rows stay in `browsers` after a failure, so readers have to check `state` first,
    // as paired_connected does.
    p.state = PairedList::State::Failed;
    p.failure = cli::run_error_message(answer.error(), 3);
  }
  return true;
}

std::vector<std::string> pairing_edit_args(const std::string& id, bool reconnect) {
  return {"clip", reconnect ? "reconnect" : "unpair", id};
}

// An empty `program` means the one cli_locate finds. The Result only tells success from failure;
// what the command printed is not passed on.
cli::Result<bool> pairing_edit(const std::string& id, bool reconnect, const Program& program) {
  auto located = program ? program : cli::cli_locate();
  if (!located) return cli::RunError::simple(cli::RunError::Kind::Missing);
  auto r = cli::cli_run_bytes(*located, pairing_edit_args(id, reconnect), 30, cli::new_token(), {});
  if (!r.ok()) return std::move(r.error());
  return true;
}

// The busy flag set here is cleared by pairing_edit_apply, so each true return needs one apply,
// also when the command failed; otherwise later edits are refused.
bool pairing_edit_start(PairedList& p) {
  if (p.edit_busy) return false;
  p.edit_busy = true;
  p.outcome = PairOutcome::None;
  p.outcome_text.clear();
  return true;
}

void pairing_edit_apply(PairedList& p, bool reconnect, const cli::Result<bool>& outcome,
                        std::string& stderr_line) {
  p.edit_busy = false;
  if (!outcome.ok()) {
    // Written only on failure; after a success the caller's string still holds whatever it held
    // before.
    stderr_line = (reconnect ? "没重新连接成：" : "没撤销成：") + cli::run_error_detail(outcome.error());
    p.outcome = reconnect ? PairOutcome::ReconnectFailed : PairOutcome::RevokeFailed;
    p.outcome_text = cli::run_error_message(outcome.error(), 3);
    return;
  }
  p.outcome = reconnect ? PairOutcome::Reconnected : PairOutcome::Revoked;
  p.outcome_text.clear();
  // No id is passed in, so whichever row is open gets closed. A revoked row has no details to
  // show, see paired_row.
  if (!reconnect) p.details_id.reset();
}

std::optional<ToneText> pair_outcome_line(const PairedList& p) {
  switch (p.outcome) {
    case PairOutcome::None:
      return std::nullopt;
    case PairOutcome::Revoked:
      return ToneText{"已撤销，要再用就点「重新连接」。", "muted"};
    case PairOutcome::Revoking:
      return ToneText{"正在撤销……", "muted"};
    case PairOutcome::RevokeFailed:
      return ToneText{"撤销未完成：" + p.outcome_text, "error"};
    case PairOutcome::Reconnected:
      return ToneText{"已重新连接，插件下次打开就连上。", "success"};
    case PairOutcome::ReconnectFailed:
      return ToneText{"重新连接未完成：" + p.outcome_text, "error"};
  }
  return std::nullopt;
}

void pair_details_toggle(PairedList& p, const std::string& id) {
  // An empty optional never equals a string, so the first click opens the row. A click on another
  // row replaces the id, which keeps at most one open.
  if (p.details_id == id)
    p.details_id.reset();
  else
    p.details_id = id;
}

std::optional<bool> paired_connected(const PairedList& p) {
  if (p.state != PairedList::State::Loaded) return std::nullopt;
  for (const auto& b : p.browsers)
    if (!b.revoked) return true;
  return false;
}

std::string paired_failed_text(const std::string& failure) { return "连接列表未加载：" + failure; }

PairedRow paired_row(const records::PairedBrowser& b, const std::function<std::string(uint64_t)>& label,
                     bool expanded) {
  PairedRow r;
  r.id = b.id;
  r.name = records::browser_display_name(b.browser);
  r.revoked = b.revoked;
  // The time line, details label and origin stay empty for a revoked browser, even when `expanded`
  // is true.
  if (b.revoked) return r;
  r.time_line =
      "连上于 " + label(b.paired_at) + " · " + (b.last_used ? "最后用 " + label(*b.last_used) : "还没用过");
  r.details_label = expanded ? "收起详情" : "详情";
  if (expanded) r.origin_line = "扩展来源：" + b.origin;
  return r;
}

ClipCase clip_case_of(webclip::ClipState s) {
  using S = webclip::ClipState;
  switch (s) {
    case S::Stopped:
      return ClipCase::NotRunning;
    case S::Starting:
      return ClipCase::Starting;
    case S::PortTaken:
      return ClipCase::PortTaken;
    // The names cross here: the service's Failed becomes Stopped, while its own Stopped becomes
    // NotRunning above.
    case S::Failed:
      return ClipCase::Stopped;
    // A state added to ClipState later lands here too and shows as running until it gets its own
    // case.
    default:
      return ClipCase::Running;
  }
}

ClipStatusRow clip_status_row(ClipCase c, std::optional<bool> connected) {
  // Unknown must stay apart from false. With nullopt neither the no-browser text nor the start
  // button appears; the button needs a definite true.
  const bool no_browser = connected == std::optional<bool>(false);
  switch (c) {
    case ClipCase::NotRunning:
      if (no_browser) return {"还没连上浏览器", "idle", false, false};
      return {"收藏服务没在运行", "idle", connected == std::optional<bool>(true), false};
    case ClipCase::Starting:
      return {"正在启动…", "idle", false, false};
    case ClipCase::Running:
      return {"收藏服务在运行", "success", false, false};
    case ClipCase::PortTaken:
      return {"收藏服务的端口被其他程序占用", "warning", false, true};
    case ClipCase::Stopped:
      if (no_browser) return {"还没连上浏览器", "idle", false, false};
      return {"收藏服务停了", "error", connected == std::optional<bool>(true), false};
  }
  return {};
}

cli::Result<Extension> extension_read(const std::string& answer) {
  // With exceptions switched off, malformed text gives a discarded value, which is no object, so
  // it ends in the same shape error as `[1]`.
  auto j = json::parse(answer, nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("插件的回答不是对象");
  auto dir = j.find("dir"), version = j.find("version");
  if (dir == j.end()) return cli::RunError::shape("missing field `dir`");
  if (version == j.end()) return cli::RunError::shape("missing field `version`");
  if (!dir->is_string() || !version->is_string()) return cli::RunError::shape("dir 或 version 不是文本");
  Extension x{dir->get<std::string>(), version->get<std::string>(), std::nullopt};
  // A missing `previous` and a null one both leave the optional empty; any other non-string fails
  // the whole answer.
  if (auto p = j.find("previous"); p != j.end() && !p->is_null()) {
    if (!p->is_string()) return cli::RunError::shape("previous 不是文本");
    x.previous = p->get<std::string>();
  }
  return x;
}

cli::Result<Extension> ext_pack_job(const Program& program) {
  auto r = cli::cli_json_text({"clip", "extension", "--json"}, 300, cli::new_token(), program);
  if (!r.ok()) return std::move(r.error());
  return extension_read(r.value());
}

bool ext_pack_start(ExtPack& e) {
  if (e.state == ExtPack::State::Preparing) return false;
  const bool open = e.manual_open;
  // The reset drops the old folder, version and failure text at once, so nothing from the last run
  // shows while preparing. Only the open manual part is carried over.
  e = ExtPack{};
  e.manual_open = open;
  e.state = ExtPack::State::Preparing;
  return true;
}

std::pair<std::string, bool> ext_pack_button(const ExtPack& e) {
  switch (e.state) {
    case ExtPack::State::Preparing:
      return {"正在准备…", false};
    case ExtPack::State::Ready:
      return {"在资源管理器中显示", true};
    // Idle and Failed share this label, so a failed preparation can be started again with the same
    // button.
    default:
      return {"准备插件", true};
  }
}

std::optional<ToneText> ext_pack_line(const ExtPack& e) {
  if (e.state == ExtPack::State::Failed) return ToneText{"没准备成：" + e.failure, "error"};
  if (e.state == ExtPack::State::Ready)
    if (auto hint = ext_reload_hint(e.ready)) return ToneText{*hint, "muted"};
  return std::nullopt;
}

std::optional<std::string> ext_pack_finish(ExtPack& e, const cli::Result<Extension>& outcome,
                                           std::string& stderr_line) {
  if (!outcome.ok()) {
    stderr_line = "插件没准备成：" + cli::run_error_detail(outcome.error());
    e.state = ExtPack::State::Failed;
    e.failure = cli::run_error_message(outcome.error(), 3);
    return std::nullopt;
  }
  e.state = ExtPack::State::Ready;
  e.ready = outcome.value();
  return e.ready.dir;
}

std::optional<std::string> ext_reload_hint(const Extension& x) {
  // Plain string inequality, with no sense of newer or older: 1.1.0 to 1.2.0 gives the hint, and
  // so does going back.
  if (!x.previous || *x.previous == x.version) return std::nullopt;
  return "插件已更新到 " + x.version + "，到扩展页点一下 varo 的「重新加载」。";
}

}  // namespace varo_desktop::upkeep
