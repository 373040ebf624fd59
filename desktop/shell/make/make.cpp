/*
 * Moves one card or topic make, and the topic dialogs around it, through their states without
 * running any program itself. make_begin and make_start change the MakeFlow and return a counter;
 * the caller runs the matching argument list and hands the output back to make_estimated or
 * make_settled with that counter. An answer whose counter is no longer the record's is dropped,
 * which is how replaced and cancelled work is kept out. The usual path is Estimating, Confirming,
 * Running, then Finished or Failed. The block functions turn the current context into the reason
 * shown on a disabled action, and the topic dialog functions decide which dialog is open and what
 * it shows.
 */
#include "desktop/shell/make/make.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/cli/job_answers.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell::make {

using json = nlohmann::json;

namespace {

// Shared by block_text and the tooltip in topic_dialog_view, so both places give the same reason.
const char* const kLocalOnly = "已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。";

bool has_name(const Capabilities& caps, const char* name) {
  return std::find(caps.names.begin(), caps.names.end(), name) != caps.names.end();
}

// A null name means that the kind has no capability of its own to look up; making cards is such a
// kind, and capability_state then skips that check.
const char* capability_name(MakeKind kind) {
  return kind == MakeKind::Topic         ? "topic_direct"
         : kind == MakeKind::UpdateTopic ? "topic_update_direct"
                                         : nullptr;
}

// Paths are compared by the feeder's rule and not with ==, so two spellings it treats as equal
// count as the same file or topic here too.
bool same_path(const std::string& a, const std::string& b) { return feeder::path_equal(a, b); }

DialogButton btn(std::string id, std::string label, bool primary = false, bool enabled = true) {
  DialogButton b;
  b.id = std::move(id);
  b.label = std::move(label);
  b.primary = primary;
  b.enabled = enabled;
  return b;
}

// A make that belongs to the dialog and has not started its run.
bool dialog_pre_run(const MakeRecord& r) {
  // The target test also protects the callers, which read r.target->topic once this holds. A make
  // that failed during its estimate still belongs to the dialog; one that failed after its run
  // began does not, because run_started is set by then.
  return r.kind == MakeKind::UpdateTopic && r.placement == 0 && r.target &&
         (r.state == MakeState::Estimating || r.state == MakeState::Confirming ||
          (r.state == MakeState::Failed && !r.run_started));
}

// Parses without exceptions and drops anything that is not a JSON object, so a stray line of plain
// text or a bare array in the output is skipped and does not end the reading.
std::optional<json> event_of(const std::string& line) {
  json v = json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// A field that is absent and one of another type both read as empty text, so callers test for
// emptiness and need no separate type check.
std::string text_field(const json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool work_in_flight(const MakeRecord* make, std::optional<BatchPhase> batch) {
  // Confirming is left out on purpose of the rule: an estimate waiting for the user's answer
  // occupies nothing, and make_begin may replace it.
  if (make && (make->state == MakeState::Estimating || make->state == MakeState::Running ||
               make->state == MakeState::Stopping || make->state == MakeState::StoppedLeft))
    return true;
  return batch && *batch != BatchPhase::Done;
}

// Gives the first reason that applies, as a code that block_text turns into words. With local-only
// set and the capabilities not yet loaded the answer is 0, not 1 or 2, so the user sees the reason
// that waiting would not remove.
uint8_t capability_state(const BlockContext& c, MakeKind kind, bool in_flight) {
  const char* name = capability_name(kind);
  // Until the engine settings are read, the local-only flag is not trusted.
  if (c.local_only && *c.local_only) return 0;
  if (!c.caps.loaded) return c.caps.checking ? 1 : 2;
  if (name && !has_name(c.caps, name)) return 3;
  if (!in_flight) return kNoBlock;
  // Cards left to fetch get their own code, because the user can act on them, while code 4 just
  // asks to wait.
  if (c.make && c.make->state == MakeState::StoppedLeft) return 5;
  return 4;
}

// The numbers must stay in step with capability_state. Any other code, kNoBlock included, gives an
// empty text, so callers test for kNoBlock before they ask for the words.
std::string block_text(uint8_t code) {
  switch (code) {
    case 0:
      return kLocalOnly;
    case 1:
      return "正在检查…";
    case 2:
      return "暂时确认不了";
    case 3:
      return "云端暂不支持，稍后再来";
    case 4:
      return "另一项加工还在跑，做完再来";
    case 5:
      return "上一项加工还有卡片没取回，先点「取回」";
    default:
      return {};
  }
}

// All or nothing: one busy row, or one without a path, voids the whole pick, so a make does not
// start on part of what was chosen. An empty pick gives an empty list and not none, which is why
// callers check for both.
std::optional<std::vector<DocRef>> rows_doc_refs(const std::vector<PickedRow>& picked) {
  std::vector<DocRef> out;
  for (const auto& r : picked) {
    if (r.busy || !r.path) return std::nullopt;
    out.emplace_back(*r.path, r.kind);
  }
  return out;
}

std::optional<std::string> pick_make_block(const BlockContext& c, MakeKind kind,
                                           const std::vector<PickedRow>& picked) {
  uint8_t code = capability_state(c, kind, work_in_flight(c.make, c.batch));
  if (code != kNoBlock) return block_text(code);
  if (c.tidy) return "库正在整理，整理完再试。";
  if (picked.empty()) return "先勾选素材";
  // Asked before the paths are collected, so that a row still converting gets this message and not
  // the general one about a document without text.
  if (std::any_of(picked.begin(), picked.end(), [](const PickedRow& r) { return r.converting; }))
    return "有一份正在转换";
  auto refs = rows_doc_refs(picked);
  if (!refs || refs->empty()) return "有一份还没有正文";
  return std::nullopt;
}

// Used at the moment of confirming or remaking. The topic switch and the unfinished order come
// before the capability check here, so with local-only also set the user is told about the switch
// first.
std::optional<std::string> topic_checks(const BlockContext& c) {
  if (c.topic_switch) return "正在换成新版，换完再来";
  if (c.unfinished_order) return "正在读上次没做完的那一单，稍等再点";
  uint8_t code = capability_state(c, MakeKind::UpdateTopic, work_in_flight(c.make, c.batch));
  if (code != kNoBlock) return block_text(code);
  return std::nullopt;
}

std::optional<std::string> topic_action_block_reason(const BlockContext& c,
                                                     const std::optional<std::string>& new_version_of) {
  // Here the capability check comes first, the reverse of topic_checks, and two more conditions
  // follow: the library being tidied and a topic that is itself a saved new version.
  uint8_t code = capability_state(c, MakeKind::UpdateTopic, work_in_flight(c.make, c.batch));
  if (code != kNoBlock) return block_text(code);
  if (c.topic_switch) return "正在换成新版，换完再来";
  if (c.unfinished_order) return "正在读上次没做完的那一单，稍等再点";
  if (c.tidy) return "库正在整理，整理完再试。";
  if (new_version_of) return "这是另存的新版，先换成新版";
  return std::nullopt;
}

std::optional<std::string> topic_switch_block(const MakeRecord* make) {
  // The comparison relies on the numeric order of MakeState. Inserting or moving an enumerator
  // changes which states hold back the switch.
  if (make && make->kind == MakeKind::UpdateTopic && static_cast<uint8_t>(make->state) <= 4)
    return "更新专题还没做完，做完再换";
  return std::nullopt;
}

std::optional<std::string> source_remove_block(const BlockContext& c, size_t sources, const std::string& doc,
                                               const std::optional<std::string>& new_version_of) {
  // The last source is refused before anything else, since no later change in the context could
  // make that removal possible.
  if (sources == 1) return "专题至少要留一份素材";
  if (doc.empty()) return "更新 varo 之后才能移出这一份";
  return topic_action_block_reason(c, new_version_of);
}

bool doc_family_busy(const MakeFlow& f, const std::optional<std::string>& ai_running, const std::string& doc,
                     const std::vector<std::string>& sidecars) {
  // A document and its sidecars count as one family, so work on any of them makes the whole family
  // busy.
  auto in_family = [&](const std::string& p) {
    return same_path(p, doc) || std::any_of(sidecars.begin(), sidecars.end(),
                                            [&](const std::string& s) { return same_path(p, s); });
  };
  if (ai_running && in_family(*ai_running)) return true;
  if (!f.make) return false;
  const auto st = f.make->state;
  // Confirming counts here, unlike in work_in_flight: the run that follows would read the same
  // materials. An update begun from a removal or a remake has an empty material list and so holds
  // no document.
  const bool holding = st == MakeState::Estimating || st == MakeState::Confirming ||
                       st == MakeState::Running || st == MakeState::Stopping || st == MakeState::StoppedLeft;
  return holding && std::any_of(f.make->materials.begin(), f.make->materials.end(),
                                [&](const DocRef& m) { return in_family(m.first); });
}

// Finds the card make in whatever state it is, finished and failed ones included. The pointer
// leads into f.make and is valid until that record is replaced or reset.
const MakeRecord* card_job_for_doc(const MakeFlow& f, const std::string& doc,
                                   const std::vector<std::string>& sidecars) {
  if (!f.make || f.make->kind != MakeKind::Cards) return nullptr;
  auto has = [&](const std::string& p) {
    return std::any_of(f.make->materials.begin(), f.make->materials.end(),
                       [&](const DocRef& m) { return same_path(m.first, p); });
  };
  if (has(doc)) return &*f.make;
  for (const auto& s : sidecars)
    if (has(s)) return &*f.make;
  return nullptr;
}

std::string pick_toggle_label(uint8_t pick_kind, uint8_t page_kind) {
  return pick_kind == page_kind ? "完成" : "选择";
}

std::vector<std::string> kb_make_args(MakeKind kind, const std::optional<MakeTarget>& target,
                                      const std::vector<DocRef>& materials) {
  // Indexed by the value of MakeKind, so the words must keep the order of its enumerators.
  static const char* const kWords[] = {"make-cards", "make-topic", "update-topic"};
  std::vector<std::string> a{"kb", kWords[static_cast<uint8_t>(kind)]};
  // The topic comes before the materials and the removals come last. Updating /t with no new
  // material and without /d gives kb update-topic /t --remove=/d.
  if (target) a.push_back(target->topic);
  for (const auto& [path, k] : materials) a.push_back(path);
  if (target)
    for (const auto& r : target->removals) a.push_back("--remove=" + r);
  return a;
}

std::vector<std::string> kb_synthesize_args(const std::vector<std::string>& docs, const std::string& theme,
                                            SynthMode mode) {
  std::vector<std::string> a;
  // The real run puts -y in front of the command, so it does not wait for a confirmation; an
  // estimate has nothing to confirm.
  if (mode != SynthMode::Estimate) a.push_back("-y");
  a.insert(a.end(), {"kb", "synthesize", "--theme=" + theme});
  if (mode == SynthMode::Estimate)
    a.push_back("--estimate");
  else
    a.insert(a.end(), {"--engine", mode == SynthMode::Cloud ? "cloud" : "local"});
  // The double dash ends the options, so a document whose name starts with a dash is still taken
  // as a document.
  a.insert(a.end(), {"--json", "--"});
  a.insert(a.end(), docs.begin(), docs.end());
  return a;
}

std::vector<std::string> make_estimate_args(const MakeRecord& r) {
  // The estimate and the run build on the same kb_make_args, so the price the user confirms is for
  // the very materials and removals that are then run.
  auto a = kb_make_args(r.kind, r.target, r.materials);
  a.push_back("--estimate");
  a.push_back("--json");
  return a;
}

// Meant for a record that make_start has already passed, because the key it sends is stored there.
std::vector<std::string> make_run_args(const MakeRecord& r) {
  auto a = kb_make_args(r.kind, r.target, r.materials);
  a.insert(a.begin(), "-y");
  a.push_back("--json");
  a.push_back("--idempotency-key");
  a.push_back(r.key);
  return a;
}

EstimateRead estimate_events_read(const std::vector<std::string>& events) {
  // A later estimate line replaces the text and the removal list of an earlier one. An error line
  // does not clear the text; make_estimated looks at the error first.
  EstimateRead out;
  for (const auto& line : events) {
    auto v = event_of(line);
    if (!v) continue;
    std::string type = text_field(*v, "type");
    if (type == "estimate") {
      out.text = text_field(*v, "text");
      out.removing.clear();
      // Entries without a title in text form are skipped one by one. A list of {"title":"A"},
      // {"title":1} and "B" gives just A.
      if (auto it = v->find("removing"); it != v->end() && it->is_array())
        for (const auto& e : *it)
          if (auto t = e.is_object() ? e.find("title") : e.end();
              e.is_object() && t != e.end() && t->is_string())
            out.removing.push_back(t->get<std::string>());
    } else if (type == "error") {
      std::string m = text_field(*v, "message");
      // An error without a message still needs some text, because the presence of out.error is
      // what marks the estimate as failed.
      out.error = m.empty() ? "估算没成" : m;
    }
  }
  return out;
}

MakeResult make_result_read(MakeKind kind, const std::vector<std::string>& events) {
  MakeResult r;
  for (const auto& line : events) {
    auto v = event_of(line);
    if (!v || text_field(*v, "type") != "result") continue;
    // The last result line wins. Starting from a fresh value keeps a message or new version of an
    // earlier line from leaking into it.
    r = MakeResult{};
    // The cast needs MakeKind and cli::JobKind to number their kinds alike.
    auto read = cli::card_job_answer_read(static_cast<cli::JobKind>(kind), *v);
    if (!read.ok()) {
      r.kind = MakeResult::Kind::Unreadable;
      r.message = cli::run_error_message(read.error(), 2);
      continue;
    }
    const cli::JobDone& done = read.value();
    using D = cli::JobDone::Kind;
    // A stop by the user and a stop after a failure end the same way here: the count of cards is
    // kept.
    if (done.kind == D::Stopped || done.kind == D::StoppedAfterFailure) {
      r.kind = MakeResult::Kind::Stopped;
      r.cards = done.count;
      continue;
    }
    std::string outcome = text_field(*v, "outcome"), message = text_field(*v, "message");
    r.kind = MakeResult::Kind::Message;
    // The first text that applies is used, with the program's own message ahead of the rest. The
    // outcome "already" has to come before the made topic, or a version that was in the library
    // would be announced as new.
    if (!message.empty())
      r.message = message;
    else if (done.kind == D::TopicUpdated)
      r.message = done.message;
    else if (outcome == "already")
      r.message = "这一版已在库里";
    else if (done.kind == D::TopicMade)
      r.message = "专题已做好";
    else if (kind == MakeKind::Cards) {
      // Cards already in the library are kept as they are, and said so.
      r.message = "已写进库里 " + std::to_string(done.count) + " 张卡片";
      // The bracket appears just for a positive count. With 5 cards written and 2 skipped the
      // message is 已写进库里 5 张卡片（2 张库里已有，没动）.
      if (auto k = v->find("skipped"); k != v->end() && k->is_number_unsigned() && k->get<uint64_t>() > 0)
        r.message += "（" + std::to_string(k->get<uint64_t>()) + " 张库里已有，没动）";
    } else
      r.message = "卡片已做好";
    if (done.note) r.message += "。" + *done.note;
    // A path alone is not enough: the answer must also say what it is a new version of, otherwise
    // a newly made topic would be offered as a replacement.
    if (outcome == "saved" && !text_field(*v, "new_version_of").empty() && !text_field(*v, "path").empty())
      r.new_version = text_field(*v, "path");
  }
  return r;
}

std::optional<uint64_t> make_begin(MakeFlow& f, const BlockContext& c, MakeKind kind,
                                   std::vector<DocRef> materials, std::optional<MakeTarget> target,
                                   uint8_t placement) {
  // An update needs a target but may come without materials, as a removal does; the other kinds
  // need at least one material.
  if (kind == MakeKind::UpdateTopic ? !target : materials.empty()) return std::nullopt;
  if (f.make && (f.make->state == MakeState::Estimating || f.make->state == MakeState::Running ||
                 f.make->state == MakeState::Stopping || f.make->state == MakeState::StoppedLeft))
    return std::nullopt;
  if (c.unfinished_order || c.leftover_reading) return std::nullopt;
  // The make's own states were ruled out above, so the in-flight part comes down to the batch
  // here. The code itself is not reported; callers that want a reason ask the block functions
  // first.
  if (capability_state(c, kind, work_in_flight(f.make ? &*f.make : nullptr, c.batch)) != kNoBlock)
    return std::nullopt;
  // The record about to be replaced may still hold a live token, so it is cancelled before the
  // last reference in the flow goes.
  if (f.make && f.make->cancel) f.make->cancel->cancel();
  MakeRecord r;
  r.kind = kind;
  r.materials = std::move(materials);
  r.target = std::move(target);
  r.placement = placement;
  // The counter is kept in the flow and goes on rising across records, so an answer for the
  // replaced make cannot match the new one.
  r.counter = ++f.counter;
  r.cancel = cli::new_token();
  f.make = std::move(r);
  return f.counter;
}

void make_estimated(MakeFlow& f, uint64_t counter, const std::vector<std::string>& events,
                    const std::optional<std::string>& failure, bool retryable) {
  // The state is checked as well as the counter, so a second answer for the same estimate cannot
  // pull a confirmed make back.
  if (!f.make || f.make->counter != counter || f.make->state != MakeState::Estimating) return;
  auto read = estimate_events_read(events);
  if (failure || read.error || !read.text) {
    f.make->state = MakeState::Failed;
    // A failure of the run itself outranks an error line, and that outranks an output with no
    // estimate in it. The last two may be retried; for the first the caller decides.
    f.make->message = failure ? *failure : read.error ? *read.error : "没拿到估算";
    f.make->retryable = failure ? retryable : true;
    return;
  }
  f.make->state = MakeState::Confirming;
  f.make->estimate = *read.text;
  f.make->removing = std::move(read.removing);
  f.make->message.clear();
}

std::optional<uint64_t> make_start(MakeFlow& f, std::string key) {
  // A second press on start finds the state already Running and gets none, so one confirmation
  // leads to one run.
  if (!f.make || f.make->state != MakeState::Confirming) return std::nullopt;
  f.make->state = MakeState::Running;
  f.make->message.clear();
  f.make->run_started = true;
  f.make->key = std::move(key);
  // The run gets its own counter and token. If the estimate had counter 1 and the run has 2,
  // anything still arriving for 1 is ignored by make_settled.
  f.make->counter = ++f.counter;
  f.make->cancel = cli::new_token();
  return f.counter;
}

void make_settled(MakeFlow& f, uint64_t counter, const std::vector<std::string>& events,
                  const std::optional<std::string>& failure, bool retryable) {
  if (!f.make || f.make->counter != counter) return;
  // Stopping is accepted too, because a run that was asked to stop still reports what it had done.
  if (f.make->state != MakeState::Running && f.make->state != MakeState::Stopping) return;
  if (failure) {
    f.make->state = MakeState::Failed;
    f.make->message = *failure;
    f.make->retryable = retryable;
    return;
  }
  auto result = make_result_read(f.make->kind, events);
  if (result.kind == MakeResult::Kind::Unreadable) {
    f.make->state = MakeState::Failed;
    f.make->message = result.message;
    f.make->retryable = true;
    return;
  }
  f.make->result = std::move(result);
  // A stopped run also ends as Finished; f.make->result tells the two apart.
  f.make->state = MakeState::Finished;
}

std::optional<uint64_t> make_retry(MakeFlow& f, const BlockContext& c) {
  if (!f.make || f.make->state != MakeState::Failed || !f.make->retryable) return std::nullopt;
  // Once a run had started, the estimate is still at hand, so the retry goes back to the
  // confirming step. None is returned although the retry took effect: there is nothing for the
  // caller to run until make_start.
  if (f.make->run_started) {
    f.make->state = MakeState::Confirming;
    f.make->message.clear();
    return std::nullopt;
  }
  // Copied because make_begin replaces f.make. If it refuses, the failed record stays in place and
  // can be retried again.
  MakeRecord old = *f.make;
  return make_begin(f, c, old.kind, old.materials, old.target, old.placement);
}

bool parked_request_take(MakeFlow& f) {
  if (!f.make) return false;
  const auto& r = *f.make;
  if (r.state == MakeState::Running || r.state == MakeState::Stopping) return false;
  // Leftover cards whose record has no message yet are not put aside; the caller gets false and
  // the record stays.
  if (r.state == MakeState::StoppedLeft && r.message.empty()) return false;
  // The key is saved before the record goes, so the cards left behind can still be fetched later.
  // It has to happen ahead of the reset, since r refers to the record itself.
  if (r.state == MakeState::StoppedLeft && !r.key.empty()) f.to_fetch.push_back(r.key);
  if (r.cancel) r.cancel->cancel();
  f.make.reset();
  return true;
}

bool make_stop(MakeFlow& f, uint64_t counter) {
  if (!f.make || f.make->counter != counter || f.make->state != MakeState::Running || !f.make->cancel)
    return false;
  // The grace period is stored before stop() is called, so that whoever reacts to the stop finds
  // it in place. The record keeps its counter, and make_settled later takes it out of Stopping.
  f.make->cancel->grace_ms.exchange(kMakeStopGraceMs);
  f.make->cancel->stop();
  f.make->state = MakeState::Stopping;
  return true;
}

const MakeRecord* topic_update_record(const MakeFlow& f, bool topic_page,
                                      const std::optional<std::string>& open_topic) {
  if (!topic_page || !open_topic || !f.make) return nullptr;
  const auto& r = *f.make;
  // dialog_pre_run is asked first because it guarantees the target that the path comparison reads.
  if (!dialog_pre_run(r) || !same_path(r.target->topic, *open_topic)) return nullptr;
  return &r;
}

DialogMode topic_dialog_mode(const MakeFlow& f, bool topic_page,
                             const std::optional<std::string>& open_topic) {
  // The order is the stacking of the dialogs: a removal question covers the topic list, and both
  // cover an update.
  if (f.removal) return DialogMode::Removal;
  if (f.listing) return DialogMode::Add;
  if (topic_update_record(f, topic_page, open_topic)) return DialogMode::Update;
  return DialogMode::None;
}

uint64_t topic_add_open(MakeFlow& f) {
  f.listing = Listing{};
  f.chosen.reset();
  f.notice.reset();
  // A new token for each opening: when the list is opened again, the answer for the earlier
  // opening carries the old number and topic_choices_settle drops it.
  return ++f.listing_token;
}

void topic_choices_settle(MakeFlow& f, uint64_t token, std::optional<std::vector<TopicChoiceRow>> rows,
                          const std::string& error) {
  if (!f.listing || token != f.listing_token) return;
  if (rows) {
    f.listing->state = Listing::State::Listed;
    f.listing->rows = std::move(*rows);
  } else {
    f.listing->state = Listing::State::Failed;
    f.listing->error = error;
  }
}

void topic_choose(MakeFlow& f, size_t row) {
  if (!f.listing || f.listing->state != Listing::State::Listed || row >= f.listing->rows.size()) return;
  // The path is kept and not the row number, so the choice does not depend on the position of the
  // row.
  f.chosen = f.listing->rows[row].path;
}

std::optional<uint64_t> topic_add_confirm(MakeFlow& f, const BlockContext& c,
                                          const std::vector<PickedRow>& picked) {
  if (!f.chosen) return std::nullopt;
  auto refs = rows_doc_refs(picked);
  // A block leaves the list and the choice as they are and puts its reason in the notice, so the
  // user can confirm again once it has passed.
  if (auto reason = topic_checks(c)) {
    f.notice = *reason;
    return std::nullopt;
  }
  if (!refs || refs->empty()) {
    f.notice = "选中的素材有变，关掉后重新勾选";
    return std::nullopt;
  }
  MakeTarget t{*f.chosen, {}};
  f.chosen.reset();
  f.listing.reset();
  f.notice.reset();
  // Placement 1 keeps this update out of the topic dialog, since dialog_pre_run asks for placement
  // 0.
  return make_begin(f, c, MakeKind::UpdateTopic, std::move(*refs), std::move(t), 1);
}

std::optional<uint64_t> topic_remove_confirm(MakeFlow& f, const BlockContext& c) {
  if (!f.removal) return std::nullopt;
  if (auto reason = topic_checks(c)) {
    f.notice = *reason;
    return std::nullopt;
  }
  // Copied before the reset below, because the topic and the document are still needed for the
  // target. With placement 0 the update then takes over the dialog that the removal question
  // leaves.
  RemovalRequest req = *f.removal;
  f.removal.reset();
  f.notice.reset();
  return make_begin(f, c, MakeKind::UpdateTopic, {}, MakeTarget{req.topic, {req.doc}}, 0);
}

Remake topic_remake(MakeFlow& f, const BlockContext& c, const std::optional<std::string>& open_topic) {
  if (!open_topic) return {};
  if (auto reason = topic_checks(c)) return {std::nullopt, reason};
  // No materials and no removals: the arguments name just the topic, which is then redone from the
  // sources it has.
  return {make_begin(f, c, MakeKind::UpdateTopic, {}, MakeTarget{*open_topic, {}}, 0), std::nullopt};
}

void topic_dialog_close(MakeFlow& f, bool topic_page, const std::optional<std::string>& open_topic) {
  // One close takes off one layer. This is read before the reset, so that closing a removal
  // question leaves an update beneath it alone.
  bool had_removal = f.removal.has_value();
  f.chosen.reset();
  f.notice.reset();
  f.removal.reset();
  if (had_removal) return;
  bool listing_was = f.listing.has_value();
  f.listing.reset();
  // Without a list on top, the close was meant for the update itself, and its estimate is
  // cancelled along with the record.
  if (!listing_was && topic_update_record(f, topic_page, open_topic)) parked_request_take(f);
}

void topic_dialog_navigate(MakeFlow& f, bool to_topic_page, bool to_materials,
                           const std::optional<std::string>& target_topic) {
  auto same_topic = [&](const std::string& p) {
    return to_topic_page && target_topic && same_path(p, *target_topic);
  };
  // An update that has not started its run goes away with its topic's page, while moving to the
  // page of the same topic keeps it. A run already under way is not touched by navigation.
  if (f.make && dialog_pre_run(*f.make) && !same_topic(f.make->target->topic)) parked_request_take(f);
  if (f.removal && !same_topic(f.removal->topic)) {
    f.removal.reset();
    f.notice.reset();
  }
  // The list for adding works on the materials picked there, so leaving for any other page drops
  // it together with the choice.
  if (!to_materials) {
    f.listing.reset();
    f.chosen.reset();
    f.notice.reset();
  }
}

DialogView topic_dialog_view(const MakeFlow& f, DialogMode mode, size_t picked,
                             std::optional<bool> local_only) {
  // The mode must come from topic_dialog_mode on the same flow: the branches read f.removal,
  // f.listing and f.make without checking that they are set.
  DialogView v;
  // A setting that has not been read yet counts as not local-only, as in capability_state.
  bool local = local_only && *local_only;
  auto guard = [&](DialogButton& b) {
    if (!local) return;
    b.enabled = false;
    b.tooltip = kLocalOnly;
  };
  std::string notice = f.notice.value_or("");
  switch (mode) {
    case DialogMode::None:
      return v;
    case DialogMode::Removal:
      v.kind = "topic-remove";
      v.title = "从专题里移出「" + f.removal->title + "」？";
      v.lines = {"移出后按剩下的素材整本重做，内容才会更新。下一步先估算点数，确认后才扣。"};
      v.notice = notice;
      v.cancel = btn("topic-dialog-cancel", "取消");
      v.ok = btn("topic-remove-ok", "移出", true, true);
      return v;
    case DialogMode::Add: {
      v.kind = "topic-add";
      v.title = "加进专题";
      v.lines = {"把选中的 " + std::to_string(picked) + " 份加进哪个专题："};
      const auto& l = *f.listing;
      v.notice = notice;
      if (l.state == Listing::State::Listing) v.lines.push_back("正在列出专题…");
      if (l.state == Listing::State::Listed && l.rows.empty())
        v.lines.push_back("库里还没有可以加进去的专题");
      if (l.state == Listing::State::Listed)
        for (const auto& r : l.rows)
          v.choices.emplace_back(r.title + "（" + std::to_string(r.chapters) + " 章）",
                                 f.chosen && same_path(*f.chosen, r.path));
      // A failed listing shows its own error in place of any earlier notice.
      if (l.state == Listing::State::Failed) v.notice = l.error;
      v.cancel = btn("topic-dialog-cancel", "取消");
      // The button stays disabled until a topic is chosen; the guard below can disable it further
      // but does not enable it.
      v.ok = btn("topic-add-ok", "加进去", true, f.chosen.has_value());
      guard(v.ok);
      return v;
    }
    case DialogMode::Update: {
      const auto& r = *f.make;
      v.kind = "make-update";
      v.title = "更新专题";
      if (r.state == MakeState::Estimating) {
        v.lines = {"正在估算点数…"};
        v.cancel = btn("make-cancel", "取消");
        v.ok = btn("make-start", "开始", true, false);
      } else if (r.state == MakeState::Confirming) {
        v.lines = {r.estimate};
        if (!r.removing.empty()) {
          v.lines.push_back("将从专题里移出：");
          for (const auto& n : r.removing) v.lines.push_back("· " + n);
        }
        v.cancel = btn("make-cancel", "取消");
        v.ok = btn("make-start", "开始", true, true);
      } else {
        // What remains is an update that failed before its run, so the message is the estimate's
        // failure, and retry is enabled just when the record allows it.
        v.notice = r.message;
        v.cancel = btn("make-close", "关闭");
        v.ok = btn("make-retry", "重试", true, r.retryable);
      }
      guard(v.ok);
      return v;
    }
  }
  return v;
}

}  // namespace varo_desktop::shell::make
