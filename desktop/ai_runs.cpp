/*
 * Turns a chosen AI action into the command line that runs it, the labels the panel shows and the
 * ticket that lets its result be fetched later, and holds the rules for recipe-run slots and
 * picked rows. An AiChoice starts in ai_choice_new, may be adjusted by the caller, and is then
 * read by ai_tool_args and ai_ticket_build. No state lives here: the slot functions change the
 * RecipeRunSlot they are given and share drop_current, so that a replaced run's token is marked
 * cancelled.
 */
#include "desktop/ai_runs.h"

namespace fs = std::filesystem;

namespace varo_desktop {
namespace {

// Both tables are read with the same index, and lang_code_index maps codes back in this order, so
// an entry moved here must move in all three places.
constexpr const char* kLangLabels[] = {"中文", "英文", "日文", "韩文", "法文", "德文", "西班牙文", "俄文"};
constexpr const char* kLangCodes[] = {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"};

std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  // A dot at position 0 belongs to the name: ".notes" stays whole, while "a.b.md" gives "a.b".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

void drop_current(RecipeRunSlot& s) {
  // The token is shared with the starter of the run, so the store still reaches it after the slot
  // lets go of the run.
  if (s.current && s.current->token) s.current->token->store(2);
  s.current.reset();
}

}  // namespace

const char* ai_lang_label(uint8_t i) { return i < 8 ? kLangLabels[i] : kLangLabels[0]; }
const char* ai_lang_code(uint8_t i) { return i < 8 ? kLangCodes[i] : kLangCodes[0]; }

AiChoice ai_choice_new(AiKind kind, std::optional<std::string> template_path) {
  AiChoice c;
  c.kind = kind;
  if (kind == AiKind::Translate) c.prompt = std::move(template_path);
  if (kind == AiKind::Improve) c.prompt = "writing_master";
  return c;
}

std::optional<uint8_t> summary_mode_parse(std::string_view text) {
  if (text == "both") return 0;
  if (text == "simple") return 1;
  if (text == "detail") return 2;
  return std::nullopt;
}

std::vector<std::string> ai_tool_args(const AiChoice& c, const std::string& path) {
  switch (c.kind) {
    case AiKind::Translate: {
      std::vector<std::string> a{"tools", "translate", path, "--target", ai_lang_code(c.lang)};
      if (c.prompt) {
        a.push_back("--prompt");
        // A translation prompt is a template path and goes out behind "@", as in "@/t/tpl.md"; the
        // other kinds pass the prompt text as it is.
        a.push_back("@" + *c.prompt);
      }
      return a;
    }
    case AiKind::Summarize: {
      std::vector<std::string> a{"tools", "summarize", path};
      if (c.style == 1) a.push_back("--simple");
      if (c.style == 2) a.push_back("--detail");
      if (c.prompt) {
        a.push_back("--prompt");
        a.push_back(*c.prompt);
      }
      return a;
    }
    case AiKind::Improve:
      return {"tools", "improve", path, "--prompt", c.prompt.value_or("writing_master")};
  }
  return {};
}

std::string ai_kind_label(AiKind k, uint8_t lang) {
  if (k == AiKind::Translate) return std::string("翻译成") + ai_lang_label(lang);
  return k == AiKind::Summarize ? "出摘要" : "优化";
}
std::string ai_running_label(AiKind k, uint8_t lang) {
  if (k == AiKind::Translate) return std::string("正在翻译成") + ai_lang_label(lang) + "…";
  return k == AiKind::Summarize ? "正在出摘要…" : "正在优化…";
}
std::string ai_done_label(AiKind k, uint8_t lang) {
  if (k == AiKind::Translate) return std::string("已译成") + ai_lang_label(lang);
  return k == AiKind::Summarize ? "摘要出好了" : "优化好了";
}

std::optional<std::string> ai_output_name(const fs::path& doc, const fs::path& output) {
  // The comparison is textual and does not resolve symlinks, so one folder reached by two routes
  // counts as two.
  if (doc.parent_path().lexically_normal() != output.parent_path().lexically_normal()) return std::nullopt;
  std::string lead = stem_of(doc.filename().string()) + "_";
  std::string name = output.filename().string();
  // The name must be longer than the lead: for "paper.md" the lead is "paper_", so "paper_en.md"
  // gives "en.md" and a bare "paper_" gives nothing.
  if (name.size() <= lead.size() || name.compare(0, lead.size(), lead) != 0) return std::nullopt;
  return name.substr(lead.size());
}

pending::AiPending ai_ticket_build(const fs::path& doc, const std::string& task, const fs::path& output,
                                   bool charged, const AiChoice& c, uint64_t now) {
  pending::AiPending p;
  p.task = task;
  p.charged = charged;
  p.body = doc.string();
  p.kind = c.kind == AiKind::Translate ? "translate" : c.kind == AiKind::Summarize ? "summarize" : "improve";
  if (c.kind == AiKind::Translate) p.lang = ai_lang_code(c.lang);
  p.at = now;
  p.output = ai_output_name(doc, output);
  return p;
}

std::pair<uint64_t, RunToken> recipe_run_slot_start(RecipeRunSlot& s, std::string name) {
  // Raised before the run is built, so the slot, the run and the returned pair carry the same
  // number.
  ++s.counter;
  auto token = std::make_shared<std::atomic<uint8_t>>(0);
  drop_current(s);
  s.current = RecipeRun{std::move(name), std::nullopt, s.counter, token};
  return {s.counter, token};
}

void recipe_run_slot_set(RecipeRunSlot& s, std::string name, std::string second) {
  drop_current(s);
  // The counter is not raised and the token is null, so there is nothing to mark when this entry
  // is replaced.
  s.current = RecipeRun{std::move(name), std::move(second), s.counter, nullptr};
}

void recipe_run_slot_reset(RecipeRunSlot& s) {
  // Without this step, an entry set after the reset would carry the number of the run just
  // dropped.
  ++s.counter;
  drop_current(s);
  s.rows.reset();
  s.result.reset();
}

std::optional<std::vector<std::pair<fs::path, uint8_t>>> rows_doc_refs(const std::vector<PickedRow>& rows) {
  if (rows.empty()) return std::nullopt;
  std::vector<std::pair<fs::path, uint8_t>> out;
  for (const auto& r : rows) {
    // One busy or pathless row rejects the whole pick; leaving it out silently would act on fewer
    // documents than were picked.
    if (r.busy || !r.path) return std::nullopt;
    out.emplace_back(*r.path, r.kind);
  }
  return out;
}

std::optional<std::vector<std::pair<fs::path, uint8_t>>> rows_doc_refs_multi(
    const std::vector<PickedRow>& rows, bool limited, size_t limit) {
  if (rows.size() < 2 || (limited && rows.size() > limit)) return std::nullopt;
  return rows_doc_refs(rows);
}

std::string batch_row_failure(const cli::RunError& e, const std::optional<FailingStep>& step) {
  auto reason = cli::run_error_code(e);
  if (step) {
    std::string head = "第 " + std::to_string(step->number) + " 步「" + step->name + "」";
    if (reason) return head + "未完成：" + cli::run_error_message(e, 2);
    return head + "没成";
  }
  // Only a plain exit without a known code falls through to the general text; a timeout, for
  // example, has a message of its own.
  if (reason || e.kind != cli::RunError::Kind::Exit) return cli::run_error_message(e, 2);
  return "没跑成，再试一次。";
}

}  // namespace varo_desktop
