/*
 * Holds the logic of a bibliographic record panel: it reads the tool's JSON answers, turns an
 * edited form into the smallest `item set` call, and tracks loading, editing, saving and citing in
 * one State. Work that takes time is split into a begin function and a settle function, and the
 * caller runs the call in between. Loads and saves are matched by doc_gen and citations by
 * cite_gen, so an answer that comes after the user has moved on changes nothing. The readers throw
 * std::runtime_error with a message for the user, which the settle functions catch and store.
 */
#include "desktop/shell/biblio/biblio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "desktop/records/recipe_summary.h"

namespace varo_desktop::shell::biblio {

using nlohmann::json;
using records::unicode_trim;

namespace {

std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Whole numbers become text, so a field sent as 12 or "12" reads the same. Fractions, lists and
// other shapes count as absent.
std::optional<std::string> opt_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, const char* sep, size_t n = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < parts.size() && i < n; ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Empty text gives false, so a caller may take true to mean there is something to show.
bool ascii_only(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return !s.empty();
}

// Malformed JSON does not throw in the parser; it yields a discarded value that fails the object
// test, so bad syntax and a wrong shape end in the same error.
json parse_object(const std::string& answer, const char* what) {
  json v = json::parse(answer, nullptr, false);
  if (!v.is_object()) throw std::runtime_error(what);
  return v;
}

}  // namespace

Record record_read(const std::string& answer) {
  json v = parse_object(answer, "条目的回答不是一份条目");
  auto item = v.find("item");
  if (item == v.end() || !item->is_object()) throw std::runtime_error("条目的回答不是一份条目");
  json csl = item->value("csl", json::object());
  // A csl that is null or of another type is read as having no fields, so the rest of the record
  // still loads.
  if (!csl.is_object()) csl = json::object();
  Record r;
  // The item's own type is the one `item set --type` takes.
  r.type = text_of(*item, "type");
  // The top-level type serves only when the item names none. It matters because patch_of compares
  // the form's type with this one.
  if (r.type.empty()) r.type = text_of(v, "type");
  r.type_label = text_of(v, "type_label");
  if (auto a = v.find("authors"); a != v.end() && a->is_array())
    for (const auto& n : *a)
      if (n.is_string()) r.authors.push_back(n.get<std::string>());
  // A missing, negative or textual year leaves the year unset, which the form shows as empty.
  if (auto y = v.find("year"); y != v.end() && y->is_number_unsigned()) r.year = y->get<uint32_t>();
  for (size_t i = 0; i < kFields.size(); ++i) r.fields[i] = opt_text(csl, kFields[i].key);
  if (auto n = v.find("zotero_notes"); n != v.end() && n->is_array())
    for (const auto& note : *n)
      if (note.is_object()) {
        std::string att = text_of(note, "attachment_title");
        if (att.empty()) att = text_of(note, "attachment");
        r.notes.push_back({text_of(note, "title"), att, text_of(note, "md")});
      }
  return r;
}

Form form_open(const Record& r) {
  Form f;
  f.type = r.type;
  // Joined with a separator list_value_split cuts on, so names without semicolons or outer spaces
  // split back to the same list and an untouched form yields no author change.
  f.authors = join(r.authors, "；");
  f.year = r.year ? std::to_string(*r.year) : "";
  for (size_t i = 0; i < kFields.size(); ++i) f.fields[i] = r.fields[i].value_or("");
  return f;
}

// Cuts at either the ASCII or the wide semicolon, whichever comes first, and drops empty parts:
// `A; B；；C` gives A, B and C.
std::vector<std::string> list_value_split(const std::string& text) {
  std::vector<std::string> out;
  static const std::string kWide = "；";
  size_t at = 0;
  // `<=` lets a trailing separator lead to one last empty part, which is dropped; at the end of
  // the text find returns npos and the loop stops.
  while (at <= text.size()) {
    size_t semi = text.find(';', at), wide = text.find(kWide, at);
    size_t end = std::min(semi, wide);
    std::string part = unicode_trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (!part.empty()) out.push_back(std::move(part));
    if (end == std::string::npos) break;
    // The wide semicolon takes several bytes, so stepping by one would leave a broken character at
    // the head of the next part.
    at = end + (end == wide ? kWide.size() : 1);
  }
  return out;
}

// Holds only what differs, so fields the user left alone are not sent. An empty value here means
// the user cleared the field, while an absent one means no change.
Patch patch_of(const Form& f, const Record& r) {
  Patch p;
  if (f.type != r.type) p.type = f.type;
  // Compared as lists, so changing only the spacing or the kind of semicolon is no edit; what is
  // sent is the text as typed, trimmed.
  if (list_value_split(f.authors) != r.authors) p.authors = unicode_trim(f.authors);
  std::string year = unicode_trim(f.year);
  if (year != (r.year ? std::to_string(*r.year) : "")) p.year = year;
  for (size_t i = 0; i < kFields.size(); ++i) {
    std::string in = unicode_trim(f.fields[i]);
    // Both sides are trimmed, so stored outer spaces do not make an untouched form look edited.
    if (in != unicode_trim(r.fields[i].value_or(""))) p.fields.emplace_back(kFields[i].key, in);
  }
  return p;
}

SetCall set_call(const std::string& path, const Patch& p) {
  SetCall c;
  c.args = {"item", "set", path, "--json"};
  if (p.type) c.args.push_back("--type=" + *p.type);
  if (p.authors) c.args.push_back("--authors=" + *p.authors);
  // Name and value share one argument, so a cleared year still goes out, as `--year=`.
  if (p.year) c.args.push_back("--year=" + *p.year);
  if (!p.fields.empty()) {
    json csl = json::object();
    // A cleared field is sent as null, not as an empty string: clearing the title gives
    // {"csl":{"title":null}} as the input that goes with `--merge -`.
    for (const auto& [k, v] : p.fields) csl[k] = v.empty() ? json(nullptr) : json(v);
    c.args.push_back("--merge");
    c.args.push_back("-");
    c.input = json{{"csl", csl}}.dump();
  }
  return c;
}

std::vector<Row> view_rows(const Record& r, bool expanded) {
  std::vector<Row> rows;
  auto add = [&](const char* label, std::string value) {
    if (!value.empty()) rows.push_back({label, std::move(value)});
  };
  add("类型", r.type_label);
  // The limit of three must match authors_toggle. With five authors the closed row shows three
  // names and the toggle reads `等 5 人`.
  add("作者", join(r.authors, "、", r.authors.size() > 3 && !expanded ? 3 : SIZE_MAX));
  add("年份", r.year ? std::to_string(*r.year) : "");
  for (size_t i = 0; i < kFields.size(); ++i) {
    // Made a std::string so that the comparisons below look at the characters and not at pointers.
    std::string key = kFields[i].key;
    if (key == "title" || key == "URL") continue;  // the page's title and 出处 show them
    add(kFields[i].label, r.fields[i].value_or(""));
  }
  return rows;
}

std::string authors_toggle(const Record& r, bool expanded) {
  if (r.authors.size() <= 3) return "";
  return expanded ? "收起" : "等 " + std::to_string(r.authors.size()) + " 人";
}

std::vector<TypeName> types_read(const std::string& answer) {
  json v = parse_object(answer, "条目类型的回答读不懂");
  auto t = v.find("types");
  if (t == v.end() || !t->is_array()) throw std::runtime_error("条目类型的回答读不懂");
  std::vector<TypeName> out;
  // An entry without a type key could not be chosen and is skipped; one without a label is kept,
  // and type_item_label shows its key.
  for (const auto& e : *t)
    if (e.is_object() && !text_of(e, "type").empty())
      out.push_back({text_of(e, "type"), text_of(e, "label")});
  return out;
}

std::string type_item_label(const TypeName& t) { return t.label.empty() ? t.type : t.label; }

// Falls back in steps, so the button has a text before the type list is there: the list's label,
// then the record's own label while its type is still the chosen one, then the bare key.
std::string type_button_text(const std::vector<TypeName>& types, const std::string& key, const Record& r) {
  for (const auto& t : types)
    if (t.type == key) return type_item_label(t);
  if (key == r.type && !r.type_label.empty()) return r.type_label;
  return key;
}

std::vector<LocateResult> locate_read(const std::string& answer) {
  json v = json::parse(answer, nullptr, false);
  auto res = v.is_object() ? v.find("results") : v.end();
  // A missing list is an error, but an empty one is a valid answer with no links. Odd entries
  // inside the list are only skipped.
  if (!v.is_object() || res == v.end() || !res->is_array()) throw std::runtime_error("没有 results");
  std::vector<LocateResult> out;
  for (const auto& e : *res) {
    // A link without an engine's name is no link.
    if (!e.is_object() || !e.contains("engine") || !e["engine"].is_string()) continue;
    auto url = e.find("url");
    LocateResult l{e["engine"].get<std::string>(),
                   url != e.end() && url->is_string() ? std::optional<std::string>(url->get<std::string>())
                                                      : std::nullopt,
                   {}};
    if (auto m = e.find("missing"); m != e.end() && m->is_array())
      for (const auto& n : *m)
        if (n.is_string()) l.missing.push_back(n.get<std::string>());
    out.push_back(std::move(l));
  }
  return out;
}

// Without a URL the label says what the engine lacked: missing `rft:title?` and `ISSN` give the
// engine's name followed by `（缺题名、ISSN）`.
std::string locate_label(const LocateResult& r) {
  if (r.url) return r.engine;
  static const std::pair<const char*, const char*> kLabels[] = {
      {"doi", "DOI"},   {"title", "题名"},  {"searchterms", "题名"}, {"issn", "ISSN"},       {"isbn", "ISBN"},
      {"year", "年份"}, {"author", "作者"}, {"container", "刊名"},   {"publisher", "出版者"}};
  std::vector<std::string> labels;
  for (const auto& name : r.missing) {
    auto colon = name.rfind(':');
    // Keeps what follows the last colon, then drops trailing question marks and lowers ASCII
    // letters, so that the name can match the table.
    std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
    while (!local.empty() && local.back() == '?') local.pop_back();
    for (char& c : local)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    std::string label = "所需信息";
    for (const auto& [k, v] : kLabels)
      if (local == k) label = v;
    // Several names may share a label, such as title and searchterms, and it should be shown once.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
  std::string missing = "缺";
  // A space goes between the Chinese word and a Latin label: `缺 DOI`, but `缺题名`.
  if (!labels.empty() && ascii_only(labels.front())) missing += " ";
  missing += join(labels, "、");
  return r.engine + "（" + missing + "）";
}

Citation citation_read(const std::string& answer) {
  json v = parse_object(answer, "引文的回答读不懂");
  Citation c{text_of(v, "text"), text_of(v, "html"), {}};
  // The plain text is required, while the HTML may be empty.
  if (c.text.empty()) throw std::runtime_error("引文是空的");
  std::string style;
  if (auto s = v.find("style"); s != v.end() && s->is_object()) style = text_of(*s, "name");
  c.note.text = style.empty() ? "已复制" : "已复制（" + style + "）";
  std::vector<std::string> lacks;
  // Only the first entry is looked at. Flags keep the order fixed and count `year` and `issued`
  // once, so ["issued","author"] reads `缺作者、年份`.
  if (auto e = v.find("entries"); e != v.end() && e->is_array() && !e->empty() && (*e)[0].is_object()) {
    auto m = (*e)[0].find("missing");
    if (m != (*e)[0].end() && m->is_array()) {
      bool author = false, year = false;
      for (const auto& n : *m) {
        if (n == "author") author = true;
        if (n == "year" || n == "issued") year = true;
      }
      if (author) lacks.push_back("作者");
      if (year) lacks.push_back("年份");
    }
  }
  if (!lacks.empty()) c.note.text += "。缺" + join(lacks, "、") + "，可点「编辑」补";
  return c;
}

uint64_t load_begin(State& s, const std::string& path) {
  // Both cache lines compare with the old path, so they must run before it is overwritten. If the
  // same material is read again before the first read settles, the earlier cached copy stays.
  if (path != s.path) s.cached.reset();
  // What was shown of this material stays in view while it reads again.
  if (s.load == State::Load::Loaded && path == s.path) s.cached = s.record;
  s.path = path;
  s.load = State::Load::NotLoaded;
  s.failure.clear();
  s.form.reset();
  s.note.reset();
  // Clearing this makes cite_settle drop a citation still under way for the material shown before.
  s.citing = false;
  s.authors_expanded = false;
  s.open_note.reset();
  // The new number makes pending loads and saves stale; the caller passes it back to load_settle.
  return ++s.doc_gen;
}

// True means the answer was taken and the view has changed, not that the load succeeded; false
// means it was stale and nothing was touched.
bool load_settle(State& s, uint64_t gen, const std::optional<std::string>& answer,
                 const std::string& failure) {
  if (gen != s.doc_gen) return false;
  s.cached.reset();
  if (answer) {
    try {
      // record_read throws before the assignment, so a bad answer leaves the old record whole,
      // hidden behind the Failed state.
      s.record = record_read(*answer);
      s.load = State::Load::Loaded;
      return true;
    } catch (const std::runtime_error& e) {
      s.failure = e.what();
    }
  } else {
    s.failure = failure;
  }
  s.load = State::Load::Failed;
  return true;
}

bool edit_start(State& s) {
  if (s.load != State::Load::Loaded) return false;
  s.form = form_open(s.record);
  s.note.reset();
  return true;
}

bool form_input(State& s, const std::string& name, const std::string& text) {
  // Locked while saving, so the form keeps the text that was sent and a failed save can show it
  // again.
  if (!s.form || s.form->saving) return false;
  Form& f = *s.form;
  if (name == "authors") {
    f.authors = text;
  } else if (name == "year") {
    f.year = text;
  } else if (name == "type") {
    f.type = text;
  } else {
    size_t i = 0;
    while (i < kFields.size() && name != kFields[i].key) ++i;
    // An unknown name is refused without changing the form.
    if (i == kFields.size()) return false;
    f.fields[i] = text;
  }
  return true;
}

// A form being saved does not count as dirty, so unsaved_name gives no name during the save; after
// a failed one it is dirty again.
bool form_dirty(const State& s) {
  return s.form && s.load == State::Load::Loaded && !s.form->saving && !patch_of(*s.form, s.record).empty();
}

std::optional<std::string> unsaved_name(const State& s, const std::string& doc_name) {
  if (!form_dirty(s) || s.path.empty()) return std::nullopt;
  return doc_name;
}

std::optional<SetCall> save_begin(State& s) {
  if (!s.form || s.load != State::Load::Loaded || s.path.empty() || s.form->saving) return std::nullopt;
  Patch p = patch_of(*s.form, s.record);
  // With nothing changed, saving simply closes the form. The saving flag is not set yet, or cancel
  // would refuse.
  if (p.empty()) {
    cancel(s);
    return std::nullopt;
  }
  s.form->saving = true;
  s.form->save_error.reset();
  return set_call(s.path, p);
}

// Saves take no number of their own: they are checked against doc_gen, so loading anything in
// between, even the same material, discards the answer.
bool save_settle(State& s, uint64_t gen, const std::optional<std::string>& answer,
                 const std::string& failure) {
  if (gen != s.doc_gen || !s.form) return false;
  std::optional<Record> saved;
  std::string why = failure;
  if (answer) {
    try {
      saved = record_read(*answer);
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
  }
  if (!saved) {
    // The form stays open with what the user typed.
    s.form->saving = false;
    // An answer that cannot be read counts as a failed save, with the reader's message in place of
    // the caller's.
    s.form->save_error = why;
    return true;
  }
  // The record comes from the answer and not from the form, so the view shows what the tool
  // reports after the save.
  s.record = std::move(*saved);
  s.form.reset();
  s.note.reset();
  s.citing = false;
  return true;
}

// Refused during a save, since save_settle needs the form to put an error on. It also gives up a
// citation under way.
bool cancel(State& s) {
  if (s.form && s.form->saving) return false;
  s.form.reset();
  s.note.reset();
  s.citing = false;
  return true;
}

bool note_open(State& s, size_t index) {
  if (s.load != State::Load::Loaded || index >= s.record.notes.size()) return false;
  s.open_note = index;
  return true;
}

// The index is checked again because a save can bring a record with fewer notes while one is open.
// The pointer goes into s.record and must not be kept across a load or save.
const Note* note_shown(const State& s) {
  if (!s.open_note || s.load != State::Load::Loaded || *s.open_note >= s.record.notes.size()) return nullptr;
  return &s.record.notes[*s.open_note];
}

bool note_close(State& s) {
  // Asked before the reset, which would make the answer always false.
  bool shown = note_shown(s) != nullptr;
  s.open_note.reset();
  return shown;
}

std::optional<uint64_t> cite_begin(State& s) {
  if (s.path.empty() || s.citing) return std::nullopt;
  s.citing = true;
  s.note.reset();
  return ++s.cite_gen;
}

std::optional<Citation> cite_settle(State& s, uint64_t run, const std::optional<std::string>& answer,
                                    const std::string& failure) {
  // The flag catches citations given up by a load, save or cancel; the number catches an old
  // answer arriving after a new citation has begun.
  if (!s.citing || run != s.cite_gen) return std::nullopt;
  s.citing = false;
  std::string why = failure;
  if (answer) {
    try {
      Citation c = citation_read(*answer);
      s.note = c.note;
      return c;
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
  }
  // Reached both when the call failed and when its answer could not be read; the reason shown is
  // the latest one.
  s.note = CiteNote{true, "引文没出来：" + why};
  return std::nullopt;
}

}  // namespace varo_desktop::shell::biblio
