// The Document page's 文献信息 panel: the item record read with
// `varo item show`, its locate menu, the copy of its citation and the
// editor that writes the record back with `varo item set`.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <variant>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/app/view_callbacks.h"
#include "desktop/cli/live.h"

namespace varo_desktop {

namespace bib = shell::biblio;

namespace {
// Keeps the record panel's state in biblio_: an action changes it or starts a command, the answer
// is settled into it, and publish_biblio builds the whole docBiblio map anew. A loaded record
// leads on to its locate links, and a stored edit asks for them again. Answers may arrive after
// another material was opened, so load, save, cite and locate runs each keep a number or path from
// their start, checked before the answer counts. name_of gives a file's name without its last
// extension, for titles and notices.
std::string name_of(const std::string& path) { return std::filesystem::path(path).stem().string(); }
}  // namespace

// Chooses the words for a failed run. An error object with a message but no code speaks for
// itself: {"message":"x"} gives "x". With a code, or without a usable message,
// error_object_message decides, given a text for the code and the run's own error to fall back on.
std::string ShellWindow::failure_text(const cli::RunFailure& f) {
  if (f.error_object) {
    // With exceptions turned off, broken JSON gives a discarded value; is_object is false for it
    // and the general wording below is used.
    auto obj = nlohmann::json::parse(*f.error_object, nullptr, false);
    if (obj.is_object() && !obj.contains("code")) {
      auto m = obj.find("message");
      if (m != obj.end() && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
    }
  }
  cli::ErrorObjectOptions o;
  o.fallback = cli::run_error_message(f.error, 3);
  o.context = 3;
  o.code_text = [](const std::string& code) -> std::optional<std::string> {
    if (auto m = cli::cli_error_message(code, 3)) return std::string(m->text);
    return std::nullopt;
  };
  return cli::error_object_message(f, o);
}

void ShellWindow::biblio_load(const std::string& path, bool opening) {
  uint64_t gen = bib::load_begin(biblio_, path);
  // Links of another material go at once, while a reload of the same path keeps its links on show
  // until new ones are read.
  if (located_for_ != path) located_.clear();
  publish_biblio();
  // The opening count is taken now, since doc_open_count_ may have moved on by the time the answer
  // comes. The same callback serves both the prefetched answer and a run started here.
  auto done = [this, gen, path, opening, open = doc_open_count_](std::optional<std::string> a,
                                                                 std::string f) {
    if (!bib::load_settle(biblio_, gen, a, f)) return;  // another material was opened since
    // The opening's after-load work: the writing preferences again, then
    // the recently-opened record unless another opening sent it already.
    if (opening) export_styles_reload(shell::doc::opened_take_for(opened_pending_, open));
    if (biblio_.load == bib::State::Load::Loaded) biblio_locate(path);
    publish_biblio();
    // The aside of the material just opened reads the same answer.
    if (!aside_answer_) {
      // The answer is moved away here, so this has to stay after load_settle, and nothing later
      // may read a or f.
      aside_answer_ = std::make_pair(std::move(a), std::move(f));
      aside_publish();
    }
  };
  // A prefetch is handed over only if there is one for this path. Waiting for it can block, so
  // that is done on the pool.
  auto slot = shell::activity::prefetch_take(prefetch_, path);
  if (!slot) {
    engine_run({"item", "show", path, "--json"}, 30, done);
    return;
  }
  // Fetched at the row's press: its answer, or (failed) a run of our own.
  pool_then<cli::Result<std::string>>(
      this, [slot] { return slot->wait(); },
      [this, path, done](const cli::Result<std::string>& r) {
        if (r.ok()) {
          done(r.value(), "");
          publish();
        } else {
          engine_run({"item", "show", path, "--json"}, 30, done);
        }
      });
}

void ShellWindow::biblio_locate(const std::string& path) {
  // locating_for_ names the run under way, located_for_ the material whose links are held. If A is
  // asked and then B, this holds B, and A's answer is dropped whenever it comes.
  locating_for_ = path;
  engine_run({"item", "locate", "--json", "--", path}, 20,
             [this, path](std::optional<std::string> a, std::string f) {
               if (locating_for_ != path) return;  // replaced by a later run
               locating_for_.clear();
               // A failed run keeps the links found before; only a read
               // answer replaces them.
               try {
                 // Thrown so that a failed run and an unreadable answer share one handler.
                 // locate_read also throws before either member is assigned, so links and path
                 // never go out of step.
                 if (!a) throw std::runtime_error(f);
                 located_ = bib::locate_read(*a);
                 located_for_ = path;
               } catch (const std::runtime_error& e) {
                 std::fprintf(stderr, "检索网址没拼出来：%s\n", e.what());
               }
               publish_biblio();
             });
}

void ShellWindow::biblio_types_load() {
  // Once a list is held it is reused by later edits; an empty one is asked for again.
  if (biblio_types_asked_ && !biblio_.types.empty()) return;
  biblio_types_asked_ = true;
  engine_run({"item", "types", "--json"}, 30, [this](std::optional<std::string> a, std::string f) {
    std::string why = f;
    if (a) {
      try {
        biblio_.types = bib::types_read(*a);
        // The form may have been closed while the run was out, so it is looked for again before
        // its error is touched.
        if (biblio_.form) biblio_.form->types_error.reset();
        publish_biblio();
        return;
      } catch (const std::runtime_error& e) {
        // An answer that cannot be read ends as a failed run does, with the parser's reason in
        // place of the run's.
        why = e.what();
      }
    }
    biblio_types_asked_ = false;  // the next edit asks again
    if (biblio_.form) biblio_.form->types_error = "条目类型问不到：" + why;
    publish_biblio();
  });
}

void ShellWindow::biblio_save() {
  // Publishing comes before the check, so whatever save_begin changed in the form is shown even
  // when there is no command to run.
  auto call = bib::save_begin(biblio_);
  publish_biblio();
  if (!call) return;
  // Both are taken now, because biblio_ may describe another material when the answer returns.
  uint64_t gen = biblio_.doc_gen;
  std::string path = biblio_.path;
  pool_then<std::variant<std::string, cli::RunFailure>>(
      this,
      [call = *call]() -> std::variant<std::string, cli::RunFailure> {
        auto r = call.input ? cli::cli_run_json_input(call.args, call.input, 30, cli::new_token())
                            : cli::cli_run_json_full(call.args, 30, cli::new_token());
        // The failure travels whole rather than as text, since failure_text needs its error
        // object.
        if (!r.ok()) return r.error();
        return r.value().json;
      },
      [this, gen, path](const std::variant<std::string, cli::RunFailure>& r) {
        std::optional<std::string> answer;
        std::string failure;
        if (const auto* a = std::get_if<std::string>(&r))
          answer = *a;
        else
          failure = failure_text(std::get<cli::RunFailure>(r));
        if (!bib::save_settle(biblio_, gen, answer, failure)) {
          // Another material is open by now: say what became of this one.
          if (!answer && hooks_.notice)
            hooks_.notice("「" + name_of(path) + "」的文献信息没存上：" + failure);
          return;
        }
        if (answer) biblio_locate(path);  // the address may read differently now
        publish_biblio();
      });
}

void ShellWindow::biblio_cite() {
  // No number means no run is to start, and the panel stays as it is.
  auto run = bib::cite_begin(biblio_);
  if (!run) return;
  publish_biblio();
  // The path is absolute, so it never reads as an option.
  pool_then<std::variant<std::string, cli::RunFailure>>(
      this,
      [args = std::vector<std::string>{"item", "cite", "--json",
                                       biblio_.path}]() -> std::variant<std::string, cli::RunFailure> {
        auto r = cli::cli_run_json_full(args, 30, cli::new_token());
        if (!r.ok()) return r.error();
        return r.value().json;
      },
      [this, run = *run](const std::variant<std::string, cli::RunFailure>& r) {
        std::optional<std::string> a;
        std::string f;
        if (const auto* j = std::get_if<std::string>(&r))
          a = *j;
        else
          f = failure_text(std::get<cli::RunFailure>(r));
        // Only a settled citation touches the clipboard; after a failure or an outdated answer,
        // what was copied before is still there.
        if (auto c = bib::cite_settle(biblio_, run, a, f)) {
          auto* mime = new QMimeData;
          mime->setText(q(c->text));
          // Plain text is there in either case, and HTML is offered beside it only when there is
          // some, so rich editors are not handed an empty version.
          if (!c->html.empty()) mime->setHtml(q(c->html));
          // The clipboard takes ownership of the object, hence no delete.
          QGuiApplication::clipboard()->setMimeData(mime);
        }
        publish_biblio();
      });
}

bool ShellWindow::biblio_act(const std::string& id, const std::string& arg) {
  // Asked before the prefix check, which would turn away any of its ids that do not begin with
  // "biblio-".
  if (doc_actions_act(id, arg)) return true;
  if (id.rfind("biblio-", 0) != 0) return false;
  if (id == "biblio-retry") {
    if (!biblio_.path.empty()) biblio_load(biblio_.path);
  } else if (id == "biblio-edit") {
    // The types serve the form, so they are asked for only when an edit really started.
    if (bib::edit_start(biblio_)) biblio_types_load();
  } else if (id == "biblio-cite") {
    biblio_cite();
    // biblio_cite publishes by itself, as biblio_save does, so these branches skip the publish at
    // the end.
    return true;
  } else if (id == "biblio-authors-toggle") {
    biblio_.authors_expanded = !biblio_.authors_expanded;
  } else if (id == "biblio-input") {
    // "name\ntext": one input of the form as typed.
    auto nl = arg.find('\n');
    if (nl == std::string::npos) return true;
    // Split at the first newline only, so the text may hold more: "authors\nA\nB" sets authors to
    // "A\nB".
    bib::form_input(biblio_, arg.substr(0, nl), arg.substr(nl + 1));
  } else if (id == "biblio-type-choose") {
    bib::form_input(biblio_, "type", arg);
  } else if (id == "biblio-cancel") {
    bib::cancel(biblio_);
  } else if (id == "biblio-save") {
    biblio_save();
    return true;
  } else if (id == "biblio-note") {
    try {
      // stoul throws for text with no leading number, such as "" or "x", and for one too large;
      // the handler below takes both.
      bib::note_open(biblio_, std::stoul(arg));
    } catch (const std::exception&) {
      return true;  // not an index: nothing opens
    }
  } else if (id == "biblio-note-back") {
    bib::note_close(biblio_);
  } else if (id == "biblio-locate-go") {
    open_captured_url(arg);
    return true;
  } else {
    return false;
  }
  publish_biblio();
  return true;
}

// The material's name for the discard question: its row's title, else the
// title its page shows, else its file's name.
std::string ShellWindow::shown_doc_title() const {
  if (open_row_ && !open_row_->title.empty()) return open_row_->title;
  const auto& doc = s_.slot(shell::Load::Document);
  if (doc.state == shell::LoadSlot::State::Loaded) {
    // A page answer that is not JSON, or has no usable title, falls through to the file's name.
    auto v = nlohmann::json::parse(doc.answer, nullptr, false);
    if (v.is_object() && v.contains("title") && v["title"].is_string() &&
        !v["title"].get<std::string>().empty())
      return v["title"].get<std::string>();
  }
  return name_of(biblio_.path);
}

// Writes the map for one of four states, failed, loading, form or record, with the keys that state
// needs. It also refreshes the unsaved name, so a change to the form must be followed by a call
// here before leaving is guarded correctly.
void ShellWindow::publish_biblio() {
  using Load = bib::State::Load;
  const auto& s = biblio_;
  // Edits of the record hold leaving the page and opening another material.
  s_.unsaved[2] =
      bib::unsaved_name(s, open_row_ && !open_row_->title.empty() ? open_row_->title : name_of(s.path));
  QVariantMap m;
  // A loaded record wins; until then a cached one is shown in place of the loading state. With
  // neither, rec is null, and the branches that dereference it come after that test.
  const bib::Record* rec = s.load == Load::Loaded ? &s.record : s.cached ? &*s.cached : nullptr;
  // Tested first, so a cached record does not hide a failed load.
  if (s.load == Load::Failed) {
    m["state"] = "failed";
    m["failure"] = q(s.failure);
  } else if (!rec) {
    m["state"] = "loading";
  } else if (s.form && s.load == Load::Loaded) {
    const auto& f = *s.form;
    // The form needs a loaded record; over a merely cached one the record view is shown.
    m["state"] = "form";
    m["typeText"] = q(bib::type_button_text(s.types, f.type, *rec));
    m["typeKey"] = q(f.type);
    // No type can be picked before the list has arrived, nor while a save is out.
    m["typeEnabled"] = !s.types.empty() && !f.saving;
    QVariantList types;
    for (const auto& t : s.types)
      types << QVariantMap{{"type", q(t.type)}, {"label", q(bib::type_item_label(t))}};
    m["types"] = types;
    m["typesError"] = q(f.types_error.value_or(""));
    QVariantMap texts{{"authors", q(f.authors)}, {"year", q(f.year)}};
    // kFields and the form's fields are matched by index, so both must keep the same order and
    // length.
    for (size_t i = 0; i < bib::kFields.size(); ++i) texts[bib::kFields[i].key] = q(f.fields[i]);
    m["texts"] = texts;
    m["saveError"] = q(f.save_error.value_or(""));
    m["saving"] = f.saving;
    m["dirty"] = bib::form_dirty(s);
  } else {
    m["state"] = "record";
    QVariantList rows;
    for (const auto& r : bib::view_rows(*rec, s.authors_expanded))
      rows << QVariantMap{{"label", q(r.label)}, {"value", q(r.value)}};
    m["rows"] = rows;
    m["toggle"] = q(bib::authors_toggle(*rec, s.authors_expanded));
    m["citing"] = s.citing;
    if (s.note) m["note"] = QVariantMap{{"text", q(s.note->text)}, {"warn", s.note->warn}};
    // Links are sent only if they belong to the material on show. They can appear while locating
    // is true as well, when a newer run is out for the same path.
    bool here = located_for_ == s.path;
    m["locating"] = locating_for_ == s.path;
    QVariantList engines;
    if (here)
      for (const auto& l : located_)
        engines << QVariantMap{
            {"label", q(bib::locate_label(l))}, {"url", q(l.url.value_or(""))}, {"enabled", !!l.url}};
    // A link without an address stays in the list, disabled and with an empty url.
    m["engines"] = engines;
    QVariantList notes;
    for (const auto& n : rec->notes)
      notes << QVariantMap{{"title", q(n.title)}, {"attachment", q(n.attachment)}};
    m["notes"] = notes;
  }
  // Outside the state branches, so an open note is sent whichever state the panel is in.
  if (const auto* n = bib::note_shown(s))
    m["openNote"] = QVariantMap{{"title", q(n->title)}, {"attachment", q(n->attachment)}, {"md", q(n->md)}};
  w_->setProperty("docBiblio", m);
  publish_doc_actions();  // the menus read the record's type
}

}  // namespace varo_desktop
