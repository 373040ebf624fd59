/*
 * Takes one sentence from the user through two command runs, sharing one AssistState. assist_start
 * hands out the estimate's command line, assist_estimate_done stores the price as pending,
 * assist_confirm turns that into the "-y" draft run, and assist_draft_done leaves the text in
 * arrived, from where assist_apply hands it out or moves it to kept. Two counters guard against
 * late answers: run tells whether a finished command is still the current one, and load_gen, with
 * the kind, whether the editor is still the one asked from. Both runs need busy at 0 to start.
 */
#include "desktop/shell/user_prefs/assist.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/records/recipe_summary.h"
#include "desktop/records/records.h"
#include "desktop/texts.h"

namespace varo_desktop::shell::user_prefs {

namespace {

using json = nlohmann::json;

// Ties a run to one opening of the editor: asked at load_gen 4, an editor reopened at 5 no longer
// fits, even with the same kind and text. An empty e.kind compares unequal to every string, so no
// selection never fits.
bool fits(const EditorNow& e, const std::string& kind, uint64_t load_gen) {
  return e.kind == kind && e.is_new && e.load_gen == load_gen;
}

// The "--" goes before kind and text so that a sentence starting with a dash is taken as text and
// not as an option.
std::vector<std::string> args_of(bool yes, const std::string& kind, const std::string& text) {
  std::vector<std::string> a;
  if (yes) a.push_back("-y");
  for (const char* w : {"prefs", "assist", "--json", "--"}) a.push_back(w);
  a.push_back(kind);
  a.push_back(text);
  return a;
}

// A negative number or one with a decimal point parses to another JSON number type, so it throws
// just as a missing key does.
uint64_t whole(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) throw records::ReadError("assist 的结果里没有按点的预估");
  return it->get<uint64_t>();
}

// Erasing first holds kept to one draft per kind; the newest wins.
void keep(AssistState& s, const std::string& kind, const std::string& name, const std::string& content) {
  std::erase_if(s.kept, [&](const KeptDraft& k) { return k.kind == kind; });
  s.kept.push_back({kind, name, content});
}

}  // namespace

std::optional<AssistRun> assist_start(AssistState& s, const EditorNow& e, const std::string& ask) {
  // These refusals are silent and leave an earlier error in place; a blank sentence, below, is the
  // one that gives a reason.
  if (s.busy != 0 || !e.kind || !e.assist_offered || !e.is_new) return std::nullopt;
  std::string text = records::unicode_trim(ask);
  if (text.empty()) {
    s.error = "先写一句想要什么样的。";
    return std::nullopt;
  }
  s.error.reset();
  s.busy = 1;
  ++s.run;
  return AssistRun{args_of(false, *e.kind, text), s.run, text, *e.kind, e.load_gen};
}

void assist_kind_changed(AssistState& s) {
  // Only an estimate is abandoned. Its late answer will fail the run check in assist_estimate_done
  // and so cannot clear busy, which is why it is cleared here. A draft under way (2) goes on, and
  // assist_apply decides where its text goes.
  if (s.busy == 1) {
    ++s.run;
    s.busy = 0;
  }
  s.pending.reset();
  s.error.reset();
}

void assist_ask_typed(AssistState& s) { s.error.reset(); }

Estimate assist_estimate_read(const std::string& answer) {
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so it ends
  // in the ReadError below.
  auto v = json::parse(answer, nullptr, false);
  if (!v.is_object() || !v.contains("estimate") || !v["estimate"].is_object())
    throw records::ReadError("assist 的结果里没有按点的预估");
  return {whole(v["estimate"], "expected_mc"), whole(v["estimate"], "prededuct_mc")};
}

Draft assist_draft_read(const std::string& answer, const std::string& kind) {
  auto v = json::parse(answer, nullptr, false);
  auto k = v.is_object() ? v.find("kind") : v.end();
  // The is_object test must stay first: for a non-object, k holds no element to read.
  if (!v.is_object() || k == v.end() || !k->is_string() || k->get<std::string>() != kind)
    throw records::ReadError("问的是 " + kind + "，回的不是");
  auto c = v.find("content");
  if (c == v.end() || !c->is_string()) throw records::ReadError("prefs assist 的结果里没有 content");
  auto n = v.find("name");
  return {n != v.end() && n->is_string() ? n->get<std::string>() : "", c->get<std::string>()};
}

std::string assist_error_text(const cli::RunFailure& f) {
  static const std::map<std::string, std::string> k{
      {"too_long", "描述太长了，改短一些。"},
      {"maybe_charged", "服务端这次没按预估回复，已停下。可能已经扣了点数，可以在账号里看一眼。"},
      {"invalid_content", "先写一句想要什么样的。"},
      {"estimate_unsupported", "现在还估不出这一次要用多少点数，没有开始，也没有扣，稍后再试。"},
  };
  return cli::error_object_message(f,
                                   {.code_text = [](const std::string& code) -> std::optional<std::string> {
                                      // k is static, so the lambda can use it without a capture.
                                      // An unlisted code gives nullopt and leaves the wording to
                                      // error_object_message.
                                      auto it = k.find(code);
                                      if (it == k.end()) return std::nullopt;
                                      return it->second;
                                    },
                                    .fallback = "没生成出来，再试一次。",
                                    .prefix = "没生成出来：",
                                    .context = 2});
}

std::optional<std::string> assist_estimate_done(AssistState& s, const AssistRun& r, const EditorNow& e,
                                                const Outcome<Estimate>& o) {
  // A stale answer must leave before busy is touched, because busy may by now belong to a newer
  // run.
  if (s.run != r.run) return std::nullopt;
  s.busy = 0;
  // Checked after busy is cleared, so an editor that moved on can start again. A failure is then
  // neither shown nor logged.
  if (!fits(e, r.kind, r.load_gen)) return std::nullopt;
  // Content of blanks alone counts as nothing to lose, so the question carries no warning for it.
  const bool replaces = !records::unicode_trim(e.content).empty();
  if (!o.value) {
    s.error = o.failure;
    return "偏好起草预估没拿到：" + (o.detail.empty() ? o.failure : o.detail);
  }
  s.pending =
      AssistPending{r.text, r.kind, r.load_gen, o.value->expected_mc, o.value->prededuct_mc, replaces};
  return std::nullopt;
}

std::optional<AssistQuestion> assist_question(const AssistState& s, const EditorNow& e,
                                              std::optional<uint64_t> available) {
  // An estimate that does not fit is hidden, not erased: it shows again if the editor matches once
  // more.
  if (!s.pending || !fits(e, s.pending->kind, s.pending->load_gen)) return std::nullopt;
  AssistQuestion q;
  q.sentence = s.pending->text;
  // Hundredths of a point, rounded up: the figure never promises less.
  q.text = credit_cost_line("初稿", s.pending->expected_mc, s.pending->prededuct_mc, available);
  if (s.pending->replaces) q.warning = "生成后换掉内容框里已写的。";
  return q;
}

void assist_cancel(AssistState& s) { s.pending.reset(); }

std::optional<AssistRun> assist_confirm(AssistState& s, const EditorNow& e) {
  if (!s.pending) return std::nullopt;
  // Taken out before the checks, so a confirmation is used up even when refused, and a second
  // click finds nothing to run.
  AssistPending p = std::move(*s.pending);
  s.pending.reset();
  if (s.busy != 0 || !fits(e, p.kind, p.load_gen)) return std::nullopt;
  // The content is recorded as it is at the confirmation, not at the estimate; text typed while
  // the question was open does not divert the draft.
  s.stash = AssistStash{p.kind, p.load_gen, e.content};
  s.busy = 2;
  ++s.run;
  // The sentence comes from the pending estimate, so the draft is for the text that was priced.
  return AssistRun{args_of(true, p.kind, p.text), s.run, p.text, p.kind, p.load_gen};
}

std::optional<std::string> assist_draft_done(AssistState& s, uint64_t run, const Outcome<Draft>& o) {
  if (s.run != run) return std::nullopt;
  s.busy = 0;
  // The stash is taken before the outcome is known, so a failed or blank draft leaves none behind.
  auto stash = std::move(s.stash);
  s.stash.reset();
  if (!o.value) {
    s.error = o.failure;
    return "偏好起草没成：" + (o.detail.empty() ? o.failure : o.detail);
  }
  if (records::unicode_trim(o.value->content).empty()) {
    s.error = "没读出风格要求：写写想要的语气、用词再试。";
    return std::nullopt;
  }
  if (!stash || !stash->content) return std::nullopt;
  s.arrived = AssistArrived{stash->content, o.value->name, o.value->content, stash->kind, stash->load_gen};
  return std::nullopt;
}

std::optional<Draft> assist_apply(AssistState& s, const EditorNow& e) {
  if (!s.arrived) return std::nullopt;
  AssistArrived a = std::move(*s.arrived);
  s.arrived.reset();
  // The comparison is exact: one added space sends the draft to kept, while text typed and deleted
  // again before this call still matches.
  if (fits(e, a.kind, a.load_gen) && a.stashed == e.content) return Draft{a.name, a.content};
  keep(s, a.kind, a.name, a.content);
  return std::nullopt;
}

void editor_fill(std::string& name, std::string& content, std::optional<std::string>& error, const Draft& d) {
  if (records::unicode_trim(name).empty()) name = d.name;
  content = d.content;
  error.reset();
}

// The pointer goes into s.kept and is invalid once a draft is added or dropped.
const KeptDraft* kept_for(const AssistState& s, const EditorNow& e) {
  if (!e.kind || !e.is_new) return nullptr;
  for (const auto& k : s.kept)
    if (k.kind == *e.kind) return &k;
  return nullptr;
}

std::optional<Draft> kept_fill(AssistState& s, const EditorNow& e) {
  const KeptDraft* k = kept_for(s, e);
  if (!k) return std::nullopt;
  // Copied before kept_drop, which erases the element k points to.
  Draft d{k->name, k->content};
  kept_drop(s, e);
  return d;
}

void kept_drop(AssistState& s, const EditorNow& e) {
  if (!e.kind || !e.is_new) return;
  std::erase_if(s.kept, [&](const KeptDraft& k) { return k.kind == *e.kind; });
}

}  // namespace varo_desktop::shell::user_prefs
