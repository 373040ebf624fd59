/*
 * Turns stored hot-word text into a checked HotwordLibrary and back, and builds the same structure
 * from the older plain word list. Reading goes from size-capped text through a strict JSON tree
 * and a format check to the per-field readers, then to validation; the slug is filled in last,
 * from the caller. Writing emits keys in a fixed order, leaves out unset and default entry fields,
 * and refuses output above the cap that reading applies. Validation, the entry limit and the field
 * length limits are separate steps that hotwords_to_json does not run. The functions share no
 * mutable state.
 */
#include "core/prefs/hotword_table.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_record.h"
#include "core/prefs/pref_text.h"
#include "core/records/json_reader.h"

namespace varo::prefs {

namespace fs = std::filesystem;
namespace r = records;
using ojson = nlohmann::ordered_json;

// Stored legacy records carry this exact text as their content, so a changed wording would stop
// existing records from being recognised.
const char* const kUpgradeNotice = "这份热词表需要新版 varo 才能查看和修改，请升级到最新版。";

// Compares the whole text: the notice followed by a line break, or a word list that merely
// contains it, does not match.
bool is_upgrade_notice(std::string_view text) { return text == kUpgradeNotice; }

namespace {

bool is_null(const r::JNode& n) { return n.kind == r::JNode::Kind::Null; }

// An explicit null reads like an absent field, so the key disappears on the next save.
std::optional<std::string> opt_string(const r::JNode& n) {
  if (is_null(n)) return std::nullopt;
  return r::json_read_string(n);
}

std::vector<std::string> string_list(const r::JNode& n) {
  std::vector<std::string> v;
  if (is_null(n)) return v;
  r::json_read_list(n, [&](const r::JNode& e) { v.push_back(r::json_read_string(e)); });
  return v;
}

// A vector keeps the languages in file order, which the next save reproduces and operator==
// compares. The set exists only to detect repeats.
std::vector<std::pair<std::string, std::string>> translations_of(const r::JNode& n) {
  std::vector<std::pair<std::string, std::string>> v;
  if (is_null(n)) return v;
  if (n.kind != r::JNode::Kind::Object) r::json_invalid_type(n, "语言到译名的对象（值是字符串）");
  std::set<std::string> seen;
  for (const auto& m : n.members) {
    if (m.value.kind != r::JNode::Kind::String)
      r::json_invalid_type(m.value, "语言到译名的对象（值是字符串）");
    // A repeated language must stop here: hotwords_to_json assigns by language key, so two pairs
    // for one language would collapse into the last.
    if (!seen.insert(m.key).second)
      r::json_fail_at(m.line, m.column, fmt::format("duplicate field `{}`", m.key));
    v.emplace_back(m.key, m.value.s);
  }
  return v;
}

LibraryOrigin origin_of(const r::JNode& n) {
  LibraryOrigin o;
  r::json_read_record(n, "LibraryOrigin",
                      {{"cloud_library_id", r::JPresence::Required,
                        [&](const r::JNode& x) { o.cloud_library_id = r::json_read_string(x); }},
                       {"cloud_name", r::JPresence::Required,
                        [&](const r::JNode& x) { o.cloud_name = r::json_read_string(x); }}});
  return o;
}

// Only `term` is required. An absent field leaves the initial value of the struct member, and the
// null branches yield the same value: frequency 1, flags false, lists empty. The handlers capture
// `e` by reference, so it must outlive the json_read_record call.
HotwordEntry entry_of(const r::JNode& n) {
  HotwordEntry e;
  using P = r::JPresence;
  r::json_read_record(
      n, "HotwordEntry",
      {{"term", P::Required, [&](const r::JNode& x) { e.term = r::json_read_string(x); }},
       {"translations", P::Defaulted, [&](const r::JNode& x) { e.translations = translations_of(x); }},
       {"aliases", P::Defaulted, [&](const r::JNode& x) { e.aliases = string_list(x); }},
       {"category", P::Optional, [&](const r::JNode& x) { e.category = opt_string(x); }},
       {"tags", P::Defaulted, [&](const r::JNode& x) { e.tags = string_list(x); }},
       {"note", P::Optional, [&](const r::JNode& x) { e.note = opt_string(x); }},
       {"context", P::Optional, [&](const r::JNode& x) { e.context = opt_string(x); }},
       {"pronunciation", P::Optional, [&](const r::JNode& x) { e.pronunciation = opt_string(x); }},
       {"frequency", P::Defaulted,
        [&](const r::JNode& x) { e.frequency = is_null(x) ? 1 : r::json_read_u32(x); }},
       {"no_translate", P::Defaulted,
        [&](const r::JNode& x) { e.no_translate = !is_null(x) && r::json_read_bool(x); }},
       {"case_sensitive", P::Defaulted,
        [&](const r::JNode& x) { e.case_sensitive = !is_null(x) && r::json_read_bool(x); }},
       {"source", P::Defaulted,
        [&](const r::JNode& x) { e.source = is_null(x) ? "" : r::json_read_string(x); }},
       {"origin_id", P::Optional, [&](const r::JNode& x) { e.origin_id = opt_string(x); }},
       {"extra", P::Optional,
        [&](const r::JNode& x) {
          // Kept as re-serialised compact text, so the spacing of the source file is lost and two
          // equal values written with different spacing compare equal.
          if (!is_null(x)) e.extra = x.to_json().dump();
        }},
       {"created_at", P::Optional, [&](const r::JNode& x) { e.created_at = opt_string(x); }},
       {"updated_at", P::Optional, [&](const r::JNode& x) { e.updated_at = opt_string(x); }}});
  return e;
}

// `starred` and `active` treat null in opposite ways: null means not starred but active, matching
// the member defaults. The slug is not read from the record.
HotwordLibrary library_of(const r::JNode& n) {
  HotwordLibrary t;
  using P = r::JPresence;
  r::json_read_record(
      n, "HotwordLibrary",
      {{"format", P::Required, [&](const r::JNode& x) { t.format = r::json_read_u32(x); }},
       {"name", P::Required, [&](const r::JNode& x) { t.name = r::json_read_string(x); }},
       {"starred", P::Defaulted, [&](const r::JNode& x) { t.starred = !is_null(x) && r::json_read_bool(x); }},
       {"active", P::Defaulted, [&](const r::JNode& x) { t.active = is_null(x) || r::json_read_bool(x); }},
       {"description", P::Optional, [&](const r::JNode& x) { t.description = opt_string(x); }},
       {"origin", P::Optional,
        [&](const r::JNode& x) {
          if (!is_null(x)) t.origin = origin_of(x);
        }},
       {"merged_origins", P::Defaulted,
        [&](const r::JNode& x) {
          if (!is_null(x))
            r::json_read_list(x, [&](const r::JNode& o) { t.merged_origins.push_back(origin_of(o)); });
        }},
       {"legacy_text", P::Optional, [&](const r::JNode& x) { t.legacy_text = opt_string(x); }},
       {"created_at", P::Optional, [&](const r::JNode& x) { t.created_at = opt_string(x); }},
       {"updated_at", P::Optional, [&](const r::JNode& x) { t.updated_at = opt_string(x); }},
       {"entries", P::Required, [&](const r::JNode& x) {
          r::json_read_list(x, [&](const r::JNode& e) { t.entries.push_back(entry_of(e)); });
        }}});
  return t;
}

// Both keys are written even when a value is empty, because origin_of refuses an origin that lacks
// either.
ojson origin_json(const LibraryOrigin& o) {
  ojson j;
  j["cloud_library_id"] = o.cloud_library_id;
  j["cloud_name"] = o.cloud_name;
  return j;
}

}  // namespace

// Each stage has its own message prefix, so a caller can tell broken JSON from wrong content. The
// format is checked before the record is read; otherwise a file from a newer version could fail on
// some field and never report "newer_format".
HotwordLibrary hotwords_parse(std::string_view text, const std::string& slug) {
  r::JNode root;
  try {
    root = r::json_parse_strict(text);
  } catch (const std::exception& e) {
    throw pref_error(kInvalid, fmt::format("不是合法的热词表 JSON：{}", e.what()));
  }
  // Points into `root`, which must stay unchanged while this is used. It stays null for a root
  // that is not an object, which is then reported like a missing format.
  const r::JNode* format = nullptr;
  // Stops at the first `format`; a repeated key is left for the record reader to refuse.
  if (root.kind == r::JNode::Kind::Object)
    for (const auto& m : root.members)
      if (m.key == "format") {
        format = &m.value;
        break;
      }
  if (!format) throw pref_error(kInvalid, "不认识的热词表格式：（没写）");
  // Only an unsigned number above 2 counts as newer: 3 ends here, while 1 and the string "2" fall
  // through to the unknown-format error.
  if (format->kind == r::JNode::Kind::Uint && format->u > 2)
    throw pref_error(kInvalid, "这份热词表是更新版本的 varo 存的，请升级到最新版再打开", "newer_format");
  if (!(format->kind == r::JNode::Kind::Uint && format->u == 2))
    throw pref_error(kInvalid, fmt::format("不认识的热词表格式：{}", format->to_json().dump()));
  HotwordLibrary t;
  try {
    t = library_of(root);
  } catch (const std::exception& e) {
    throw pref_error(kInvalid, fmt::format("热词表内容不对：{}", e.what()));
  }
  // Runs outside the try block so that its message reaches the user without the content prefix
  // added above.
  hotwords_validate(t);
  t.slug = slug;
  return t;
}

// An empty result means only that there is no file; unreadable or invalid content throws. The slug
// is the file name without its extension, so "words.json" gives "words".
std::optional<HotwordLibrary> hotwords_read_v2(const fs::path& path) {
  auto text = read_text_capped(path, kTableFileCap);
  if (!text) return std::nullopt;
  return hotwords_parse(*text, path.stem().string());
}

std::string hotwords_to_json(const HotwordLibrary& t) {
  std::string out;
  out.reserve(128);
  try {
    ojson j;
    // ordered_json keeps insertion order, so the order of these statements is the key order in the
    // file.
    j["format"] = t.format;
    j["name"] = t.name;
    j["starred"] = t.starred;
    j["active"] = t.active;
    if (t.description) j["description"] = *t.description;
    if (t.origin) j["origin"] = origin_json(*t.origin);
    if (!t.merged_origins.empty()) {
      j["merged_origins"] = ojson::array();
      for (const auto& o : t.merged_origins) j["merged_origins"].push_back(origin_json(o));
    }
    if (t.legacy_text) j["legacy_text"] = *t.legacy_text;
    if (t.created_at) j["created_at"] = *t.created_at;
    if (t.updated_at) j["updated_at"] = *t.updated_at;
    // Created even when there are no entries, because library_of requires the key.
    j["entries"] = ojson::array();
    for (const auto& e : t.entries) {
      ojson x;
      x["term"] = e.term;
      if (!e.translations.empty()) {
        ojson tr = ojson::object();
        for (const auto& [lang, text] : e.translations) tr[lang] = text;
        x["translations"] = tr;
      }
      if (!e.aliases.empty()) x["aliases"] = e.aliases;
      if (e.category) x["category"] = *e.category;
      if (!e.tags.empty()) x["tags"] = e.tags;
      if (e.note) x["note"] = *e.note;
      if (e.context) x["context"] = *e.context;
      if (e.pronunciation) x["pronunciation"] = *e.pronunciation;
      // Left out at 1 because entry_of restores 1 for an absent field; 0 and 3 are both written.
      if (e.frequency != 1) x["frequency"] = e.frequency;
      if (e.no_translate) x["no_translate"] = true;
      if (e.case_sensitive) x["case_sensitive"] = true;
      if (!e.source.empty()) x["source"] = e.source;
      if (e.origin_id) x["origin_id"] = *e.origin_id;
      // Parsed again so that it is embedded as a JSON value and not as a quoted string. Text that
      // is not JSON throws and ends in the serialisation error below.
      if (e.extra) x["extra"] = ojson::parse(*e.extra);
      if (e.created_at) x["created_at"] = *e.created_at;
      if (e.updated_at) x["updated_at"] = *e.updated_at;
      j["entries"].push_back(std::move(x));
    }
    // dump() throws on strings that are not valid UTF-8, which is why it stays inside the try
    // block.
    out += j.dump();
  } catch (const std::exception& e) {
    throw Error(e.what()).with("序列化热词表失败");
  }
  // Exactly 67,108,864 bytes still pass. The 64 in the message is this cap in MiB and has to
  // change with it.
  if (out.size() > kTableFileCap)
    throw pref_error(
        kOverLimit,
        fmt::format("这张热词表存下来会超过 {}MB，以后就打不开了；这次没有存，删掉一些词或备注再试", 64),
        "file_bytes", kTableFileCap);
  return out;
}

// Returns the first problem only, with the name checked before the entries. Positions in the
// messages count from 1.
std::optional<std::string> hotwords_problem(const HotwordLibrary& t) {
  if (trim_unicode(t.name).empty()) return std::string("名字为空");
  // The views refer to the terms inside `t`, which stays unmodified for the whole loop. The
  // comparison is bytewise, so "X" and "x" are different words.
  std::set<std::string_view> seen;
  size_t i = 0;
  for (const auto& e : t.entries) {
    ++i;
    std::string trimmed = trim_unicode(e.term);
    // Comes before the whitespace check so that a term of blanks alone is reported as empty, not
    // as badly trimmed.
    if (trimmed.empty()) return fmt::format("第 {} 条的词是空的", i);
    if (trimmed != e.term) return fmt::format("第 {} 条的词「{}」首尾带空白", i, e.term);
    // "a\nb" has clean ends and passes the trim check, yet would split into two words in a list
    // with one word per line.
    if (e.term.find_first_of("\r\n") != std::string::npos) return fmt::format("第 {} 条的词里有换行", i);
    if (!seen.insert(e.term).second) return fmt::format("第 {} 条「{}」与前面的词重复", i, e.term);
  }
  return std::nullopt;
}

void hotwords_validate(const HotwordLibrary& t) {
  if (auto p = hotwords_problem(t)) throw pref_error(kInvalid, *p);
}

// Refuses only growth beyond the limit, so a table that is already too large can still be edited
// or shrunk: 42010 to 42005 passes, 10 to 42001 throws.
void hotwords_check_entry_limit(size_t loaded, size_t new_count) {
  if (new_count > kEntryLimit && new_count > loaded)
    throw pref_error(kOverLimit,
                     fmt::format("一张热词表最多 {} 个词（这次会变成 {} 个）", kEntryLimit, new_count),
                     "entries", kEntryLimit);
}

// Keeps the first occurrence of each word in list order. A "\r\n" pair ends two lines, and the
// empty piece between the two characters is dropped.
std::vector<std::string> hotwords_text_words(std::string_view text) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  size_t start = 0;
  auto take = [&](std::string_view line) {
    std::string w = trim_unicode(line);
    if (w.empty()) return;
    if (word_unwritable_as_line(w)) return;  // a comment line
    if (seen.insert(w).second) words.push_back(w);
  };
  // Runs one step past the end so that a last line without a line break is taken too; the size
  // test comes first and keeps text[i] in range.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

HotwordLibrary hotwords_from_legacy(const Pref& legacy) {
  HotwordLibrary t;
  // Marks a table that exists only in memory. hotwords_parse rejects format 1, so it must become 2
  // before the table is stored.
  t.format = 1;
  t.name = legacy.name;
  t.slug = legacy.slug;
  t.starred = legacy.starred;
  t.active = true;
  // Keeps the raw list, including the comment lines and repeats that the entries below leave out.
  t.legacy_text = legacy.content;
  for (const auto& w : hotwords_text_words(legacy.content)) {
    HotwordEntry e = hotword_entry_new(w, "legacy_text", "");
    t.entries.push_back(std::move(e));
  }
  return t;
}

HotwordEntry hotword_entry_new(const std::string& term, const std::string& source, const std::string& time) {
  HotwordEntry e;
  e.term = term;
  e.source = source;
  e.created_at = time;
  e.updated_at = time;
  return e;
}

// Throws at the first excess, naming the field and its maximum. A character outside the basic
// plane counts as two units, so 25 such emoji fill a term of 50.
void hotword_entry_check(const HotwordEntry& e) {
  // Lengths in UTF-16 code units, as the cloud counts them.
  auto text = [](const char* label, const char* field, const std::string& v, size_t max) {
    const size_t n = utf16_count(v);
    if (n > max)
      throw pref_error(kOverLimit, fmt::format("{}最多 {} 个字（现在 {} 个）", label, max, n), field, max);
  };
  auto optional_text = [&](const char* label, const char* field, const std::optional<std::string>& v,
                           size_t max) {
    if (v) text(label, field, *v, max);
  };
  auto count = [](const char* label, const char* field, size_t n, size_t max) {
    if (n > max)
      throw pref_error(kOverLimit, fmt::format("{}最多 {} 个（现在 {} 个）", label, max, n), field, max);
  };
  text("热词", "term", e.term, 50);
  optional_text("读音", "pronunciation", e.pronunciation, 50);
  optional_text("分类", "category", e.category, 50);
  optional_text("备注", "note", e.note, 500);
  optional_text("例句", "context", e.context, 500);
  count("别名", "aliases", e.aliases.size(), 50);
  for (const auto& a : e.aliases) text("别名", "alias", a, 50);
  count("标签", "tags", e.tags.size(), 20);
  for (const auto& t : e.tags) text("标签", "tag", t, 50);
  count("译名的语言", "translations", e.translations.size(), 20);
  for (const auto& [lang, t] : e.translations) {
    const size_t n = utf16_count(lang);
    // The one text with a lower bound: an empty language code is refused, and "zh-Hans" with 7
    // units fits.
    if (n < 1 || n > 10)
      throw pref_error(kOverLimit, fmt::format("译名的语言写法要 1 到 {} 个字（「{}」不合）", 10, lang),
                       "translation_lang", 10);
    text("译名", "translation", t, 50);
  }
}

// Stops at the first match, so it relies on each language occurring once. With en and ja stored,
// an empty text for en leaves ja alone.
void translations_set(std::vector<std::pair<std::string, std::string>>& t, const std::string& lang,
                      const std::string& text) {
  for (auto it = t.begin(); it != t.end(); ++it)
    if (it->first == lang) {
      if (text.empty())
        t.erase(it);
      else
        it->second = text;
      // Leaves at once because erase invalidates `it`.
      return;
    }
  // Removing a language that is not in the list changes nothing.
  if (!text.empty()) t.emplace_back(lang, text);
}

}  // namespace varo::prefs
