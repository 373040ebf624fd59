// `library reconvert`: converting library documents again from the
// originals the library kept. Each document is converted by a child run of
// this program into the library; then the new result either replaces the
// old document (never edited), is dropped (nothing changed), or is kept
// beside it with the command that would swap them.
#include "cli/library/reconvert_command.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "core/items/front_matter.h"
#include "core/landing/commit.h"
#include "core/library/edit/edit.h"
#include "core/library/handle.h"
#include "core/library/reconvert_source.h"
#include "core/library/replace_swap.h"
#include "core/recipe/child_args.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/reconvert_child.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* kBin = "回收站";

// Writes one line without indentation, so each record stays a single line. Invalid UTF-8, which a
// path may contain, is replaced instead of making dump() throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json reason_of(const Error& e) {
  if (auto c = e.code()) return *c;
  return nullptr;
}

fs::path absolute_of(const std::string& text) {
  if (text.empty()) throw Error("cannot make an empty path absolute");
  return fs::absolute(fs::path(text)).lexically_normal();
}

// `message` must hold one `{}` for the path. It is not known at compile time, hence fmt::runtime.
// Any read failure becomes an Error, which the per-document handling in `run` can catch.
std::string read_or(const fs::path& p, const std::string& message) {
  try {
    return platform::read_file(p);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format(fmt::runtime(message), p.string()));
  }
}

// A word as a shell reads it back: quoted when it holds anything special.
std::string shell_word(const std::string& w) {
  // An empty word also needs quotes, or it would vanish from the command line.
  if (!w.empty() &&
      w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:@%+,") ==
          std::string::npos)
    return w;
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: `it's` becomes `'it'\''s'`.
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What became of one document, ready for either output form. `reason` is the child's remark on a
// poor result, while `note_reason` tells why the old document was kept. `note_reason` and
// `replace` are filled only for "saved".
struct Outcome {
  std::string outcome;  // identical, updated, saved, filled, incomplete, added
  fs::path output;
  std::optional<std::string> reason;
  std::optional<std::string> note;
  std::optional<std::string> note_reason;
  std::vector<std::string> replace;
};

// The child converted nothing: its own error code, when it named one, is
// the entry's reason.
struct ChildFailed {
  std::string text;
  std::optional<std::string> code_word;
  std::string message() const { return text; }
  std::optional<std::string> code() const { return code_word; }
};

// A result that was really produced. `reason` may still be set, and then the result exists but is
// incomplete or has little text.
struct ChildResult {
  fs::path output;
  std::optional<std::string> reason;
  std::optional<std::string> item_id;
};

// A missing key and a value that is not a string, such as null, both give no value, so callers
// need no separate null check.
std::optional<std::string> text_at(const json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Handles one command call. `run` goes through the documents, picks `failed_entry` or
// `body_document` for each, and both get their new result from `convert`. The Outcome they return
// goes to `entry_of` for JSON or `human_line` for text; failures travel as Error and are caught
// per document in `run`.
class Reconvert {
 public:
  Reconvert(const DispatchEnv& env, fs::path dir, bool as_json, bool yes)
      : env_(env), dir_(std::move(dir)), json_(as_json), yes_(yes) {}

  std::ostream& out() const { return env_.out ? *env_.out : std::cout; }
  std::ostream& err() const { return env_.err ? *env_.err : std::cerr; }

  std::vector<std::string> child_base(const fs::path& doc) const {
    return recipe::reconvert_child_command(dir_, library::reconvert_source(doc), env_.program);
  }

  // Estimate mode: the child's lines go through unchanged.
  void estimate(const std::string& given) {
    fs::path doc;
    // A failure becomes a warning line in the same output stream, so the remaining documents are
    // still estimated.
    try {
      doc = absolute_of(given);
      auto argv = child_base(doc);
      argv.insert(argv.end(), {"--estimate", "--progress", "ndjson"});
      bool any = false;
      auto run = platform::run_foreground(argv, true, [&](const std::string& line) {
        any = true;
        out() << line << "\n";
        // Flushed line by line so that a reader sees progress while the child is still running.
        out().flush();
      });
      // The order picks the most telling message: not started, then silent, then a failing exit
      // code. In the last case the child's lines have already been passed on, and the warning
      // follows them.
      if (!run.started) throw Error(run.start_error).wrap("起不了 varo 估算");
      if (!any) throw Error("读不到估算输出");
      if (run.exit_code != 0) throw Error("估算没成，旧稿没动");
    } catch (const Error& e) {
      out() << dump({{"type", "warning"},
                     {"input", doc.empty() ? given : doc.string()},
                     {"reason", reason_of(e)},
                     {"message", e.alternate()}})
            << "\n";
    }
  }

  ChildResult convert(const fs::path& doc) {
    auto argv = child_base(doc);
    argv.insert(argv.end(), {"--retry-entry", doc.string(), "--json"});
    if (yes_) argv.push_back("-y");
    std::optional<json> result;
    std::optional<std::string> error_reason, error_text;
    auto run = platform::run_foreground(argv, false, [&](const std::string& line) {
      // Lines that are not JSON objects are skipped, so other text printed by the child does no
      // harm.
      json j = json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) return;
      // The first object with an `input` member is the result; later ones do not replace it.
      if (!result && j.contains("input")) result = j;
      if (text_at(j, "type") == "error") {
        const json* inner = j.contains("error") && j["error"].is_object() ? &j["error"] : nullptr;
        // The reason inside the nested error object goes before the outer `code`. With several
        // error lines, a later one overwrites the values of an earlier one.
        if (inner && text_at(*inner, "reason"))
          error_reason = text_at(*inner, "reason");
        else if (auto c = text_at(j, "code"))
          error_reason = c;
        if (auto m = text_at(j, "message"))
          error_text = m;
        else if (inner)
          error_text = text_at(*inner, "message");
      }
    });
    if (!run.started) throw Error(run.start_error).wrap("起不了 varo 转换");
    std::optional<std::string> reason = result ? text_at(*result, "reason") : std::nullopt;
    std::optional<std::string> output = result ? text_at(*result, "output") : std::nullopt;
    // Success is judged by the output path. For `{"input":"a.pdf","output":null,"reason":"other"}`
    // there is no path, so ChildFailed is thrown with the code `other`; the result's own reason
    // goes before that of an error line.
    if (!output) {
      const auto code = reason ? reason : error_reason;
      if (!error_text && result) error_text = text_at(*result, "error");
      ChildFailed f{fmt::format("没有转出新结果{}，旧稿没动", code ? fmt::format("（{}）", *code) : ""),
                    code};
      if (error_text && !error_text->empty()) throw Error::of(std::move(f), Error(*error_text));
      throw Error::of(std::move(f));
    }
    return {fs::path(*output), reason, text_at(*result, "item_id")};
  }

  // The new entry that took a poor result is marked as not converted too.
  void mark_added(const ChildResult& r, const fs::path& source_hint) {
    // Problems with the mark are logged and not reported as a failed conversion, because the new
    // entry already exists by now.
    if (!r.item_id) {
      spdlog::warn("另收的那份没有条目键，记不下「没转成」：{}", r.output.string());
      return;
    }
    library::WriteHandle h;
    try {
      h = library::library_open_guarded(dir_);
    } catch (const Error& e) {
      spdlog::warn("拿不到写库锁（{}）", e.alternate());
      return;
    }
    landing::InputWarning w;
    w.name = source_hint.filename().string();
    w.reason = r.reason.value_or("other");
    // Tries twice at most; the second failure is only logged.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        landing::convert_failed_mark(h, r.output, w);
        return;
      } catch (const std::exception& e) {
        if (attempt == 0)
          spdlog::warn("另收的那一条没能记下「没转成」（{}）", e.what());
        else
          spdlog::warn("另收的那一条还是没能记下「没转成」（{}）", e.what());
      }
    }
  }

  Outcome failed_entry(const fs::path& doc, const fs::path& entry) {
    // Found before the child writes into the library, so the mark later names the source as it
    // stood when the conversion began.
    const std::string source = library::reconvert_source(doc);
    ChildResult r = convert(doc);
    // Canonical paths make links and different spellings of one folder compare equal. For the
    // entry `/lib/docs/d/A`, an output `/lib/docs/d/A/A.md` is inside and `/lib/docs/d/A-2/A.md`
    // is a new entry. A path that cannot be resolved counts as outside.
    const auto a = recipe::canonical_path_or_none(r.output.parent_path()),
               b = recipe::canonical_path_or_none(entry);
    const bool inside = a && b && *a == *b;
    Outcome o;
    o.output = r.output;
    o.reason = r.reason;
    if (inside && !r.reason) {
      o.outcome = "filled";
      o.note = fmt::format("已转好，正文收进了这一条：{}", r.output.string());
    } else if (inside) {
      o.outcome = "incomplete";
      o.note = fmt::format("新结果不完整或文字很少（{}），放进了这一条，但还算没转成", *r.reason);
    } else {
      o.outcome = "added";
      o.note = r.reason
                   ? fmt::format("没能收进原来那一条，另收成了新的一条，而且新结果不完整或文字很少（{}）",
                                 *r.reason)
                   : std::string("没能收进原来那一条，另收成了新的一条");
      // Only a poor result is marked; a complete one in a new entry counts as converted.
      if (r.reason) mark_added(r, source);
    }
    return o;
  }

  // Takes a snapshot, converts, then compares under the write handle. The old document is replaced
  // only when the comparison finds it untouched; otherwise both copies stay and the outcome is
  // "saved".
  Outcome body_document(const fs::path& doc) {
    // What the old document held before the new result was made: an edit
    // made meanwhile keeps it from being replaced.
    std::error_code ec;
    // A leftover journal means an earlier swap was cut short, so it is settled before the snapshot
    // is taken. The handle is a temporary and is released at the end of this statement, before the
    // child runs.
    if (fs::exists(doc.parent_path() / library::kSwapJournal, ec))
      library::swap_recover(*library::library_open_guarded(dir_), doc.parent_path());
    const std::string snapshot = read_or(doc, "读不出 {}");
    ChildResult r = convert(doc);
    // The text is not used; the read makes the run fail here if the old document disappeared
    // during the conversion.
    read_or(doc, "读不出 {}");
    const std::string fresh = read_or(r.output, "读不出新结果 {}");
    // Opened only after the child has ended, since the child writes into the same library. From
    // here on, comparing and replacing happen under one handle.
    auto h = library::library_open_guarded(dir_);
    Outcome o;
    o.output = r.output;
    o.reason = r.reason;
    // Shared by the cases that keep both documents. `o.output` still points to the new copy, and
    // `replace` holds the arguments of the command that would swap the two.
    const auto saved = [&](const char* why, std::string note) {
      o.outcome = "saved";
      o.note_reason = why;
      o.note = std::move(note);
      o.replace = recipe::library_replace_args(dir_, doc, r.output);
    };
    // Leaves before the comparison, so an incomplete result cannot replace a complete old
    // document.
    if (r.reason) {
      saved("incomplete", fmt::format("新结果不完整或文字很少（{}），没有换下旧稿", *r.reason));
      return o;
    }
    // The new result is passed without its front matter, so only its body takes part in the
    // comparison.
    switch (library::product_edit_state(doc, snapshot, items::front_matter_body(fresh))) {
      case library::ProductEditState::Same:
        try {
          // The new copy is the one thrown away. The output moves to the old document only after
          // that worked; if it fails, two equal copies remain and the outcome turns into "saved".
          library::library_entry_trash(*h, r.output);
          o.outcome = "identical";
          o.output = doc;
        } catch (const Error& e) {
          saved("trash_failed",
                fmt::format("新结果与旧稿一字不差，但新的那份没能移到{}（{}）", kBin, e.alternate()));
        }
        break;
      case library::ProductEditState::Untouched:
        try {
          library::reconvert_swap(*h, doc, r.output, snapshot);
          o.outcome = "updated";
          o.output = doc;
        } catch (const Error& e) {
          // Here the swap stopped halfway, so "saved", which claims that the old document is still
          // in place, would be wrong. `run` reports which files were moved and what was left over.
          if (e.find<PartlyReplaced>()) throw;
          saved("replace_failed", fmt::format("没能原地换（{}）", e.alternate()));
        }
        break;
      case library::ProductEditState::ChangedOrUnknown:
        saved("modified", "旧稿导入后改过，或是早先导入的、判不出改没改过，所以没有覆盖");
        break;
    }
    return o;
  }

  // The keys are the same for each successful outcome, with null where there is no value, so a
  // reader need not test whether they exist.
  json entry_of(const fs::path& doc, const Outcome& o) const {
    return {{"doc", doc.string()},
            {"ok", true},
            {"outcome", o.outcome},
            {"output", o.output.string()},
            {"reason", o.reason ? json(*o.reason) : json(nullptr)},
            {"replace", o.replace.empty() ? json(nullptr) : json(o.replace)},
            {"note", o.note ? json(*o.note) : json(nullptr)},
            {"note_reason", o.note_reason ? json(*o.note_reason) : json(nullptr)},
            {"error", nullptr}};
  }

  void human_line(const fs::path& doc, const Outcome& o) const {
    if (o.outcome == "identical") out() << fmt::format("没有变化，旧稿就是最新结果：{}\n", doc.string());
    if (o.outcome == "updated") out() << fmt::format("已换成新结果（你没改过这份）：{}\n", doc.string());
    if (o.outcome == "filled") out() << fmt::format("已转好，正文收进了这一条：{}\n", o.output.string());
    if (o.outcome == "incomplete" || o.outcome == "added")
      out() << fmt::format("{}：{}\n", o.note.value_or(""), o.output.string());
    if (o.outcome == "saved") {
      // Builds a line to paste into a shell: the program's file name, or `varo` when it is
      // unknown, then the quoted arguments. A path such as `/lib/my docs/A.md` is quoted because
      // of its space.
      std::string line = shell_word(env_.program.empty() ? "varo" : env_.program.filename().string());
      for (const auto& w : o.replace) line += " " + shell_word(w);
      out() << fmt::format(
          "{}。\n  旧稿：{}\n  新结果另存在：{}\n  "
          "要用新的换下旧稿（旧稿移到{}，条目信息、原件、译文等照留）：{}\n",
          o.note.value_or(""), doc.string(), o.output.string(), kBin, line);
    }
  }

  int run(const std::vector<std::string>& docs, bool estimate_only) {
    if (estimate_only) {
      for (const auto& d : docs) estimate(d);
      return 0;
    }
    json results = json::array();
    size_t failed = 0;
    for (const auto& given : docs) {
      fs::path doc;
      try {
        doc = absolute_of(given);
        std::error_code ec;
        const bool folder = fs::is_directory(fs::symlink_status(doc, ec));
        // A folder is itself the entry that failed to convert. For a file, the parent folder is
        // the entry, and it takes this way only when it is marked as not converted.
        const bool failed_entry_doc = folder || library::item_convert_failed_in(doc.parent_path());
        Outcome o =
            failed_entry_doc ? failed_entry(doc, folder ? doc : doc.parent_path()) : body_document(doc);
        if (json_)
          results.push_back(entry_of(doc, o));
        else
          human_line(doc, o);
      } catch (const Error& e) {
        // One failed document does not stop the others; it is counted and reported in its place.
        ++failed;
        const std::string shown = doc.empty() ? given : doc.string();
        if (json_) {
          json entry{{"doc", shown}, {"ok", false}, {"error", e.alternate()}, {"reason", reason_of(e)}};
          // After a half-finished swap the user needs to know where the files went, so the entry
          // also lists what was moved to the bin, what was left behind and any error with the
          // item.
          if (auto p = e.find<PartlyReplaced>()) {
            json trashed = json::array();
            for (const auto& t : p->trashed) trashed.push_back(t.string());
            entry["trashed"] = trashed;
            entry["leftover"] = p->leftover ? json(p->leftover->string()) : json(nullptr);
            entry["item_error"] = p->item_error ? json(*p->item_error) : json(nullptr);
          }
          results.push_back(std::move(entry));
        } else {
          err() << fmt::format("✗ {}：{}\n", shown, e.alternate());
        }
      }
    }
    // In JSON mode failures are told by `ok: false` in their entries and the call still returns 0;
    // in text mode one or more failures end in an error with their count.
    if (json_) {
      out() << dump({{"results", results}}) << "\n";
      return 0;
    }
    if (failed) throw Error(fmt::format("{} 份没有重新转换成", failed));
    return 0;
  }

 private:
  // Held by reference, so the environment must outlive this object; `library_reconvert` keeps the
  // object local for that reason to hold.
  const DispatchEnv& env_;
  fs::path dir_;
  bool json_, yes_;
};

int library_reconvert(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  Reconvert r(env, dir, cli.json_anywhere || a.flag("json"), cli.yes);
  // The documents are passed on as raw text, so a bad path fails only its own entry, while a bad
  // library folder above ends the whole command.
  return r.run(a.all("docs"), a.flag("estimate"));
}

}  // namespace

void library_reconvert_install() {
  set_subcommand_handler(CommandKind::Library, "reconvert", library_reconvert);
}

}  // namespace varo::cli
