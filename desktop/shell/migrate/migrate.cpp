/*
 * Drives an import from a Zotero library: it checks what is there, runs the import, can undo the
 * resulting batch, and builds what the panel shows. Migration launches nothing itself. Its methods
 * hand back an ask holding arguments and a token, a work function runs the ask and parses the JSON
 * answer, and that answer must be passed back through probe_early, probe_done, run_done or
 * undo_done. A good check leads to Ready, start to Running and run_done usually to Finished, from
 * which resume checks again and then starts. The counter and the current tag decide whether a late
 * answer still counts. The view functions take a const Migration and only read it.
 */
#include "desktop/shell/migrate/migrate.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/shell/settings/word_tables.h"
#include "desktop/shell/shell.h"
#include "desktop/upkeep/zotero.h"

namespace varo_desktop::shell::migrate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A required unsigned member; throws with the member's name.
uint64_t need_u64(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw std::runtime_error(std::string("缺少 ") + key);
  // The parser stores a plain non-negative integer such as 7 as unsigned, so -1, 7.0 and "7" are
  // refused here instead of being converted.
  if (!it->is_number_unsigned()) throw std::runtime_error(std::string(key) + " 不是非负整数");
  return it->get<uint64_t>();
}
// An optional unsigned member (absent or null: 0).
uint64_t opt_u64(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return 0;
  // Absence is tolerated but a wrong type is not: the throw makes the calling reader reject its
  // whole answer.
  if (!it->is_number_unsigned()) throw std::runtime_error(std::string(key) + " 不是非负整数");
  return it->get<uint64_t>();
}
// A count given either as a number or as an object of counts by kind.
uint64_t tally(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (!it->is_object()) throw std::runtime_error(std::string(key) + " 不是计数");
  uint64_t n = 0;
  // Each kind adds its number, the length of its array, or 1 for anything else. For example {"a":
  // 3, "b": ["x", "y"], "c": true} gives 3 + 2 + 1 = 6.
  for (const auto& [k, v] : it->items())
    n += v.is_number_unsigned() ? v.get<uint64_t>() : v.is_array() ? v.size() : 1;
  return n;
}
records::ZoteroCounts counts_read(const json& o) {
  auto it = o.find("counts");
  // The five counts below are required too. A missing one throws, so the panel cannot show an
  // absent figure as zero.
  if (it == o.end() || !it->is_object()) throw std::runtime_error("缺少 counts");
  records::ZoteroCounts c;
  c.entries = need_u64(*it, "entries");
  c.attachments = need_u64(*it, "attachments");
  c.notes = need_u64(*it, "notes");
  c.collections = need_u64(*it, "collections");
  c.group_libraries = need_u64(*it, "group_libraries");
  return c;
}
std::optional<std::string> linked_read(const json& o) {
  auto it = o.find("linked_base");
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error("linked_base 不是文字");
  return it->get<std::string>();
}
std::string data_dir_read(const json& o) {
  auto it = o.find("data_dir");
  if (it == o.end() || !it->is_string()) throw std::runtime_error("缺少 data_dir");
  return it->get<std::string>();
}
std::string n(uint64_t v) { return std::to_string(v); }

}  // namespace

cli::Result<Step, std::string> step_read(const std::string& event) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so is caught by the next check.
  auto j = json::parse(event, nullptr, false);
  if (!j.is_object()) return std::string("不是 JSON 对象");
  try {
    auto st = j.find("stage");
    if (st == j.end() || !st->is_string()) throw std::runtime_error("缺少 stage");
    Step s;
    const auto& name = st->get_ref<const std::string&>();
    if (name == "items")
      s.stage = Stage::Items;
    else if (name == "snapshots")
      s.stage = Stage::Snapshots;
    else if (name == "index")
      s.stage = Stage::Index;
    else
      throw std::runtime_error("stage 不认识：" + name);
    s.done = need_u64(j, "done");
    s.total = need_u64(j, "total");
    return s;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Reads the early counts event, which arrives before the check's final answer. The same helpers as
// in probe_read are used, so both results hold the folder and counts in the same form.
cli::Result<ProbeResult, std::string> head_read(const std::string& event) {
  auto j = json::parse(event, nullptr, false);
  if (!j.is_object()) return std::string("不是 JSON 对象");
  try {
    ProbeResult r;
    // The value 2 marks a result whose attachment figures are still to come. probe_read uses 1, 0
    // and -1 for its own cases, so the two kinds of result stay distinguishable.
    r.attachments = 2;
    r.data_dir = data_dir_read(j);
    r.linked_base = linked_read(j);
    r.counts = counts_read(j);
    return r;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

cli::Result<ProbeResult> probe_read(const std::vector<std::string>& results) {
  // Zero lines and several lines are both refused, so results[0] below exists and is the one
  // answer.
  if (results.size() != 1) return cli::RunError::shape("检查没有给出恰好一行结果");
  auto j = json::parse(results[0], nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("检查结果不是 JSON 对象");
  try {
    auto f = j.find("found");
    if (f == j.end() || !f->is_boolean()) throw std::runtime_error("缺少 found");
    ProbeResult r;
    if (!f->get<bool>()) return r;  // attachments -2: nothing found
    r.data_dir = data_dir_read(j);
    r.linked_base = linked_read(j);
    r.counts = counts_read(j);
    if (auto it = j.find("running"); it != j.end() && it->is_boolean()) r.running = it->get<bool>();
    // Without attachment_bytes the answer has no attachment figures at all. It is marked -1 and
    // returned early, which leaves the remaining figures and fits at their defaults; panel_view
    // then shows just the folder.
    if (!j.contains("attachment_bytes")) {
      r.attachments = -1;
      return r;
    }
    r.copy_bytes = opt_u64(j, "attachment_bytes");
    r.not_here = opt_u64(j, "attachments_not_downloaded");
    r.imported_before = opt_u64(j, "already_imported");
    // opt_u64 turns an absent or null value into 0, so whether the free space is known has to be
    // recorded separately: attachments becomes 1 when it is and 0 when it is not. The contains
    // test comes first because operator[] on a non-const object would insert the key.
    bool space = j.contains("free_bytes") && !j["free_bytes"].is_null();
    r.free_bytes = opt_u64(j, "free_bytes");
    r.attachments = space ? 1 : 0;
    if (auto it = j.find("fits"); it != j.end() && it->is_boolean()) r.fits = it->get<bool>();
    return r;
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

cli::Result<MigrateOutcome> outcome_read(const std::vector<std::string>& results) {
  if (results.size() != 1) return cli::RunError::shape("导入没有给出恰好一行结果");
  auto j = json::parse(results[0], nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("导入结果不是 JSON 对象");
  try {
    MigrateOutcome o;
    // Only a run that stopped early carries this object. Kind 1 means it stopped among the
    // snapshots and 0 that it stopped at another stage; without the object, kind keeps its
    // default.
    if (auto s = j.find("stopped"); s != j.end() && s->is_object()) {
      o.kind = s->value("stage", "") == "snapshots" ? 1 : 0;
      o.remaining = opt_u64(*s, "remaining");
    }
    if (auto b = j.find("batch"); b != j.end() && b->is_string()) o.batch = b->get<std::string>();
    o.created = opt_u64(j, "created");
    o.collections = opt_u64(j, "collections");
    if (auto p = j.find("parts"); p != j.end() && p->is_object()) {
      o.attachments = opt_u64(*p, "child_attachments");
      // Both sorts of note end up in one figure, so 4 child notes and 3 standalone ones are shown
      // as 7.
      o.notes = opt_u64(*p, "child_notes") + opt_u64(*p, "standalone_notes");
    }
    // An array counts its elements here, while tally handles a number, an object of counts, or
    // null. tally alone would throw on an array.
    if (auto f = j.find("failed"); f != j.end()) o.failed = f->is_array() ? f->size() : tally(j, "failed");
    if (auto f = j.find("files"); f != j.end() && f->is_object())
      if (auto m = f->find("missing"); m != f->end() && m->is_object())
        o.not_downloaded = opt_u64(*m, "not_downloaded");
    o.trashed_items = opt_u64(j, "trashed_items");
    o.orphans = opt_u64(j, "orphans");
    if (auto e = j.find("elapsed_secs"); e != j.end() && e->is_number()) o.elapsed = e->get<double>();
    o.synced = opt_u64(j, "synced");
    o.kept_local = tally(j, "kept_local");
    o.legacy_kept = tally(j, "legacy_kept");
    o.notes_cleared = opt_u64(j, "notes_cleared_in_zotero");
    if (auto g = j.find("gone_in_zotero"); g != j.end() && g->is_object()) {
      // These two are about entries removed on the Zotero side and are separate from trashed_items
      // above, which the panel reports as not imported.
      o.deleted = opt_u64(*g, "deleted");
      o.trashed = opt_u64(*g, "trashed");
    }
    if (auto b = j.find("index_busy"); b != j.end() && b->is_boolean()) o.index_busy = b->get<bool>();
    return o;
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

cli::Result<UndoCounts> undo_read(const std::string& answer) {
  auto j = json::parse(answer, nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("撤销结果不是 JSON 对象");
  try {
    UndoCounts c;
    c.undone = need_u64(j, "undone");
    // Kept items come counted by why they stay (edited, cited, ...).
    auto kept = j.find("kept");
    // Unlike most figures in outcome_read, kept has no default: an undo answer without it is an
    // error, so the panel cannot claim that nothing was kept.
    if (kept == j.end()) throw std::runtime_error("缺少 kept");
    if (!kept->is_object()) throw std::runtime_error("kept 不是按类的计数");
    // Looking each key up again through need_u64 makes a bad value throw with its own kind in the
    // message. {"edited": 2, "cited": 1} gives 3, and an empty object gives 0.
    for (const auto& [why, n] : kept->items()) c.kept += need_u64(*kept, why.c_str());
    return c;
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

// The command lines are the Zotero upkeep's own, so the panel and the
// upkeep never ask varo two ways.
std::vector<std::string> probe_args(const fs::path& library, const std::optional<fs::path>& folder) {
  return upkeep::zotero_check_args(library, folder);
}

std::vector<std::string> run_args(const ProbeResult& from, const fs::path& library) {
  std::optional<fs::path> linked;
  // The data folder and the linked base both come from the check's result, so the import reads the
  // place that was checked even if the user had picked no folder.
  if (from.linked_base) linked = fs::path(*from.linked_base);
  return upkeep::migrate_run_args(from.data_dir, library, linked);
}

std::vector<std::string> undo_args(const fs::path& library, const std::string& batch, bool confirm) {
  return upkeep::undo_args(library, batch, confirm);
}

// ---- the state ----

void Migration::drop_probe() {
  // Cancelling comes before the reset because the running check shares this token; once the
  // pointer is gone, this object can no longer reach it.
  if (probe_token_) probe_token_->cancel();
  probe_token_.reset();
}

std::optional<ProbeAsk> Migration::open(const std::optional<fs::path>& library) {
  panel_open_ = true;
  // A Ready, Running or Finished panel is shown as it stands. Only a state without a usable result
  // triggers a check on opening.
  if (tag_ == Tag::Looking || tag_ == Tag::ProbeFailed) return probe(library, false);
  return std::nullopt;
}

std::optional<ProbeAsk> Migration::probe(const std::optional<fs::path>& library, bool start_after) {
  if (!library) return std::nullopt;
  // The new number goes out with the ask. Answers that come back with an older number are dropped
  // by probe_early and probe_done.
  ++counter_;
  start_after_ = start_after;
  early_ = false;
  // A Ready panel stays Ready during a recheck, so its old figures remain visible. Starting is
  // still held back by start_block until the new check has delivered something.
  if (tag_ != Tag::Ready) tag_ = Tag::Looking;
  drop_probe();
  probe_token_ = cli::new_token();
  return ProbeAsk{probe_args(*library, picked_), probe_token_, counter_};
}

void Migration::probe_early(uint64_t counter, const ProbeResult& r) {
  // The token test matters as well as the counter: probe_done resets the token without changing
  // the counter, so an early result arriving after the final one would otherwise overwrite the
  // full figures.
  if (counter != counter_ || !probe_token_ || (tag_ != Tag::Looking && tag_ != Tag::Ready)) return;
  tag_ = Tag::Ready;
  probe_ = r;
  // From here start_block no longer waits for the check to end, so an import may begin on the
  // early counts.
  early_ = true;
}

Migration::ProbeDone Migration::probe_done(uint64_t counter, const cli::Result<ProbeResult>& r,
                                           const std::optional<fs::path>& library, Busy busy,
                                           Clock::time_point now) {
  ProbeDone out;
  if (counter != counter_ || tag_ == Tag::Running) return out;
  out.applied = true;
  // The check is over, so its token must go: start_block takes a held token without an early
  // result as a check still in progress.
  drop_probe();
  early_ = false;
  if (r.ok()) {
    tag_ = Tag::Ready;
    probe_ = r.value();
  } else {
    tag_ = Tag::ProbeFailed;
  }
  // The flag is cleared before start is tried, so a resume leads to at most one attempt. If the
  // check failed, the tag is not Ready, start refuses, and out.run stays empty.
  bool again = start_after_;
  start_after_ = false;
  if (again) out.run = start(library, busy, now);
  return out;
}

// Three answers are possible: nullopt means the import may start, a text is the reason shown to
// the user, and an empty string blocks without a reason. Callers must test whether the optional is
// set, not whether its text is empty.
std::optional<std::string> Migration::start_block(Busy busy) const {
  if (tag_ != Tag::Ready || !probe_.found()) return std::string();
  if (probe_.running) return std::string("先完全退出 Zotero");
  // Space matters only when files are copied and the check delivered figures; an import that just
  // records locations is not held back by a full disk.
  if (copy_ && probe_.figures() && !probe_.fits) return std::string("这块盘放不下要复制的附件");
  if (busy.tidy) return std::string("正在整理库，整理完再导入");
  if (busy.move) return std::string("正在搬库，搬完再导入");
  if (probe_token_ && !early_) return std::string();
  return std::nullopt;
}

std::optional<RunAsk> Migration::start(const std::optional<fs::path>& library, Busy busy,
                                       Clock::time_point now) {
  if (start_block(busy) || !library) return std::nullopt;
  drop_probe();
  // Moving the counter on makes an answer from a check still under way stale, so it cannot disturb
  // the run.
  ++counter_;
  start_after_ = false;
  // A new run ends the previous batch's undo, whose state would otherwise carry over to the new
  // outcome.
  undo_cancel();
  tag_ = Tag::Running;
  ++runs_;
  run_ = Running{};
  run_.start = now;
  run_.token = cli::new_token();
  auto progress = std::make_shared<LiveProgress>();
  return RunAsk{run_args(probe_, *library), run_.token, progress};
}

void Migration::progress_copy(LiveProgress& p) {
  if (tag_ != Tag::Running) return;
  // run_work writes the same three fields under this mutex, so the copy takes done, total and
  // stage from one step and not a mixture of two.
  std::lock_guard lock(p.mu);
  run_.done = p.done;
  run_.total = p.total;
  run_.stage = p.stage;
}

bool Migration::stop() {
  if (tag_ != Tag::Running || run_.stop_requested || !run_.token) return false;
  // The grace period is stored before stop() is called, so whatever reacts to the stop finds the
  // new value. The tag stays Running until run_done delivers the result.
  run_.token->grace_ms.exchange(60000);
  run_.token->stop();
  run_.stop_requested = true;
  return true;
}

std::string run_failure_text(const cli::RunError& e) {
  const auto* err = &e;
  // An error that came with a cleanup wraps the real cause, and the reason code is read from that
  // inner error. Without this step such a failure would get the general text at the end.
  if (e.kind == cli::RunError::Kind::WithCleanup && e.inner) err = e.inner.get();
  std::string code = err->kind == cli::RunError::Kind::Exit ? err->reason.value_or("") : "";
  if (code == "no_space") return "这块盘放不下要复制的附件";
  if (code == "disk_full") return "盘满了，导入停下了。腾出空间再导入";
  if (code == "index_busy") return "库正忙，稍后再导入";
  if (code == "import_busy") return "另一个导入还在跑，等它完再导入";
  return "这次没导完";
}

std::string undo_failure_text(const cli::RunError& e, bool confirm) {
  std::string code = e.kind == cli::RunError::Kind::Exit ? e.reason.value_or("") : "";
  if (code == "import_busy") return "正在从 Zotero 导入，等它结束再撤";
  if (code == "import_unfinished") return "上次导入没做完：先点「接着导入」，再撤";
  // The two texts differ because the first pass only counts, while a confirmed pass may already
  // have moved some entries when it fails.
  return confirm ? "没撤完：已经移走的不会再动，再点一次接着撤" : "没撤成，库里什么都没动；稍后再试";
}

std::optional<ProbeAsk> Migration::run_done(const cli::Result<MigrateOutcome>& r,
                                            const std::optional<fs::path>& library) {
  if (tag_ != Tag::Running) return std::nullopt;
  // Saved to tell a requested stop from a failure: if the run ends in an error after stop(), it is
  // shown as stopped, not as failed.
  bool asked = run_.stop_requested;
  if (run_.token) run_.token->cancel();
  left_open_ = false;
  fin_ = Finished{};
  if (r.ok()) {
    fin_.outcome = r.value();
    // Kinds 0 to 2 come from the outcome itself; 3 means stopped without an outcome and 4 failed
    // with a message. undo_start and panel_view rely on this split at 2. An outcome wins even when
    // a stop was requested.
    fin_.kind = static_cast<uint8_t>(r.value().kind);
  } else if (asked) {
    fin_.kind = 3;
  } else if (r.error().kind == cli::RunError::Kind::Exit && r.error().reason == "zotero_running") {
    tag_ = Tag::Looking;
    return probe(library, false);
  } else {
    fin_.kind = 4;
    fin_.message = run_failure_text(r.error());
  }
  tag_ = Tag::Finished;
  return std::nullopt;
}

std::optional<ProbeAsk> Migration::resume(const std::optional<fs::path>& library) {
  if (tag_ == Tag::Running) return std::nullopt;
  tag_ = Tag::Looking;
  // The import is not started directly: the check runs first and probe_done then calls start, so
  // the new run uses fresh figures and passes the same blocks as a click on the start button.
  return probe(library, true);
}

std::optional<ProbeAsk> Migration::pick(const fs::path& folder, const std::optional<fs::path>& library) {
  if (tag_ == Tag::Running) return std::nullopt;
  // The folder is kept, so later checks, including those made by resume, use it as well.
  picked_ = folder;
  tag_ = Tag::Looking;
  return probe(library, false);
}

void Migration::leave() {
  panel_open_ = false;
  drop_probe();
  // Makes answers from the cancelled check stale. A running import is left alone and can still be
  // finished through run_done, while any other state returns to Looking so that the next open
  // checks again.
  ++counter_;
  if (tag_ == Tag::Running) return;
  tag_ = Tag::Looking;
  undo_cancel();
}

void Migration::abandon() {
  drop_probe();
  if (run_.token) run_.token->cancel();
  if (undo_.token) undo_.token->cancel();
}

void Migration::undo_cancel() {
  if (undo_.token) undo_.token->cancel();
  undo_ = UndoState{};
}

// Undo takes two passes. This one asks for a count without confirming and ends in Preview;
// undo_confirm then asks for the actual move. After a failure the sequence begins again with the
// count.
std::optional<UndoAsk> Migration::undo_start(const std::optional<fs::path>& library) {
  using U = UndoState::Tag;
  // There must be something to undo: a run with an outcome (kind 0 to 2), a batch name and at
  // least one created entry. outcome_view shows the undo button under matching conditions.
  if (!library || tag_ != Tag::Finished || fin_.kind > 2 || !fin_.outcome.batch || fin_.outcome.created == 0)
    return std::nullopt;
  if (undo_.tag != U::Idle && undo_.tag != U::Failed) return std::nullopt;
  undo_ = UndoState{U::Counting, cli::new_token(), {}, {}};
  return UndoAsk{undo_args(*library, *fin_.outcome.batch, false), undo_.token, false};
}

std::optional<UndoAsk> Migration::undo_confirm(const std::optional<fs::path>& library) {
  using U = UndoState::Tag;
  if (!library || undo_.tag != U::Preview || !fin_.outcome.batch) return std::nullopt;
  undo_.tag = U::Moving;
  undo_.token = cli::new_token();
  return UndoAsk{undo_args(*library, *fin_.outcome.batch, true), undo_.token, true};
}

void Migration::undo_done(bool confirm, const cli::Result<UndoCounts>& r) {
  using U = UndoState::Tag;
  // The answer must belong to the phase now under way. A count that arrives after undo_cancel
  // finds Idle and is dropped.
  if (undo_.tag != (confirm ? U::Moving : U::Counting)) return;
  if (undo_.token) undo_.token->cancel();
  undo_.token.reset();
  if (r.ok()) {
    undo_.tag = confirm ? U::Undone : U::Preview;
    undo_.counts = r.value();
  } else {
    undo_.tag = U::Failed;
    undo_.message = undo_failure_text(r.error(), confirm);
  }
}

std::string duration_text(double secs) {
  // Negative and NaN input fail the comparison and become 0. Rounding comes before the unit is
  // chosen: 59.6 becomes 60 and reads as 1 minute 0 seconds, and 3725.4 becomes 3725 and reads as
  // 1 hour 2 minutes, its seconds dropped.
  uint64_t s = secs > 0 ? static_cast<uint64_t>(std::llround(secs)) : 0;
  if (s < 60) return n(s) + " 秒";
  if (s < 3600) return n(s / 60) + " 分 " + n(s % 60) + " 秒";
  return n(s / 3600) + " 小时 " + n(s % 3600 / 60) + " 分";
}

// ---- what the panel draws ----

namespace {

void outcome_view(const Migration& m, PanelView& v) {
  const auto& o = m.finished().outcome;
  v.lines.push_back({"migrate-title", o.kind == 2 ? "✓ 搬完了" : "停下了", 0, 14});
  v.lines.push_back({"migrate-elapsed", "用时 " + duration_text(o.elapsed), 1});
  v.lines.push_back({"migrate-summary",
                     "建成条目 " + n(o.created) + " · 附件 " + n(o.attachments) + " · 笔记 " + n(o.notes) +
                         " · 合集 " + n(o.collections),
                     1});
  if (o.kind == 1)
    v.lines.push_back({"migrate-remaining", "还有 " + n(o.remaining) + " 条的网页快照没转", 0});
  if (o.kind == 0) v.lines.push_back({"migrate-remaining", "还有 " + n(o.remaining) + " 条没导", 0});
  if (o.synced) v.lines.push_back({"", "Zotero 里改过的 " + n(o.synced) + " 条已同步", 1});
  if (o.kept_local)
    v.lines.push_back({"", "保留了你在 varo 里改过的 " + n(o.kept_local) + " 处，没用 Zotero 那边的", 1});
  if (o.legacy_kept)
    v.lines.push_back({"", n(o.legacy_kept) + " 处 varo 里的值和 Zotero 不同，按 varo 里的留着", 1});
  if (o.notes_cleared)
    v.lines.push_back({"", "Zotero 里清空了 " + n(o.notes_cleared) + " 条笔记的正文，varo 里没动", 1});
  // The line appears if either figure is non-zero, so one of them may read 0.
  if (o.deleted + o.trashed)
    v.lines.push_back(
        {"", "Zotero 里删了 " + n(o.deleted) + " 条、放进回收站 " + n(o.trashed) + " 条，varo 里没动", 1});
  if (o.failed) v.lines.push_back({"migrate-failed", n(o.failed) + " 条没建成", 3});
  if (o.index_busy) v.lines.push_back({"", "检索稍后会补上", 1});
  // The heading and its toggle appear when any of the three figures is non-zero. The details below
  // are added only while the section is open, and run_done closes it for each new result.
  if (o.not_downloaded + o.trashed_items + o.orphans) {
    v.left_toggle = Button{"migrate-left", m.left_open() ? "收起" : "展开"};
    v.lines.push_back({"migrate-left-row", "未导入", 1});
    if (m.left_open()) {
      if (o.not_downloaded)
        v.lines.push_back({"migrate-left-line",
                           "· " + n(o.not_downloaded) +
                               " 份附件没下载到这台电脑 → 在 Zotero 或云盘文件夹里下载后，点「接着导入」",
                           1});
      if (o.trashed_items)
        v.lines.push_back(
            {"migrate-left-line", "· Zotero 回收站里的 " + n(o.trashed_items) + " 条，没有导入", 1});
      if (o.orphans)
        v.lines.push_back(
            {"migrate-left-line", "· " + n(o.orphans) + " 个附件找不到所属条目，已各自单独成条", 1});
    }
  }
  if (o.created && o.batch) {
    using U = UndoState::Tag;
    const auto& u = m.undo();
    switch (u.tag) {
      case U::Idle:
      // Preview looks the same as Idle here: the button stays while the count is known and the
      // confirmation is still open.
      case U::Preview:
        v.undo_button = Button{"migrate-undo", "撤掉这次导入"};
        v.lines.push_back({"migrate-undo-row", "", 1});
        break;
      case U::Counting:
        v.lines.push_back({"migrate-undo-note", "正在清点这次导入的条目…", 1});
        break;
      case U::Moving:
        v.lines.push_back({"migrate-undo-note", "正在移到回收站…", 1});
        break;
      case U::Undone:
        v.lines.push_back(
            {"migrate-undo-note",
             "已移到回收站 " + n(u.counts.undone) + " 条，你改过的 " + n(u.counts.kept) + " 条留着", 1});
        break;
      case U::Failed:
        v.lines.push_back({"migrate-undo-row", u.message, 3});
        v.undo_button = Button{"migrate-undo", "再试一次"};
        break;
    }
  }
  // Resume is offered after a complete import only if files were missing. After a stop or failed
  // entries it is there in any case.
  if (o.kind == 2 && o.failed == 0) {
    if (o.not_downloaded) v.actions.push_back({"migrate-resume", "接着导入", true, true});
    v.actions.push_back({"migrate-library", "打开素材"});
  } else {
    v.actions.push_back({"migrate-library", "打开素材", true, true});
    v.actions.push_back({"migrate-resume", "接着导入"});
  }
}

}  // namespace

namespace {

std::string running_line(const Running& r) {
  // The numbers are Stage values as cast by run_work. A run that has reported no step yet falls
  // through to the general text at the end.
  if (r.stage == 0) return "正在导入 " + n(r.done) + " / " + n(r.total) + " 条目";
  if (r.stage == 1) return "正在整理网页快照 " + n(r.done) + " / " + n(r.total);
  if (r.stage == 2) return "正在更新检索 " + n(r.done) + " / " + n(r.total);
  return "正在导入…";
}

double running_fraction(const Running& r) {
  // A total of 0 is replaced by 1 to avoid dividing by zero, and the result is capped: 30 of 120
  // gives 0.25, 5 of 0 gives 1.0.
  return std::min(1.0, static_cast<double>(r.done) / static_cast<double>(r.total ? r.total : 1));
}

}  // namespace

std::optional<ActivityItem> migrate_activity(const Migration& m) {
  ActivityItem a;
  a.title = "从 Zotero 搬家";
  if (m.tag() == Tag::Running) {
    // One running migration at a time: the tray's work menu names it by
    // this key, and the row itself leads to the panel.
    const auto& r = m.running();
    a.key = kMigrateActivityKey;
    a.go = "migrate-open";
    // Once a stop is requested the row has no button, in keeping with stop(), which refuses a
    // second request.
    if (r.stop_requested || !r.token) {
      a.detail = "正在停…";
      return a;
    }
    if (r.stage != kNoStage) {
      a.detail = std::to_string(r.done) + " / " + std::to_string(r.total);
      a.fraction = running_fraction(r);
    }
    a.button = "停下";
    a.action = "migrate-stop";
    return a;
  }
  // A run that stopped or failed waits under its own run's key, so that
  // dismissing one leaves the next one's row alone.
  a.key = "migrate:" + std::to_string(m.runs());
  // leave() turns Finished back into Looking, so closing the panel also removes this row.
  if (m.tag() != Tag::Finished || m.runs() == 0) return std::nullopt;
  const auto& f = m.finished();
  if (f.kind == 2) return std::nullopt;  // done: the panel tells the outcome
  a.waiting = true;
  a.detail = f.kind == 4 ? f.message : "停下了，可以接着导入";
  return a;
}

PanelView panel_view(const Migration& m, const std::optional<fs::path>& library, const std::string& home,
                     Busy busy, Clock::time_point now) {
  PanelView v;
  const std::optional<fs::path> home_dir = home.empty() ? std::nullopt : std::optional<fs::path>(home);
  auto friendly_path = [&](const fs::path& p) { return settings::friendly_path(p, home_dir); };
  std::optional<std::string> library_text;
  if (library) library_text = friendly_path(*library);
  const auto& p = m.probe();
  switch (m.tag()) {
    case Tag::Looking:
      v.lines.push_back({"migrate-looking", "正在找 Zotero 文献库…", 1, 14});
      v.actions.push_back({"migrate-start", "开始导入", false});
      break;
    case Tag::ProbeFailed:
      v.lines.push_back({"migrate-check-failed", "没检查成", 0, 14});
      v.actions.push_back({"migrate-recheck", "再检查"});
      break;
    case Tag::Ready:
      if (!p.found()) {
        v.lines.push_back({"migrate-none", "这台电脑上没找到 Zotero 文献库", 0, 14});
        v.actions.push_back({"migrate-pick", "选择 Zotero 数据文件夹"});
        break;
      }
      {
        auto block = m.start_block(busy);
        // The button is enabled only when no block is set. An empty block disables it without
        // giving a reason, as while a recheck is running.
        v.actions.push_back({"migrate-start", "开始导入", !block});
        if (block && !block->empty()) v.reason = *block;
        std::vector<Line> zotero{{"migrate-folder", friendly_path(p.data_dir), 1}};
        // There are no figures to show in this case, so the row holds just the folder. The break
        // leaves the whole switch and skips the target and attachment rows.
        if (p.attachments == -1) {
          v.rows.push_back({"Zotero 文献库", zotero});
          break;
        }
        const auto& c = p.counts;
        std::string counts = "条目 " + n(c.entries) + " · 附件 " + n(c.attachments) + " · 笔记 " +
                             n(c.notes) + " · 合集 " + n(c.collections);
        if (c.group_libraries) counts += " · 群组库 " + n(c.group_libraries);
        zotero.push_back({"migrate-counts", counts, 1});
        // head_read does not fill these two figures, so they have to wait for the final result.
        if (!p.checking()) {
          if (p.imported_before)
            zotero.push_back(
                {"migrate-before", "已导入 " + n(p.imported_before) + " 条，这次只补没导过的", 1});
          if (p.not_here)
            zotero.push_back({"migrate-missing",
                              "⚠ " + n(p.not_here) +
                                  " 份附件不在这台电脑上，先导其余的。在 Zotero "
                                  "或云盘文件夹里下载后，再点「接着导入」补上。",
                              2});
        }
        v.rows.push_back({"Zotero 文献库", zotero});
        if (library_text) v.rows.push_back({"导入到", {{"migrate-into", *library_text, 1}}});
        std::string files;
        if (p.checking())
          files = "正在核对附件…";
        else if (!m.copy())
          files = "只记位置，不复制";
        else if (p.copy_bytes == 0)
          files = "复制进库";
        else if (p.attachments & 1)
          files = "复制进库，约 " + size_text(p.copy_bytes) + "，这块盘还剩 " + size_text(p.free_bytes);
        else
          files = "复制进库，约 " + size_text(p.copy_bytes);
        v.rows.push_back({"附件", {{"migrate-files", files, 1}}});
      }
      break;
    case Tag::Running: {
      const auto& r = m.running();
      v.lines.push_back({"migrate-stage", running_line(r), 0, 14});
      if (r.stage != kNoStage) {
        v.bar = running_fraction(r);
        v.lines.push_back({"migrate-bar", "", 1});
      }
      // A start time later than now counts as 0 seconds, so the elapsed time cannot go negative.
      double secs = now > r.start ? std::chrono::duration<double>(now - r.start).count() : 0;
      // duration_text rounds to the nearest second; flooring first keeps a running clock from
      // showing a second that has not passed yet.
      v.lines.push_back({"migrate-elapsed", "已用 " + duration_text(std::floor(secs)), 1});
      v.actions.push_back({"migrate-stop", "停下", r.token && !r.stop_requested});
      break;
    }
    case Tag::Finished: {
      const auto& f = m.finished();
      if (f.kind <= 2) {
        outcome_view(m, v);
      } else {
        v.lines.push_back({"migrate-message", f.kind == 3 ? "停下了" : f.message, 0, 14});
        v.actions.push_back({"migrate-resume", "接着导入"});
      }
      break;
    }
  }
  return v;
}

// ---- the runs ----

cli::Result<ProbeResult> probe_work(const ProbeAsk& ask, const std::function<void(const ProbeResult&)>& early,
                                    const Note& note, const std::optional<fs::path>& program) {
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& event) {
    if (type != "counts") return;
    auto h = head_read(event);
    if (!h.ok()) {
      // An unreadable early line is only noted. The check goes on, and its final answer decides
      // the result.
      if (note) note("从 Zotero 搬家：份数那一行读不懂：" + h.error());
      return;
    }
    if (early) early(h.value());
  };
  auto r = cli::cli_run_events(ask.args, 60, ask.token, run, program);
  if (!r.ok()) return std::move(r.error());
  return probe_read(r.value());
}

cli::Result<MigrateOutcome> run_work(const RunAsk& ask, const Note& note,
                                     const std::optional<fs::path>& program) {
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& event) {
    if (type != "progress") return;
    auto s = step_read(event);
    if (!s.ok()) {
      // The page keeps the previous figures.
      if (note) note("从 Zotero 搬家：进度行读不懂：" + s.error());
      return;
    }
    // progress_copy reads these fields under the same mutex. The lock is taken after parsing, so
    // it is held just for the three assignments.
    std::lock_guard lock(ask.progress->mu);
    ask.progress->done = s.value().done;
    ask.progress->total = s.value().total;
    ask.progress->stage = static_cast<uint8_t>(s.value().stage);
  };
  auto r = cli::cli_run_events(ask.args, 86400, ask.token, run, program);
  if (!r.ok()) return std::move(r.error());
  return outcome_read(r.value());
}

cli::Result<UndoCounts> undo_work(const UndoAsk& ask, const std::optional<fs::path>& program) {
  // Undo has no progress events to follow, so it asks for one JSON text and passes that directly
  // to undo_read.
  auto r = cli::cli_json_text(ask.args, 86400, ask.token, program);
  if (!r.ok()) return std::move(r.error());
  return undo_read(r.value());
}

}  // namespace varo_desktop::shell::migrate
