/*
 * Lists, changes, imports and exports the entries of one hot-word table. prefs_words_command
 * builds one Ctx and passes it to the handler for the action, which resolves the table argument to
 * a slug and a loaded copy. Handlers that write then go through hotwords_change, and their
 * callbacks edit the table handed to them, not the loaded copy, so the checks that guard a write
 * sit inside the callback. Handlers report failure by throwing. Results go to the output stream,
 * as text or as one JSON object, and warnings in text mode go to the error stream.
 */
#include "cli/prefs/words_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/export/cli_text.h"
#include "core/export/output_target.h"
#include "core/fs/safe_files.h"
#include "core/prefs/hotword_store.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_store.h"
#include "core/prefs/pref_text.h"
#include "core/prefs/word_files.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;
namespace ex = varo::exporting;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace varo::prefs;

namespace {

const char* const kWordsWarn = "\033[33m⚠\033[0m";
std::string words_dim(const std::string& s) { return "\033[2m" + s + "\033[0m"; }

// An export that would replace an existing file.
struct WordExportExists {
  std::string text;
  std::string message() const { return text; }
  // A fixed code lets a caller tell this case from other I/O failures without reading the text.
  const char* code() const { return "output_exists"; }
};

// Shared by the handlers for one invocation. The arguments and both streams are held by reference,
// so a Ctx must not outlive them; the store and the paths are its own values.
struct Ctx {
  const CommandArgs& a;
  std::ostream& out;
  std::ostream& err;
  bool json;
  PrefStore store;
  HotwordPaths paths;
};

// The slug travels with the table because hotwords_change is addressed by slug, while messages
// show the table's name.
struct Opened {
  std::string slug;
  HotwordLibrary table;
};

// Loads by the slug that pref_require returns, not by what the user typed. The result is a
// snapshot: handlers that write take its slug and let hotwords_change give them the table to edit.
Opened word_table_open(const Ctx& c) {
  Pref p = pref_require(c.store, PrefKind::Hotwords, c.a.get("table").value_or(""));
  return {p.slug, hotwords_open(c.paths, p.slug)};
}

// Returns v.size() when nothing matches, so compare with the size before indexing. Stored terms go
// through trim_mark here but text does not; callers have to trim it the same way first, or a term
// that differs only in trimmed characters is missed.
size_t find_entry(const std::vector<HotwordEntry>& v, const std::string& text) {
  for (size_t i = 0; i < v.size(); ++i)
    if (trim_mark(v[i].term) == text) return i;
  return v.size();
}

// terms may hold several terms already joined with 」「. The template adds the outer brackets, so a
// and b joined that way print as 「a」「b」.
Error not_in_table(const std::string& table, const std::string& terms) {
  return pref_error(kNotFound,
                    fmt::format("热词表「{}」里没有「{}」；先用 varo prefs words list 看看", table, terms));
}

// ---- list ----

ojson word_json(const HotwordEntry& e) {
  // An absent field is written as null and not dropped, so word objects share the same set of
  // keys.
  auto opt = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
  // Starts as an object so that an entry without translations prints {} and not null.
  ojson tr = ojson::object();
  for (const auto& [l, t] : e.translations) tr[l] = t;
  ojson w;
  w["term"] = e.term;
  w["translations"] = tr;
  w["aliases"] = e.aliases;
  w["tags"] = e.tags;
  w["category"] = opt(e.category);
  w["note"] = opt(e.note);
  w["context"] = opt(e.context);
  w["pronunciation"] = opt(e.pronunciation);
  w["frequency"] = e.frequency;
  w["no_translate"] = e.no_translate;
  w["case_sensitive"] = e.case_sensitive;
  return w;
}

int words_list(const Ctx& c) {
  Opened o = word_table_open(c);
  const auto& t = o.table;
  size_t n = t.entries.size();
  // 0 means no limit, and a limit at or above the entry count has the same effect. With 250
  // entries, leaving the option out shows 100, while 0 and 300 both show 250.
  uint64_t limit = std::stoull(c.a.get("limit").value_or("100"));
  size_t shown = (limit == 0 || limit >= n) ? n : static_cast<size_t>(limit);
  if (c.json) {
    ojson table;
    table["name"] = t.name;
    table["slug"] = o.slug;
    table["active"] = t.active;
    // Counts the whole table, not the rows in words, so a JSON reader can tell a shortened list
    // from a full one.
    table["entries"] = n;
    ojson words = ojson::array();
    for (size_t i = 0; i < shown; ++i) words.push_back(word_json(t.entries[i]));
    ojson j;
    j["table"] = table;
    j["words"] = words;
    c.out << j.dump() << "\n";
    return 0;
  }
  c.out << fmt::format("热词表「{}」（{} 个词，{}）", t.name, n, t.active ? "翻译时用" : "翻译时不用")
        << "\n";
  for (size_t i = 0; i < shown; ++i) {
    const auto& e = t.entries[i];
    // The term is always the first part. The others are added when they are set, and a frequency
    // of 1 counts as not set.
    std::vector<std::string> parts = {e.term};
    if (!e.translations.empty()) {
      std::string s;
      for (const auto& [l, x] : e.translations) s += (s.empty() ? "" : " ") + l + "=" + x;
      parts.push_back("译名 " + s);
    }
    if (!e.aliases.empty()) {
      std::string s;
      for (const auto& x : e.aliases) s += (s.empty() ? "" : "、") + x;
      parts.push_back("别名 " + s);
    }
    if (e.category) parts.push_back("分类 " + *e.category);
    if (e.frequency != 1) parts.push_back("频次 " + std::to_string(e.frequency));
    if (e.no_translate) parts.push_back("不译");
    if (e.case_sensitive) parts.push_back("区分大小写");
    std::string line = "  ";
    // k is 0 for the term, so the wide space goes between parts and not before the first one.
    for (size_t k = 0; k < parts.size(); ++k) line += (k ? "\u3000" : "") + parts[k];
    c.out << line << "\n";
  }
  if (shown < n)
    c.out << words_dim(fmt::format("只列了前 {} 个；全部列出加 --limit 0，或用 varo prefs words export 导出",
                                   shown))
          << "\n";
  return 0;
}

// ---- add / edit / rm ----

void word_entry_apply_args(HotwordEntry& e, const CommandArgs& a) {
  // Shared by add and edit. Options merge into the entry as it stands: translations are set by
  // language, aliases and tags are appended, and an option that was not given leaves its field
  // alone. A throw can leave e partly changed; both callers run this inside a hotwords_change
  // callback.
  for (const auto& v : a.all("translation")) {
    // Splits at the first equals sign, so the translation may contain one itself: en=a=b gives
    // language en and text a=b.
    size_t eq = v.find('=');
    if (eq == std::string::npos)
      throw pref_error(kBadInput, fmt::format("译名要写成「语言=译名」，如 en=Lanmu（现在是「{}」）", v));
    std::string lang = trim_unicode(v.substr(0, eq)), text = trim_unicode(v.substr(eq + 1));
    // An empty text has to be refused here, because words_edit passes an empty text to
    // translations_set to clear a language.
    if (lang.empty() || text.empty())
      throw pref_error(
          kBadInput,
          fmt::format("译名「{}」的语言和译名都不能空；要去掉某种语言的译名用 --clear-translation", v));
    translations_set(e.translations, lang, text);
  }
  // One loop serves both lists, which differ in option id and in the label for the message. A
  // value already present is skipped, so giving the same alias twice, or one the entry has,
  // changes nothing.
  for (auto [id, label, list] : {std::tuple{"alias", "别名", &e.aliases}, std::tuple{"tag", "标签", &e.tags}})
    for (const auto& v : a.all(id)) {
      std::string x = trim_unicode(v);
      if (x.empty()) throw pref_error(kBadInput, fmt::format("{}不能是空的", label));
      if (std::find(list->begin(), list->end(), x) == list->end()) list->push_back(x);
    }
  for (auto [id, field] : {std::pair{"category", &e.category}, std::pair{"note", &e.note},
                           std::pair{"context", &e.context}, std::pair{"pronunciation", &e.pronunciation}})
    if (a.has(id)) {
      // A value that trims to nothing clears the field, while leaving the option out keeps the old
      // value. This is how an edit removes a note or a category.
      std::string x = trim_unicode(a.get(id).value_or(""));
      if (x.empty())
        field->reset();
      else
        *field = x;
    }
  if (a.has("frequency")) e.frequency = static_cast<uint32_t>(std::stoul(*a.get("frequency")));
  // An option present without a value means true; a value other than the word true means false, so
  // the same option can switch the flag off again.
  if (a.has("no_translate")) e.no_translate = a.get("no_translate").value_or("true") == "true";
  if (a.has("case_sensitive")) e.case_sensitive = a.get("case_sensitive").value_or("true") == "true";
}

// The JSON form names the table by slug and the action by a fixed word. human is ignored there, so
// nothing a script needs should be put into it alone.
void word_entry_print_action(const Ctx& c, const std::string& slug, const std::string& term,
                             const char* action, const std::string& human) {
  if (c.json)
    c.out << json{{"action", action}, {"table", slug}, {"term", term}}.dump() << "\n";
  else
    c.out << human << "\n";
}

int words_add(const Ctx& c) {
  // The term is stored in the trimmed form that find_entry compares, so the duplicate check and
  // later lookups agree on it.
  std::string term = trim_mark(c.a.get("term").value_or(""));
  if (term.empty()) throw pref_error(kBadInput, "词不能是空的");
  if (term.find_first_of("\r\n") != std::string::npos) throw pref_error(kBadInput, "一个词里不能有换行");
  // Like the two checks above, this runs before the table is opened, so a bad term is refused
  // without reading or changing anything.
  if (word_unwritable_as_line(term))
    throw pref_error(kBadInput,
                     fmt::format("「{}」会被当成注释（# 后面跟空格、或 ## 开头）；去掉开头的 # 再加", term));
  Opened o = word_table_open(c);
  // The checks run on the table handed in, since the copy opened above may be out of date by now.
  // Each throw comes before push_back, so an entry joins the table only after passing them.
  HotwordLibrary t = hotwords_change(c.paths, o.slug, [&](HotwordLibrary& table, const HotwordLoad& st) {
    if (find_entry(table.entries, term) != table.entries.size())
      throw pref_error(kExists,
                       fmt::format("热词表「{}」里已经有「{}」了；要改它用 varo prefs words edit {} {} …",
                                   table.name, term, o.slug, ex::shell_quote(term)));
    HotwordEntry e = hotword_entry_new(term, "manual", now_rfc3339_text());
    word_entry_apply_args(e, c.a);
    // Comes after the options are applied, so that it sees the entry in its final form.
    hotword_entry_check(e);
    // The size passed is the one after the insert, since push_back comes next.
    hotwords_check_entry_limit(st.loaded_entries, table.entries.size() + 1);
    table.entries.push_back(std::move(e));
  });
  word_entry_print_action(c, o.slug, term, "added", fmt::format("加进了热词表「{}」「{}」", t.name, term));
  return 0;
}

int words_edit(const Ctx& c) {
  // Options that count as a change. A new option that edits an entry has to be listed here too, or
  // giving it alone is refused as nothing to change.
  static const char* const kOptions[] = {
      "translation",       "alias",         "tag",       "category",     "note",
      "context",           "pronunciation", "frequency", "no_translate", "case_sensitive",
      "clear_translation", "clear_aliases", "clear_tags"};
  if (std::none_of(std::begin(kOptions), std::end(kOptions), [&](const char* id) { return c.a.has(id); }))
    throw pref_error(kBadInput, "没说要改什么：用 --translation、--alias、--category 等给新的值");
  std::string term = trim_mark(c.a.get("term").value_or(""));
  Opened o = word_table_open(c);
  HotwordLibrary t = hotwords_change(c.paths, o.slug, [&](HotwordLibrary& table, const HotwordLoad&) {
    size_t i = find_entry(table.entries, term);
    if (i == table.entries.size()) throw not_in_table(table.name, term);
    HotwordEntry& e = table.entries[i];
    // Clearing comes before the new values are applied, so one command can replace a list: with
    // aliases a and b, clear_aliases together with alias c leaves c. In the other order the new
    // alias would be wiped as well.
    for (const auto& l : c.a.all("clear_translation")) {
      std::string lang = trim_unicode(l);
      if (lang.empty())
        throw pref_error(kBadInput, "--clear-translation 要给语言，如 --clear-translation en");
      translations_set(e.translations, lang, "");
    }
    if (c.a.flag("clear_aliases")) e.aliases.clear();
    if (c.a.flag("clear_tags")) e.tags.clear();
    word_entry_apply_args(e, c.a);
    hotword_entry_check(e);
    // Stamped after the check has passed, and also when the given values equal the old ones.
    e.updated_at = now_rfc3339_text();
  });
  word_entry_print_action(c, o.slug, term, "edited",
                          fmt::format("改好了热词表「{}」里的「{}」", t.name, term));
  return 0;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

int words_rm(const Ctx& c) {
  // Trimmed and without repeats, in the order given, so a term named twice is reported once.
  std::vector<std::string> terms;
  for (const auto& t : c.a.all("terms")) {
    std::string x = trim_mark(t);
    if (std::find(terms.begin(), terms.end(), x) == terms.end()) terms.push_back(x);
  }
  Opened o = word_table_open(c);
  // In JSON mode this prints even when nothing was removed, so the caller gets the missing list
  // before the error is thrown. In text mode an empty removal prints nothing and leaves the
  // message to the error.
  auto print = [&](const std::string& name, const std::vector<std::string>& removed,
                   const std::vector<std::string>& missing) {
    if (c.json)
      c.out << json{{"missing", missing}, {"removed", removed}, {"table", o.slug}}.dump() << "\n";
    else if (!removed.empty())
      c.out << fmt::format("从热词表「{}」删掉了：{}", name, join(removed, "、")) << "\n";
  };
  // A first look at the snapshot, so a call in which no term matches ends without entering
  // hotwords_change.
  bool any = std::any_of(terms.begin(), terms.end(), [&](const std::string& x) {
    return find_entry(o.table.entries, x) != o.table.entries.size();
  });
  if (!any) {
    print(o.table.name, {}, terms);
    throw not_in_table(o.table.name, join(terms, "」「"));
  }
  std::vector<std::string> removed, missing;
  HotwordLibrary t = hotwords_change(c.paths, o.slug, [&](HotwordLibrary& table, const HotwordLoad&) {
    // gone holds the requested terms that were found, in trimmed form; removed holds the terms as
    // stored, which may differ from that form and are what the user is shown.
    std::vector<std::string> gone;
    for (const auto& x : terms)
      (find_entry(table.entries, x) != table.entries.size() ? gone : missing).push_back(x);
    // Collected before erase_if destroys the entries. It takes each entry whose trimmed term
    // matches, where find_entry stops at the first.
    for (const auto& e : table.entries)
      if (std::find(gone.begin(), gone.end(), trim_mark(e.term)) != gone.end()) removed.push_back(e.term);
    std::erase_if(table.entries, [&](const HotwordEntry& e) {
      return std::find(gone.begin(), gone.end(), trim_mark(e.term)) != gone.end();
    });
  });
  // The table may have changed between the first look and the callback, leaving nothing to remove.
  // The user then gets the same result as from the early exit above.
  if (removed.empty()) {
    print(t.name, {}, terms);
    throw not_in_table(t.name, join(terms, "」「"));
  }
  print(t.name, removed, missing);
  // A partial removal stands and is reported, yet the command still fails for the rest. With a
  // present and b absent, removing both deletes a, prints it and then throws for b.
  if (!missing.empty()) throw not_in_table(t.name, join(missing, "」「"));
  return 0;
}

// ---- on / off ----

int word_table_set_active(const Ctx& c, bool on) {
  Opened o = word_table_open(c);
  HotwordLibrary t = hotwords_change(c.paths, o.slug, [&](HotwordLibrary& table, const HotwordLoad&) {
    // The limit matters when an inactive table is switched on; switching off, or switching on an
    // active table, skips it. This table is not active yet, so a count already at the limit leaves
    // no room for it.
    if (on && !table.active && hotwords_active_count(c.paths, o.slug) >= kActiveTableLimit)
      throw pref_error(kOverLimit,
                       fmt::format("翻译时用的热词表最多 {} 张；先停用一张，再启用这张", kActiveTableLimit),
                       "active_libraries", kActiveTableLimit);
    table.active = on;
  });
  if (c.json)
    c.out << json{{"active", t.active}, {"table", o.slug}}.dump() << "\n";
  else
    c.out << (on ? fmt::format("热词表「{}」翻译时会用上", t.name)
                 : fmt::format("热词表「{}」翻译时不用了（转录照常能选它）", t.name))
          << "\n";
  return 0;
}

// ---- import / export ----

json outcome_json(const EntryOutcome& o) {
  auto conflicts = [&] {
    json a = json::array();
    for (const auto& f : o.conflicts)
      a.push_back(json{{"field", f.field}, {"incoming", f.incoming}, {"local", f.local}});
    return a;
  };
  // A Filled outcome lists its fields under fields, while KeptLocal and Repeated list theirs under
  // filled, next to the conflicts. Readers of the JSON have to know both names.
  switch (o.kind) {
    case EntryOutcome::Added:
      return json{{"outcome", "added"}, {"term", o.term}};
    case EntryOutcome::Same:
      return json{{"outcome", "same"}, {"term", o.term}};
    case EntryOutcome::Filled:
      return json{{"fields", o.filled}, {"outcome", "filled"}, {"term", o.term}};
    case EntryOutcome::KeptLocal:
      return json{
          {"conflicts", conflicts()}, {"filled", o.filled}, {"outcome", "kept_local"}, {"term", o.term}};
    case EntryOutcome::Repeated:
      return json{
          {"conflicts", conflicts()}, {"filled", o.filled}, {"outcome", "repeated"}, {"term", o.term}};
    case EntryOutcome::Skipped:
      return json{{"outcome", "skipped"}, {"reason", o.reason}, {"term", o.term}};
  }
  return json::object();
}

// A reason other than the two tested here gets the table-is-full text, so a new skip reason needs
// its own line.
std::string skip_reason_text(const std::string& r) {
  if (r == "empty_term") return "词是空的";
  if (r == "line_break") return "词里有换行";
  return "这张表满了";
}

int words_import(const Ctx& c) {
  Opened o = word_table_open(c);
  fs::path file = c.a.get("file").value_or("");
  std::optional<WordFileFormat> format;
  // The format option comes first; the path is consulted only while format is still empty.
  if (auto f = c.a.get("format")) format = word_format_parse(*f);
  if (!format) format = word_format_from_path(file);
  if (!format)
    throw pref_error(kBadInput, fmt::format("认不出 {} 是什么格式；用 --format txt / csv / tsv / json 说一下",
                                            file.string()));
  std::error_code ec;
  // Asking for the size first turns an oversized file down without loading it into memory.
  auto size = fs::file_size(file, ec);
  if (ec) throw pref_error(kIoFailed, fmt::format("读不到 {}", file.string()));
  // The 64 in the message is a literal that does not follow kTableFileCap, so the two have to be
  // changed together.
  if (size > kTableFileCap)
    throw pref_error(kOverLimit, fmt::format("{} 太大了（超过 {}MB），不像一份词表", file.string(), 64),
                     "file_bytes", kTableFileCap);
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (const std::exception&) {
    throw pref_error(kIoFailed, fmt::format("读不到 {}", file.string()));
  }
  if (!is_valid_utf8(text))
    throw pref_error(kBadInput, fmt::format("{} 不是 UTF-8 的文本，另存成 UTF-8 再导", file.string()),
                     "encoding");
  // One timestamp serves both the reading and the merging, so they agree on when the import took
  // place.
  std::string now = now_rfc3339_text();
  WordFileImport read;
  try {
    read = read_word_file(*format, text, now);
  } catch (const Error& e) {
    throw pref_error(kBadInput, e.alternate());
  }
  std::vector<EntryOutcome> outcomes;
  std::vector<ImportNote> notes = read.notes;
  // Applies two of the skip reasons, empty term and line break, to learn whether at least one
  // entry could enter the table.
  bool usable = std::any_of(read.entries.begin(), read.entries.end(), [](const HotwordEntry& e) {
    std::string k = trim_mark(e.term);
    return !k.empty() && k.find_first_of("\r\n") == std::string::npos;
  });
  std::string table_name = o.table.name;
  if (!usable) {
    // With nothing usable, the merge runs on an empty throwaway table. It still yields the
    // outcomes for the report, while the real table is not put through hotwords_change.
    HotwordLibrary scratch;
    outcomes = hotwords_import_merge(scratch, read.entries, now, notes);
  } else {
    // The file's own id goes first, then the origins merged into it earlier. The order counts,
    // because the first unknown one becomes the table's origin if it has none.
    std::vector<LibraryOrigin> origins;
    if (read.head) {
      std::string id = trim_unicode(read.head->id);
      if (!id.empty()) origins.push_back({id, read.head->name});
      for (const auto& m : read.head->merged_origins) origins.push_back(m);
    }
    HotwordLibrary t = hotwords_change(c.paths, o.slug, [&](HotwordLibrary& table, const HotwordLoad&) {
      // An origin already recorded is recognised by cloud_library_id, so importing the same file
      // again adds none. A table without an origin that receives A and B ends up with A as origin
      // and B in merged_origins.
      for (const auto& org : origins) {
        bool known =
            (table.origin && table.origin->cloud_library_id == org.cloud_library_id) ||
            std::any_of(table.merged_origins.begin(), table.merged_origins.end(),
                        [&](const LibraryOrigin& m) { return m.cloud_library_id == org.cloud_library_id; });
        if (known) continue;
        if (!table.origin)
          table.origin = org;
        else
          table.merged_origins.push_back(org);
      }
      outcomes = hotwords_import_merge(table, read.entries, now, notes);
    });
    table_name = t.name;
  }
  std::vector<std::string> note_texts;
  for (const auto& n : notes) note_texts.push_back(import_note_text(n));
  // The JSON report holds each outcome, without the cap of 20 lines that the text report applies.
  if (c.json) {
    json entries = json::array();
    for (const auto& x : outcomes) entries.push_back(outcome_json(x));
    c.out << json{{"entries", entries}, {"notes", note_texts}, {"table", o.slug}, {"warnings", read.warnings}}
                 .dump()
          << "\n";
    return 0;
  }
  // Sets the order of the summary, whatever order the outcomes came in. Kinds that did not occur
  // are left out.
  static const std::pair<EntryOutcome::Kind, const char*> kLabels[] = {
      {EntryOutcome::Added, "新加"},
      {EntryOutcome::Filled, "补上了缺的"},
      {EntryOutcome::KeptLocal, "有不同、留了本机的"},
      {EntryOutcome::Same, "本来就有"},
      {EntryOutcome::Repeated, "文件里重复"},
      {EntryOutcome::Skipped, "跳过"}};
  std::string summary;
  for (const auto& [kind, label] : kLabels) {
    // The init capture names a plain reference to kind, because C++17 does not let a lambda
    // capture a structured binding directly.
    size_t n = std::count_if(outcomes.begin(), outcomes.end(),
                             [&, &kind = kind](const EntryOutcome& x) { return x.kind == kind; });
    if (n) summary += (summary.empty() ? "" : "，") + fmt::format("{} {} 个", label, n);
  }
  if (outcomes.empty()) summary = "文件里没有词";
  c.out << fmt::format("并进了热词表「{}」：{}", table_name, summary) << "\n";
  for (const auto& w : read.warnings) c.err << kWordsWarn << " " << w << "\n";
  for (const auto& n : note_texts) c.err << kWordsWarn << " " << n << "\n";
  // Counting goes on after printing stops, so the closing line can give the remainder: 27 skipped
  // words print 20 lines and a note about 7 more.
  size_t skipped = 0;
  for (const auto& x : outcomes) {
    if (x.kind != EntryOutcome::Skipped) continue;
    if (++skipped > 20) continue;
    std::string what = x.term.empty() ? skip_reason_text(x.reason)
                                      : fmt::format("「{}」{}", x.term, skip_reason_text(x.reason));
    c.err << kWordsWarn << " 跳过：" << what << "\n";
  }
  if (skipped > 20) c.err << fmt::format("  还跳过了 {} 个，加 --json 看全部", skipped - 20) << "\n";
  // This cap counts differing fields, not entries, so a single entry can use up several of the 20
  // lines.
  size_t conflicts = 0;
  for (const auto& x : outcomes) {
    if (x.kind != EntryOutcome::KeptLocal && x.kind != EntryOutcome::Repeated) continue;
    for (const auto& f : x.conflicts)
      if (++conflicts <= 20)
        c.err << fmt::format("  「{}」的 {}：留了「{}」，文件里是「{}」", x.term, f.field, f.local,
                             f.incoming)
              << "\n";
  }
  if (conflicts > 20) c.err << fmt::format("  还有 {} 处不同，加 --json 看全部", conflicts - 20) << "\n";
  return 0;
}

int words_export(const Ctx& c) {
  Opened o = word_table_open(c);
  std::string out_arg = c.a.get("out").value_or("");
  bool to_stdout = out_arg == "-";
  if (to_stdout && c.json)
    throw pref_error(kBadInput,
                     "写到标准输出时那里放的是词表本身，不能再加 --json；要结果的 JSON 就写到文件");
  std::optional<WordFileFormat> format;
  if (auto f = c.a.get("format")) format = word_format_parse(*f);
  if (!format) format = word_format_from_path(out_arg);
  if (!format) {
    // A file whose format cannot be told is refused, while standard output has no name to go by
    // and falls back to plain text.
    if (!to_stdout)
      throw pref_error(
          kBadInput,
          fmt::format("认不出 {} 要导出成什么格式；用 --format txt / csv / tsv / json 说一下", out_arg));
    format = WordFileFormat::Txt;
  }
  WordFileExport w;
  try {
    w = write_word_file(*format, o.table);
  } catch (const Error& e) {
    throw pref_error(kIoFailed, fmt::format("没能导出：{}", e.alternate()));
  }
  // Skipped words are in the table but not in the file: 50 entries with 2 skipped are reported as
  // 48.
  size_t words = o.table.entries.size() - w.skipped.size();
  fs::path landed;
  if (to_stdout) {
    c.out << w.text;
    // Flushed before the state is tested, since a failed write may show up only when the buffer is
    // emptied.
    c.out.flush();
    if (!c.out) throw pref_error(kIoFailed, "没能写到标准输出");
  } else {
    // A file is written in three steps: land_at_file settles the target and a temporary file, the
    // text goes into the temporary file, and landing_commit puts it in place.
    ex::LandingClaims claims;
    fs::path target = out_arg;
    auto exists_error = [&](const fs::path& p) {
      // Rebuilds the command as given, with the format if there was one, so the hint shows a
      // complete line to run.
      std::vector<std::string> argv = {"varo", "prefs", "words", "export", c.a.get("table").value_or(""),
                                       out_arg};
      if (auto f = c.a.get("format")) argv.insert(argv.end(), {"--format", *f});
      return Error::of(WordExportExists{fmt::format("已有 {}，没有覆盖；要替换（旧的先移到{}，可找回）：`{}`",
                                                    p.string(), "回收站", ex::replace_hint_command(argv))});
    };
    ex::ExportLanding landing;
    try {
      landing = ex::land_at_file(target, c.a.flag("replace"), claims);
    } catch (const Error& e) {
      // An error that already is a PrefError keeps its own code; others are wrapped as an I/O
      // failure.
      if (e.find<PrefError>()) throw;
      throw pref_error(kIoFailed, e.alternate());
    }
    if (landing.kind == ex::ExportLanding::Exists) throw exists_error(target);
    if (!landing.temp) throw pref_error(kIoFailed, "导出落点没有可写的暂存");
    {
      // The inner scope closes the stream before landing_commit deals with the file. Binary mode
      // keeps the bytes as write_word_file made them, without line-end conversion on Windows.
      std::ofstream f(*landing.temp, std::ios::binary | std::ios::trunc);
      f.write(w.text.data(), static_cast<std::streamsize>(w.text.size()));
      f.flush();
      if (!f) {
        ex::landing_discard(landing);
        throw pref_error(kIoFailed, fmt::format("没能写出 {}: {}", out_arg, "写入暂存文件失败"));
      }
    }
    ex::LandOutcome outcome;
    try {
      outcome = ex::landing_commit(landing);
    } catch (const Error& e) {
      throw pref_error(kIoFailed, e.alternate());
    }
    // The target was free at landing but taken by commit time. The user sees the same message as
    // for a file that was there from the start.
    if (outcome == ex::LandOutcome::TakenMeanwhile) throw exists_error(landing.target);
    landed = landing.target;
  }
  // JSON together with standard output was refused at the top, so landed is set here.
  if (c.json) {
    c.out << json{{"format", word_format_name(*format)},
                  {"lossy", w.lossy},
                  {"omitted", w.omitted},
                  {"path", landed.string()},
                  {"skipped", w.skipped},
                  {"words", words}}
                 .dump()
          << "\n";
  } else if (!to_stdout) {
    c.out << fmt::format("已把热词表「{}」导出到 {}（{} 个词）", o.table.name, landed.string(), words)
          << "\n";
  }
  // These notes use the error stream to keep them out of a table sent to standard output and out
  // of the JSON line.
  if (!w.omitted.empty())
    c.err << words_dim(fmt::format("这种文件不带：{}；要整张表原样留底，用云备份", join(w.omitted, "、")))
          << "\n";
  if (!w.skipped.empty())
    c.err << kWordsWarn << " "
          << fmt::format("{} 个词写不进这种文件（含换行，或会被读成注释），已跳过：{}", w.skipped.size(),
                         join(w.skipped, " / "))
          << "\n";
  for (const auto& l : w.lossy) c.err << kWordsWarn << " " << l << "\n";
  return 0;
}

}  // namespace

// Streams that env does not supply fall back to those of the process. The action is the second
// element of the path; without one it is empty, matches no handler and ends in unknown_action.
int prefs_words_command(Cli& cli, const DispatchEnv& env) {
  const CommandArgs& a = cli.command->args;
  PrefStore store = prefs_store_open();
  Ctx c{a,
        env.out ? *env.out : std::cout,
        env.err ? *env.err : std::cerr,
        cli.json_anywhere || a.flag("json"),
        store,
        store.hotwords()};
  const std::string action = a.path.size() > 1 ? a.path[1] : "";
  if (action == "list") return words_list(c);
  if (action == "add") return words_add(c);
  if (action == "edit") return words_edit(c);
  if (action == "rm") return words_rm(c);
  if (action == "on") return word_table_set_active(c, true);
  if (action == "off") return word_table_set_active(c, false);
  if (action == "import") return words_import(c);
  if (action == "export") return words_export(c);
  return unknown_action(c.err, {"prefs", "words", action});
}

}  // namespace varo::cli
