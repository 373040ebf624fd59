/*
 * Turns item records into formatted references and manages the styles used for that. A style name
 * is resolved to a parsed style, looking at built-in names, the user's folder and the full
 * catalogue in turn; cite_items then prepares the records, picks a locale and lets the formatter
 * render them, and the result is joined as plain text or HTML. A user's own style file goes
 * through cite_style_check, which makes a trial rendering with two sample records, before
 * custom_style_store puts it into the folder. User-facing refusals carry a short code next to
 * their text.
 */
#include "core/library/cite/cite.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "core/library/item_record.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "libs/kiv-cite/cite.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::library {

using json = nlohmann::json;

namespace {
// Indexed by the group number of a built-in row, so the order matters. builtin_entry clamps that
// number to 0..5: a group of 9 lands in the last one. A longer list needs a higher clamp.
const char* kGroups[] = {"国标", "社科", "人文", "理工", "生命与医学", "出版社与其他"};
const char* kGbtId = "gbt7714-2025";
// A second name for the style of kGbtId, not a style of its own: style_by_name_in loads the same
// style and fixes the locale to en-US.
const char* kGbtEnId = "gbt7714-2025-en";

// The code travels inside the error as a CiteError, where style_skip_row finds it again.
Error cite_error(const std::string& code, const std::string& text) {
  return Error::of(CiteError{code, text});
}

// Changes A to Z alone, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A name counts when at least one of the three parts is a string that is not blank; an object with
// just empty strings is treated as no name.
bool name_parses(const json& n) {
  if (!n.is_object()) return false;
  for (const char* k : {"family", "given", "literal"})
    if (n.contains(k) && n[k].is_string() && !trim(n[k].get<std::string>()).empty()) return true;
  return false;
}

// One ideograph is enough. Kana and Hangul lie outside the three ranges, so a title written purely
// in them does not count.
bool has_han(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
      return true;
  }
  return false;
}

StyleEntry builtin_entry(const BuiltinStyleRow& r) {
  size_t g = static_cast<size_t>(std::clamp(r.group, 0, 5));
  return StyleEntry{r.id, r.name, std::string(kGroups[g]), false};
}
}  // namespace

// Returns a copy of the record whose csl agrees with the record's own type and id. A csl that is
// not an object is passed back unchanged, and a missing one becomes an empty object.
json cite_item_csl(const json& record) {
  json copy = record;
  if (!copy.is_object()) return copy;
  if (copy.contains("csl") && !copy["csl"].is_object()) return copy;
  json csl = copy.contains("csl") ? copy["csl"] : json::object();
  if (copy.contains("csl")) {
    // The record's type is the authority, so the old csl type goes even when no mapping is found;
    // cite_items then falls back to "document".
    csl.erase("type");
    if (copy.contains("type") && copy["type"].is_string())
      if (auto row = item_type_by_zotero(copy["type"].get<std::string>())) csl["type"] = row->csl;
    if (copy.contains("id") && copy["id"].is_string()) csl["id"] = copy["id"];
  }
  copy["csl"] = csl;
  return copy;
}

std::vector<std::string> csl_authors(const json& record) {
  std::vector<std::string> out;
  if (!record.is_object() || !record.contains("csl") || !record["csl"].is_object()) return out;
  const json& csl = record["csl"];
  if (!csl.contains("author") || !csl["author"].is_array()) return out;
  for (const auto& n : csl["author"]) {
    if (!name_parses(n)) continue;
    // A literal name is used whole and wins over the parts. Otherwise "Doe" and "Jane" become
    // "Jane Doe", and a lone part stands without a space.
    if (n.contains("literal") && n["literal"].is_string()) {
      out.push_back(n["literal"].get<std::string>());
      continue;
    }
    std::string family = n.value("family", ""), given = n.value("given", "");
    out.push_back(given.empty() ? family : family.empty() ? given : given + " " + family);
  }
  return out;
}

// An editor is enough, so cite_items does not report a missing author for an edited book.
bool csl_has_creator(const json& csl) {
  for (const char* role : {"author", "editor"})
    if (csl.is_object() && csl.contains(role) && csl[role].is_array())
      for (const auto& n : csl[role])
        if (name_parses(n)) return true;
  return false;
}

CiteResult cite_items(CiteFormatter& f, const std::vector<json>& items, const ResolvedStyle& style,
                      const std::optional<std::string>& locale, bool include_urls) {
  if (items.empty()) throw Error("没有要引用的素材");
  std::set<std::string> seen;
  std::map<std::string, std::vector<std::string>> marks;
  json array = json::array();
  int zh = 0, kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const json& it = items[i];
    // A record without a string id is keyed by its position, so the second one becomes "@item-2"
    // and two such records are not mistaken for duplicates.
    std::string key = it.is_object() && it.contains("id") && it["id"].is_string()
                          ? it["id"].get<std::string>()
                          : "@item-" + std::to_string(i + 1);
    // The first record with an id wins. Repeats are neither rendered nor counted in the language
    // vote below.
    if (!seen.insert(key).second) continue;
    ++kept;
    json prepared = cite_item_csl(it);
    json csl = prepared.is_object() && prepared.contains("csl") ? prepared["csl"] : json::object();
    if (csl.is_object()) {
      if (!csl.contains("type")) csl["type"] = "document";
      // DOI and ISBN are filled in from the record when csl lacks the field; a value already there
      // is kept.
      if (!csl.contains("DOI"))
        if (auto d = item_doi(it)) csl["DOI"] = *d;
      if (!csl.contains("ISBN"))
        if (auto s = item_isbn(it)) csl["ISBN"] = *s;
      // The id must equal the key of marks, since rendered entries are matched to their missing
      // fields by id.
      csl["id"] = key;
    }
    std::vector<std::string> m;
    if (!csl_has_creator(csl)) m.push_back("author");
    if (!item_year(it)) m.push_back("year");
    marks[key] = m;
    bool chinese = false;
    // A language string decides by itself, so "ZH-Hans" is Chinese and "en" is not, whatever the
    // title holds. The title is examined when there is no such string.
    if (csl.is_object() && csl.contains("language") && csl["language"].is_string()) {
      chinese = lower_ascii(trim(csl["language"].get<std::string>())).starts_with("zh");
    } else if (auto t = csl_title(it)) {
      chinese = has_han(*t);
    }
    if (chinese) ++zh;
    array.push_back(csl);
  }
  CiteResult res;
  // The style's fixed locale beats the caller's, and the caller's beats the vote. In the vote half
  // is enough for Chinese: 1 of 2 gives 2 >= 2 and zh-CN, while 1 of 3 gives 2 >= 3, which fails,
  // and en-US.
  if (style.fixed_locale)
    res.locale = *style.fixed_locale;
  else if (locale)
    res.locale = *locale;
  else
    res.locale = zh > 0 && zh * 2 >= kept ? "zh-CN" : "en-US";
  auto entries = f.render(array, *style.style, style.entry.custom, include_urls, res.locale);
  for (auto& e : entries) {
    // Braced initialisers are evaluated left to right, so the id is copied before e is moved from.
    CiteResultEntry r{e.id, std::move(e), {}};
    if (auto it = marks.find(r.key); it != marks.end()) r.missing = it->second;
    res.entries.push_back(std::move(r));
  }
  return res;
}

std::string cite_entries_plain(const std::vector<CiteResultEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '\n';
    out += entries[i].entry.plain;
  }
  return out;
}

// The entry's html is inserted as it stands, without escaping, because it is already markup.
std::string cite_entries_html(const std::vector<CiteResultEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '\n';
    out += "<div class=\"csl-entry\">";
    out += entries[i].entry.html;
    out += "</div>";
  }
  return out;
}

// None means that cite_items chooses the locale, for an absent value as for "auto" in either case.
// A blank value is refused; other text is returned trimmed, without a check that such a locale
// exists.
std::optional<std::string> cite_locale_parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (lower_ascii(t) == "auto") return std::nullopt;
  if (t.empty()) throw Error("术语语种不能为空（跟随素材语言写 auto）");
  return t;
}

std::string cite_style_default(const std::optional<std::string>& configured) {
  return configured ? *configured : "apa";
}

// Keeps the newest first, without repeats, at most four: pushing c onto a, b, c, d gives c, a, b,
// d, and pushing e gives e, a, b, c. The id must not refer to an element of the list, which is
// changed before the id is inserted.
void cite_recent_push(std::vector<std::string>& recent, const std::string& id) {
  recent.erase(std::remove(recent.begin(), recent.end(), id), recent.end());
  recent.insert(recent.begin(), id);
  if (recent.size() > 4) recent.resize(4);
}

// The id becomes a file name, so path separators are excluded by the allowed characters. A leading
// dot is refused too, which keeps ids apart from the dotted temporary names of custom_style_store.
// An id such as "x.csl" would end up as x.csl.csl and is refused.
bool custom_style_name_ok(const std::string& id) {
  if (id.empty() || id.front() == '.' || id.front() == '-' || id.back() == '.') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return !lower_ascii(id).ends_with(".csl");
}

// Returns 0 for the style itself, 1 for its en variant and 2 for other names. "GB-T-7714-2025-en"
// is lowered, then "gb-t-7714" becomes "gbt7714", which gives 1. The loop ends because each
// replacement shortens the string.
int gbt_alias_test(const std::string& name) {
  std::string n = lower_ascii(name);
  size_t p;
  while ((p = n.find("gb-t-7714")) != std::string::npos) n.replace(p, 9, "gbt7714");
  if (n == "gbt7714-2025") return 0;
  if (n == "gbt7714-2025-en") return 1;
  return 2;
}

// The aliases count as taken because style_by_name_in resolves them before it looks in the user's
// folder, so a file with such a name could not be selected.
bool style_name_builtin(CiteFormatter& f, const std::string& id) {
  return f.catalog_builtin(id).has_value() || gbt_alias_test(id) != 2;
}

// Finds the title by plain text search, without parsing the XML, and accepts just one that lies
// inside the info element. When something is not found, the name stays the file stem, which is
// also the id: thesis.v2.csl gives "thesis.v2".
StyleEntry style_info_read(const fs::path& path, const std::string& text) {
  StyleEntry e{path.stem().string(), path.stem().string(), std::nullopt, true};
  size_t info = text.find("<info");
  size_t info_end = text.find("</info>", info == std::string::npos ? 0 : info);
  if (info == std::string::npos || info_end == std::string::npos) return e;
  size_t t = text.find("<title", info);
  if (t == std::string::npos || t > info_end) return e;
  size_t gt = text.find('>', t);
  size_t close = text.find("</title>", gt == std::string::npos ? t : gt);
  if (gt == std::string::npos || close == std::string::npos || close > info_end) return e;
  std::string raw = text.substr(gt + 1, close - gt - 1), out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      static const std::pair<const char*, char> ents[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
      bool done = false;
      // Entities are decoded in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again.
      // An entity outside this table stays as written.
      for (const auto& [ent, ch] : ents)
        if (raw.compare(i, std::strlen(ent), ent) == 0) {
          out += ch;
          i += std::strlen(ent);
          done = true;
          break;
        }
      if (done) continue;
    }
    unsigned char c = static_cast<unsigned char>(raw[i]);
    // Control characters, line breaks and tabs included, are dropped and not replaced by a space.
    if (c >= 0x20 && c != 0x7F) out += raw[i];
    ++i;
  }
  if (!out.empty()) e.name = out;
  return e;
}

fs::path custom_styles_dir(const fs::path& data_root, const std::string& profile) {
  return data_root / "profiles" / profile / "csl";
}

fs::path custom_styles_dir() { return custom_styles_dir(data_root(), active_profile_name()); }

fs::path zotero_styles_dir(const fs::path& zotero_data) { return zotero_data / "styles"; }

// Lists the built-in styles first, then the user's files. An absent folder adds nothing and a
// folder that cannot be listed is an error, while a single unreadable file is skipped with a
// warning. Files are not parsed as styles here, so being listed does not prove that one can be
// used.
std::vector<StyleEntry> cite_styles_load_custom(CiteFormatter& f, const fs::path& custom_dir,
                                                std::vector<std::string>* warnings) {
  std::vector<StyleEntry> out;
  for (const auto& r : f.builtin_rows()) {
    out.push_back(builtin_entry(r));
    // The en variant has no row of its own, so it is added right after the row it shares.
    if (r.id == kGbtId) {
      StyleEntry en = builtin_entry(r);
      en.id = kGbtEnId;
      en.name += "（西文术语）";
      out.push_back(en);
    }
  }
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::exists(custom_dir, ec)) {
    try {
      for (const auto& e : fs::directory_iterator(custom_dir))
        if (lower_ascii(e.path().extension().string()) == ".csl") files.push_back(e.path());
    } catch (const std::exception&) {
      throw Error(fmt::format("读不出 {}", custom_dir.string()));
    }
  }
  // Directory iteration has no defined order; sorting keeps the list stable.
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::string text;
    try {
      text = platform::read_file(p);
    } catch (const std::exception& e) {
      std::string w = fmt::format("自备引用样式读不出，跳过：读不出引用样式：{}", p.string());
      spdlog::warn("{}", w);
      if (warnings) warnings->push_back(w);
      continue;
    }
    StyleEntry e = style_info_read(p, text);
    if (style_name_builtin(f, e.id)) {
      std::string w = "自备引用样式与内置同名、选不中，跳过：" + p.string();
      spdlog::warn("{}", w);
      if (warnings) warnings->push_back(w);
      continue;
    }
    out.push_back(e);
  }
  return out;
}

ResolvedStyle style_by_name_in(CiteFormatter& f, const fs::path& custom_dir, const std::string& name) {
  if (name.empty()) throw Error("引用样式不能为空");
  auto not_found = [&] {
    return Error(fmt::format("没有叫「{}」的引用样式（`varo config csl list` 列出可用的）", name));
  };
  int alias = gbt_alias_test(name);
  // Aliases come first so that different spellings reach the one catalogue id.
  if (alias != 2) {
    auto row = f.catalog_builtin(kGbtId);
    if (!row) throw not_found();
    ResolvedStyle r{builtin_entry(*row), f.builtin_style(kGbtId), std::nullopt};
    if (alias == 1) {
      r.entry.id = kGbtEnId;
      r.entry.name += "（西文术语）";
      r.fixed_locale = "en-US";
    }
    return r;
  }
  if (auto row = f.catalog_builtin(name)) return {builtin_entry(*row), f.builtin_style(name), std::nullopt};
  // A name ending in .csl is taken as a path and read from there, not from the user's folder.
  // "thesis" means thesis.csl in that folder.
  bool is_file = lower_ascii(fs::path(name).extension().string()) == ".csl";
  fs::path file = is_file ? fs::path(name) : custom_dir / (name + ".csl");
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (...) {
    // Not one of the user's own: a style or journal of the full catalogue.
    if (!is_file)
      if (auto c = f.catalog_style(name))
        return {StyleEntry{c->id, c->name, c->group, false}, c->style, std::nullopt};
    throw not_found();
  }
  // A file that was read but does not parse reports the parser's error, not "not found".
  return {style_info_read(file, text), f.style_parse(text), std::nullopt};
}

// The type sits on the record and not in csl, so rendering this sample also goes through the type
// mapping of cite_item_csl.
json sample_item_zh() {
  return json::parse(R"({"schema":"varo.item/1","id":"SAMPLE01","type":"journalArticle",
    "added":"2026-01-01T00:00:00Z","modified":"2026-01-01T00:00:00Z",
    "csl":{"title":"示例论文：资料室里的知识编译",
      "author":[{"family":"张","given":"三"},{"family":"李","given":"四"}],
      "container-title":"示例学报","issued":{"date-parts":[[2024]]},"volume":"12","issue":"3",
      "page":"45-67","DOI":"10.1000/example.2024.003","language":"zh-CN"}})");
}

// The id must differ from the other sample's, or cite_items would drop this one as a duplicate.
json sample_item_en() {
  return json::parse(R"({"schema":"varo.item/1","id":"SAMPLE02","type":"book",
    "added":"2026-01-01T00:00:00Z","modified":"2026-01-01T00:00:00Z",
    "csl":{"title":"Notes from the Reading Room","author":[{"family":"Doe","given":"Jane"}],
      "publisher":"Example Press","publisher-place":"Springfield","issued":{"date-parts":[[2023]]},
      "edition":"2","ISBN":"9780262035613","language":"en-US"}})");
}

// Writes nothing: the accepted entry and the exact text read are returned for custom_style_store.
// The checks run from cheap to costly, and the first failure decides the code.
AcceptedStyle cite_style_check(CiteFormatter& f, const fs::path& path) {
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (...) {
    throw cite_error("unreadable", "读不出这个文件");
  }
  std::shared_ptr<const ParsedStyle> parsed;
  try {
    parsed = f.style_parse(text);
  } catch (...) {
    throw cite_error("unreadable", "这不是能用的引用样式（.csl）文件");
  }
  StyleEntry e = style_info_read(path, text);
  if (!custom_style_name_ok(e.id))
    throw cite_error("bad_name",
                     "样式文件名只能用英文字母、数字与 - _ .（不以点或 - 开头；中文名请改成拼音或英文）");
  if (style_name_builtin(f, e.id))
    throw cite_error("name_taken", fmt::format("「{}」与内置样式同名，改个文件名再加", e.id));
  // Without this check the user's file would hide the catalogue style of that name, because
  // style_by_name_in reads the folder first.
  if (f.catalog_has(e.id))
    throw cite_error("name_taken", fmt::format("「{}」与样式目录里的一份同名，改个文件名再加", e.id));
  CiteResult r;
  try {
    // The style's own default locale is passed in, so the language vote over the samples is not
    // used.
    ResolvedStyle rs{e, parsed, std::nullopt};
    r = cite_items(f, {sample_item_zh(), sample_item_en()}, rs, parsed->default_locale().value_or("en-US"),
                   true);
  } catch (...) {
    throw cite_error("no_bibliography", "这份样式排不出参考文献");
  }
  // One entry with visible text is enough. A style may parse and render without an error and still
  // print nothing.
  bool any = std::any_of(r.entries.begin(), r.entries.end(),
                         [](const CiteResultEntry& x) { return !trim(x.entry.plain).empty(); });
  if (!any) throw cite_error("no_bibliography", "这份样式排不出参考文献（文献表那一段是空的）");
  return {e, text};
}

// Writes the text to a temporary file, then links it to its final name, so the target appears
// complete or not at all and an existing style is not overwritten. The id is used as a file name
// without another check, so the style must come from cite_style_check.
StyleEntry custom_style_store(const fs::path& dir, const AcceptedStyle& style) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("建不了 {}", dir.string()));
  std::string target = style.entry.id + ".csl";
  // The process id keeps two running processes apart, and the .tmp ending keeps a leftover out of
  // the style list, which takes .csl files.
  std::string temp = fmt::format(".{}.{}.tmp", style.entry.id, platform::current_pid());
  auto d = platform::DirFd::open(dir);
  try {
    try {
      d.unlink(temp);
    } catch (...) {
      // A stale temp of an earlier run; write_new below reports it if it stays.
    }
    d.write_new(temp, style.text);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with(fmt::format("写不进 {}", (dir / temp).string()));
  }
  bool linked = false;
  // The failure is held back so that the temporary file is removed before the error is thrown.
  std::optional<std::system_error> failure;
  try {
    linked = d.link_no_replace(temp, d, target);
  } catch (const std::system_error& e) {
    failure = e;
  }
  try {
    d.unlink(temp);
  } catch (...) {
    // Best effort: a failed cleanup must not hide the outcome already decided.
  }
  if (failure) throw Error(failure->code().message()).with(fmt::format("收不进 {}", (dir / target).string()));
  // The link was not made because the name is already in use; this also covers another process
  // that stored it just before.
  if (!linked)
    throw cite_error("name_taken",
                     fmt::format("已经有一份叫「{}」的自备样式，先删掉它或改个文件名", style.entry.id));
  StyleEntry out = style.entry;
  out.custom = true;
  return out;
}

// The code is empty for an error that carries no CiteError.
StyleSkipRow style_skip_row(const std::string& file, const Error& e) {
  const CiteError* c = e.find<CiteError>();
  return {file, e.message(), c ? c->code : ""};
}

std::string style_search_form(std::string_view text) { return kiv::cite::catalog_normalise(text); }

// The query must already be in the form style_search_form gives, since just the id and name are
// normalised here. An empty query matches every custom style, and the active one is found by exact
// id.
std::vector<StylePick> custom_style_pick(const std::vector<StyleEntry>& styles, std::string_view query,
                                         std::string_view current) {
  std::vector<StylePick> out;
  for (const auto& s : styles) {
    if (!s.custom) continue;
    if (style_search_form(s.id).find(query) == std::string::npos &&
        style_search_form(s.name).find(query) == std::string::npos)
      continue;
    StylePick p;
    p.id = s.id;
    p.title = s.name;
    p.active = s.id == current;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace varo::library
