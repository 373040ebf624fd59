/*
 * Takes one EntryEditor through opening, reading and saving, and turns the inputs into `varo
 * prefs` command lines. pref_open sets the target and raises load_gen; for Edit and View the
 * read's answer then comes to pref_open_apply, which stores it only while the counter is
 * unchanged. A save goes from pref_save_plan to pref_write_command, has its answer checked by
 * pref_write_check and ends in pref_save_done. The saving flag is read and cleared here but not
 * raised, so the caller must set it when it starts a write; while it is up, opening, cancelling
 * and planning are refused.
 */
#include "desktop/shell/user_prefs/entry_editor.h"

#include "desktop/records/records.h"

namespace varo_desktop::shell::user_prefs {

namespace {

constexpr const char* kMismatch = "可能版本不匹配，请将 varo 更新到最新版";
constexpr const char* kNotSaved = "没存上，再试一次。";

// Strips ASCII blanks only, so an ideographic space counts as text here. For " a b " the first and
// last kept positions are 1 and 3, giving a length of 3.
std::string entry_editor_trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Unwraps nested cleanup errors down to the cause; a wrapper without an inner error is returned
// itself. The reference lives no longer than e.
const cli::RunError& innermost(const cli::RunError& e) {
  return e.kind == cli::RunError::Kind::WithCleanup && e.inner ? innermost(*e.inner) : e;
}

}  // namespace

void pref_reset(EntryEditor& e) {
  e.target.reset();
  e.error.reset();
  e.loaded = {};
  e.saving = false;
  // The counter is raised, never set back, so a read or save still under way carries an old number
  // and its end is ignored. fill is left alone, since the next opening replaces it.
  ++e.load_gen;
}

bool prefs_editor_reset_click(EntryEditor& e) {
  // A reset now would move the counter, and pref_save_done would then ignore the write's outcome.
  if (e.saving) return false;
  pref_reset(e);
  return true;
}

OpenStep pref_open(EntryEditor& e, const PrefKindInfo* kind, const PrefTarget& t) {
  if (!kind || e.saving) return OpenStep::Nothing;
  // Kind and slug must both match to count as a toggle: going from View to Edit of one entry is a
  // new opening.
  if (e.target && *e.target == t) {
    pref_reset(e);
    return OpenStep::Closed;
  }
  ++e.load_gen;
  e.target = t;
  e.error.reset();
  e.loaded = {};
  using K = PrefTarget::Kind;
  // New and Delete have nothing to read, so they are Ready at once; Edit and View stay Loading
  // until pref_open_apply.
  if (t.kind == K::New) {
    e.loaded.state = EntryLoaded::State::Ready;
    e.loaded.content = "";
  } else if (t.kind == K::Delete) {
    e.loaded.state = EntryLoaded::State::Ready;
  }
  // The empty fill wipes the texts of the entry shown before while a read is under way. An Edit
  // gets its focus later, with the loaded text.
  e.fill = PrefFill{.focus = t.kind == K::New};
  return t.kind == K::Edit || t.kind == K::View ? OpenStep::Read : OpenStep::Opened;
}

bool pref_open_apply(EntryEditor& e, const PrefKindInfo* kind, uint64_t gen,
                     const std::variant<PrefEntry, std::string>& result) {
  // If entry A opens at counter 1 and B at 2, A's late answer carries 1 and is dropped instead of
  // landing in B.
  if (gen != e.load_gen || !e.target) return false;
  if (auto* failure = std::get_if<std::string>(&result)) {
    e.loaded = {.state = EntryLoaded::State::Failed, .failure = *failure};
    return true;
  }
  const auto& entry = std::get<PrefEntry>(result);
  // What is stored here is the baseline that pref_unsaved_name and pref_save_plan compare the
  // inputs with.
  e.loaded = {.state = EntryLoaded::State::Ready, .name = entry.row.name, .content = entry.content};
  if (e.target->kind == PrefTarget::Kind::Edit)
    e.fill = PrefFill{.name = entry.row.name, .content = entry.content.value_or(""), .focus = true};
  else if (e.target->kind == PrefTarget::Kind::View)
    e.fill = PrefFill{.content = entry.content.value_or("")};
  (void)kind;
  return true;
}

std::string pref_read_failure_text(const cli::RunFailure& f) {
  if (innermost(f.error).kind == cli::RunError::Kind::Shape) return kMismatch;
  return cli::error_object_message(f, {.fallback = cli::run_error_message(f.error, 3), .prefix = ""});
}

std::optional<std::string> pref_unsaved_name(const EntryEditor& e, const std::string& name,
                                             const std::string& content) {
  if (!e.target || e.saving) return std::nullopt;
  // A fill still waiting is what the inputs are about to show, so it is compared in place of their
  // present text, which may belong to the entry before.
  const std::string& n = e.fill ? e.fill->name : name;
  const std::string& c = e.fill ? e.fill->content : content;
  switch (e.target->kind) {
    case PrefTarget::Kind::New:
      if (!entry_editor_trimmed(n).empty() || !entry_editor_trimmed(c).empty())
        return entry_editor_trimmed(n).empty() ? "新建的偏好" : entry_editor_trimmed(n);
      return std::nullopt;
    case PrefTarget::Kind::Edit:
      // Until the read is in, there is no baseline, and any text would look like a change.
      if (e.loaded.state != EntryLoaded::State::Ready) return std::nullopt;
      // Names are compared trimmed but content exactly: "A " against "A" is no change, while one
      // added newline in the content is. A name that was blanked out is reported under its loaded
      // name.
      if (entry_editor_trimmed(n) != entry_editor_trimmed(e.loaded.name) ||
          c != e.loaded.content.value_or(""))
        return entry_editor_trimmed(n).empty() ? e.loaded.name : entry_editor_trimmed(n);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

SavePlan pref_save_plan(const EntryEditor& e, const PrefKindInfo* kind, const std::string& name,
                        const std::string& content) {
  SavePlan p;
  if (!kind || e.saving) return p;
  // Checked before the switch below, so its default branch is left with Delete alone.
  if (!e.target || e.target->kind == PrefTarget::Kind::View) {
    p.step = SavePlan::Step::Close;
    return p;
  }
  p.write.pref_kind = kind;
  switch (e.target->kind) {
    case PrefTarget::Kind::New:
      p.write.kind = PrefWrite::Kind::Create;
      p.write.name = name;
      p.write.content = content;
      break;
    case PrefTarget::Kind::Edit:
      // The step is still Nothing here, so saving an entry that is loading or failed does nothing.
      if (e.loaded.state != EntryLoaded::State::Ready) return p;
      p.write.kind = PrefWrite::Kind::Change;
      p.write.slug = e.target->slug;
      // Only changed fields are set; pref_write_command leaves out the unset ones. The trimmed
      // form serves the comparison, and the name is passed on as typed.
      if (entry_editor_trimmed(name) != entry_editor_trimmed(e.loaded.name)) p.write.name = name;
      if (content != e.loaded.content.value_or("")) p.write.content = content;
      if (!p.write.name && !p.write.content) {
        p.step = SavePlan::Step::Close;
        return p;
      }
      break;
    default:
      p.write.kind = PrefWrite::Kind::Remove;
      p.write.slug = e.target->slug;
  }
  p.step = SavePlan::Step::Write;
  return p;
}

WriteCommand pref_write_command(const PrefWrite& w) {
  WriteCommand c;
  // pref_kind must not be null; pref_save_plan sets it in every plan whose step is Write.
  const std::string kind = w.pref_kind->kind;
  // Counts bytes, not characters: "正文" in UTF-8 gives --bytes=6.
  auto bytes = [](const std::string& s) { return "--bytes=" + std::to_string(s.size()); };
  switch (w.kind) {
    case PrefWrite::Kind::Create: {
      std::string content = w.content.value_or("");
      // The content travels on standard input with "-" in its place, and the "--" keeps a name
      // starting with a dash from being read as an option.
      c.args = {"prefs", "new", "--json", bytes(content), "--", kind, w.name.value_or(""), "-"};
      c.input = content;
      break;
    }
    case PrefWrite::Kind::Change:
      c.args = {"prefs", "set", "--json"};
      // Joined with "=" so that a name starting with a dash stays the value of this option.
      if (w.name) c.args.push_back("--name=" + *w.name);
      if (w.content) c.args.push_back(bytes(*w.content));
      c.args.insert(c.args.end(), {"--", kind, w.slug});
      // A change of the name alone sends neither "-" nor input.
      if (w.content) {
        c.args.push_back("-");
        c.input = *w.content;
      }
      break;
    case PrefWrite::Kind::Remove:
      c.args = {"prefs", "rm", "--json", "--", kind, w.slug};
  }
  return c;
}

PrefRow pref_write_check(const std::string& answer, const PrefWrite& w) {
  // One row read as the listing reads its rows; a kind it does not know
  // leaves nothing.
  auto rows = settings::prefs_list_read("[" + answer + "]");
  if (rows.empty()) throw records::ReadError("写回的条目是认不出的类");
  const PrefRow& r = rows[0];
  // Kinds are compared by address, so w.pref_kind must point to the same object the list reader
  // gives its rows.
  if (r.kind != w.pref_kind || !r.mine)
    throw records::ReadError("要写的是 " + std::string(w.pref_kind->kind) + " 里我的，CLI 报的是 " +
                             r.kind->kind + " 里的 " + (r.mine ? "Mine" : "Builtin"));
  // A new entry has no slug in the request, so there is nothing to compare for Create.
  if (w.kind != PrefWrite::Kind::Create && r.slug != w.slug)
    throw records::ReadError("要写的是 " + w.slug + "，CLI 报的是 " + r.slug);
  return r;
}

std::optional<std::string> pref_write_error_text(const std::string& code) {
  static const std::pair<const char*, const char*> table[] = {
      {"too_long", "内容太长了，删短一些再存。"},
      {"invalid_content", "内容是空的或写法不对，改好再存。"},
      {"name_taken", "这一类里已经有一条叫这个名字了，换个名字。"},
      {"unreadable", "这一条存坏了，删掉重建。"},
      {"missing_placeholder", "内容里要有 {{text}}，标出要改的正文放在哪。"},
      {"estimate_unsupported", "现在还估不出这一次要用多少点数，没有开始，也没有扣，稍后再试。"},
      {"not_found", "这一条已经不在了，可能刚在别处删掉。"},
      {"io_failed", "没存上，再试一次。"},
      {"name_builtin", "和内置的一条重名了，换个名字。"},
      {"name_invalid",
       "这个名字用不了：别空着、别全是数字、别超过 40 个字，也别带 / 或像「.css」这样的结尾。"},
      {"name_reserved", "这个名字另有用处，换个名字。"},
      {"size_mismatch", "内容没传完整，没有存上，再点一次保存。"},
      {"maybe_charged", "服务端这次没按预估回复，已停下。可能已经扣了点数，可以在账号里看一眼。"},
  };
  for (const auto& [c, t] : table)
    if (code == c) return std::string(t);
  return std::nullopt;
}

std::string pref_write_failure_text(const cli::RunFailure& f) {
  // An error object takes precedence even when the shape was wrong, because it can name the actual
  // reason.
  if (!f.error_object && innermost(f.error).kind == cli::RunError::Kind::Shape) return kMismatch;
  return cli::error_object_message(
      f, {.code_text = pref_write_error_text, .fallback = kNotSaved, .prefix = "没存上："});
}

void pref_save_done(EntryEditor& e, uint64_t gen, const std::optional<std::string>& failure) {
  // While saving, the counter can move only through pref_reset, which has already cleared the
  // flag.
  if (gen != e.load_gen) return;
  e.saving = false;
  // A failure leaves target and loaded as they were, so the save can be tried again. Success
  // raises the counter through pref_reset, so a second call with the same gen has no effect.
  if (failure)
    e.error = *failure;
  else
    pref_reset(e);
}

}  // namespace varo_desktop::shell::user_prefs
