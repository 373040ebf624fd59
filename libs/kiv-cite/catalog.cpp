/*
 * Gathers citation styles and the journals that reuse them into a Catalog, finds its rows by exact
 * name or ranked search, and turns a style's XML into a LoadedStyle. Cataloguing runs plain string
 * searches over the head of each .csl file, while loading parses the whole document with pugixml.
 * One Catalog per directory is built on first use and kept behind a mutex. Journals point to their
 * parent style by index, so the order of the style rows must not change once the catalog is built.
 * A lookup gives a row, the row gives the style's XML, and style_load_text checks and rewrites
 * that XML.
 */
#include <unicode/uchar.h>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/text_util.h"

namespace kiv::cite {

namespace fs = std::filesystem;

namespace detail {
const char* gbt_numeric_csl();
const char* gbt_author_date_csl();
}  // namespace detail

namespace {

// A file that can't be opened and an empty file both come back as an empty string; callers test
// for that and raise their own error.
std::string catalog_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text between <tag> and </tag> in `s`, entities of XML decoded.
std::string xml_text(std::string_view s, std::string_view tag) {
  // The tag has to appear without attributes. The closing bracket is part of the search, so
  // looking for title does not stop at title-short.
  std::string open = "<" + std::string(tag) + ">";
  std::size_t p = s.find(open);
  if (p == std::string_view::npos) return {};
  p += open.size();
  std::size_t e = s.find("</" + std::string(tag) + ">", p);
  if (e == std::string_view::npos) return {};
  std::string raw(s.substr(p, e - p));
  raw = detail::replace_all(raw, "&lt;", "<");
  raw = detail::replace_all(raw, "&gt;", ">");
  raw = detail::replace_all(raw, "&quot;", "\"");
  raw = detail::replace_all(raw, "&apos;", "'");
  // The ampersand is decoded last so that nothing is decoded twice: the source text &amp;lt; must
  // end as &lt; and not as a bare less-than sign.
  raw = detail::replace_all(raw, "&amp;", "&");
  return detail::trim_ws(raw);
}

// Looks at the first element whose text begins with elem_start and nowhere else; if that element
// lacks the attribute the result is empty, even when a later one has it. Expects double-quoted
// values.
std::string attr_in(std::string_view s, std::string_view elem_start, std::string_view attr) {
  std::size_t p = s.find(elem_start);
  if (p == std::string_view::npos) return {};
  std::size_t e = s.find('>', p);
  std::string_view el = s.substr(p, e - p);
  std::string key = std::string(attr) + "=\"";
  std::size_t a = el.find(key);
  if (a == std::string_view::npos) return {};
  a += key.size();
  return std::string(el.substr(a, el.find('"', a) - a));
}

// Reduces a URL-like id to its last segment: "a/b/" loses the trailing slash and gives "b". An id
// without a slash is returned whole.
std::string last_path_element(std::string id) {
  while (!id.empty() && id.back() == '/') id.pop_back();
  std::size_t s = id.rfind('/');
  return s == std::string::npos ? id : id.substr(s + 1);
}

// The id check comes first, so a national-standard style lands in that group whatever fields it
// declares.
StyleGroup group_of_fields(const std::string& head, const std::string& csl_id) {
  if (csl_id.find("gb-t-7714") != std::string::npos || csl_id.find("gb7714") != std::string::npos ||
      csl_id == "acta-physica-sinica")
    return StyleGroup::national;
  std::vector<std::string> fields;
  for (std::size_t p = head.find("field=\""); p != std::string::npos; p = head.find("field=\"", p + 1)) {
    // The literal field=" is 7 characters long, so b is the first character of the value.
    std::size_t b = p + 7;
    fields.push_back(head.substr(b, head.find('"', b) - b));
  }
  static const std::map<std::string, StyleGroup> map = {
      {"medicine", StyleGroup::medicine},        {"biology", StyleGroup::medicine},
      {"botany", StyleGroup::medicine},          {"zoology", StyleGroup::medicine},
      {"engineering", StyleGroup::engineering},  {"chemistry", StyleGroup::engineering},
      {"physics", StyleGroup::engineering},      {"math", StyleGroup::engineering},
      {"astronomy", StyleGroup::engineering},    {"science", StyleGroup::engineering},
      {"geology", StyleGroup::engineering},      {"geography", StyleGroup::engineering},
      {"humanities", StyleGroup::humanities},    {"history", StyleGroup::humanities},
      {"literature", StyleGroup::humanities},    {"linguistics", StyleGroup::humanities},
      {"philosophy", StyleGroup::humanities},    {"theology", StyleGroup::humanities},
      {"social_science", StyleGroup::social},    {"sociology", StyleGroup::social},
      {"political_science", StyleGroup::social}, {"psychology", StyleGroup::social},
      {"anthropology", StyleGroup::social},      {"law", StyleGroup::social},
      {"communications", StyleGroup::social}};
  // Document order decides: the first field with an entry in the map wins and unmapped ones are
  // skipped. Fields "generic-base", "law", "history" give social, because "law" is met before
  // "history".
  for (const auto& f : fields)
    if (auto it = map.find(f); it != map.end()) return it->second;
  return StyleGroup::other;
}

// Author-date doubles as the fallback, so a head with no citation-format category gets it too.
StyleFormat format_of(const std::string& head) {
  std::string f = attr_in(head, "<category citation-format", "citation-format");
  if (f == "numeric") return StyleFormat::numeric;
  if (f == "note") return StyleFormat::note;
  if (f == "author") return StyleFormat::author;
  if (f == "label") return StyleFormat::label;
  return StyleFormat::author_date;
}

// The part of a style file up to the end of its info element.
std::string head_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string head;
  std::string line;
  while (std::getline(in, line)) {
    head += line;
    head += '\n';
    // Stopping here avoids reading the long body of each style when a whole directory is scanned.
    // The matching line is kept whole, and a file without the closing tag is read to its end.
    if (line.find("</info>") != std::string::npos) break;
  }
  return head;
}

// Works in a fixed order: built-in rows, other independent styles, then journals. Journal counts
// must be complete before the other styles are sorted by them, and final row numbers exist only
// after that sort. An exception from a built-in style whose text can't be read ends the whole
// build.
Catalog build_catalog(const fs::path& dir) {
  Catalog c;
  std::map<std::string, std::size_t> by_csl_id;
  for (const auto& b : builtin_styles()) {
    CatalogStyle row;
    row.builtin = true;
    row.id = b.id;
    row.csl_id = b.csl_id;
    row.group = b.group;
    std::string text = builtin_style_text(b);
    std::string head = text.substr(0, text.find("</info>"));
    row.default_locale = attr_in(text, "<style", "default-locale");
    row.title = xml_text(head, "title");
    row.title_short = xml_text(head, "title-short");
    row.format = format_of(head);
    // Built-in rows get their final index at once, since they stay at the front in the order of
    // builtin_styles().
    by_csl_id[row.csl_id] = c.styles.size();
    c.styles.push_back(std::move(row));
  }
  std::vector<CatalogStyle> others;
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error_code overload a missing directory gives an empty loop instead of an exception,
  // leaving a catalog of built-ins.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".csl") files.push_back(e.path());
  // Directory iteration has no specified order, so the paths are sorted to make the scan
  // repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::string csl_id = f.stem().string();
    // At this point the map holds just the built-ins, so this drops the directory's own copy of a
    // style that already has a row.
    if (by_csl_id.count(csl_id)) continue;
    std::string head = head_of(f);
    CatalogStyle row;
    row.file = f;
    row.csl_id = last_path_element(xml_text(head, "id"));
    // Falls back to the file name without its extension when the head has no usable id.
    if (row.csl_id.empty()) row.csl_id = csl_id;
    row.id = row.csl_id;
    row.default_locale = attr_in(head, "<style", "default-locale");
    row.title = xml_text(head, "title");
    row.title_short = xml_text(head, "title-short");
    row.format = format_of(head);
    row.group = group_of_fields(head, row.csl_id);
    others.push_back(std::move(row));
  }
  // Journals: the dependent styles whose parent is catalogued.
  std::map<std::string, std::size_t> other_index;
  // These positions refer to the unsorted vector and are valid only until the sort below.
  for (std::size_t i = 0; i < others.size(); ++i) other_index[others[i].csl_id] = i;
  // Keeps the parent by name, because its row number isn't known until the other styles have been
  // sorted and appended.
  struct PendingJournal {
    CatalogJournal j;
    std::string parent;
  };
  std::vector<PendingJournal> pending;
  std::vector<fs::path> deps;
  for (const auto& e : fs::directory_iterator(dir / "dependent", ec))
    if (e.path().extension() == ".csl") deps.push_back(e.path());
  for (const auto& f : deps) {
    std::string head = head_of(f);
    std::size_t lp = head.find("rel=\"independent-parent\"");
    if (lp == std::string::npos) continue;
    // Info can hold several link elements, and href may stand before or after rel. Searching
    // backwards from rel finds the start of the very element that names the parent.
    std::size_t ls = head.rfind("<link", lp);
    std::string parent = last_path_element(attr_in(std::string_view(head).substr(ls), "<link", "href"));
    PendingJournal pj;
    pj.parent = parent;
    pj.j.id = last_path_element(xml_text(head, "id"));
    if (pj.j.id.empty()) pj.j.id = f.stem().string();
    pj.j.title = xml_text(head, "title");
    pj.j.title_short = xml_text(head, "title-short");
    for (const char* t : {"issn", "eissn"}) {
      std::string v = xml_text(head, t);
      // Joins print and electronic numbers as "1234-5678,8765-4321"; catalog_search splits them at
      // the comma again.
      if (!v.empty()) pj.j.issns += (pj.j.issns.empty() ? "" : ",") + v;
    }
    pj.j.group = group_of_fields(head, pj.j.id);
    // The count goes to the parent, whether built-in or not. A journal whose parent has no row is
    // dropped, so each pending entry has a parent that can be resolved later.
    if (by_csl_id.count(parent))
      c.styles[by_csl_id[parent]].journals++;
    else if (auto o = other_index.find(parent); o != other_index.end())
      others[o->second].journals++;
    else
      continue;
    pending.push_back(std::move(pj));
  }
  // The most widely used styles come first; the id settles ties so that the order is definite.
  std::sort(others.begin(), others.end(), [](const CatalogStyle& a, const CatalogStyle& b) {
    if (a.journals != b.journals) return a.journals > b.journals;
    return a.id < b.id;
  });
  for (auto& o : others) {
    by_csl_id[o.csl_id] = c.styles.size();
    c.styles.push_back(std::move(o));
  }
  for (auto& pj : pending) {
    // Only now does the map cover the other styles with their final positions, so the stored
    // parent is a valid index into c.styles.
    pj.j.parent = by_csl_id[pj.parent];
    c.journals.push_back(std::move(pj.j));
  }
  // Sorting by id serves two readers: unique below, which removes only adjacent duplicates, and
  // the binary search in style_resolve.
  std::sort(c.journals.begin(), c.journals.end(),
            [](const CatalogJournal& a, const CatalogJournal& b) { return a.id < b.id; });
  c.journals.erase(std::unique(c.journals.begin(), c.journals.end(),
                               [](const CatalogJournal& a, const CatalogJournal& b) { return a.id == b.id; }),
                   c.journals.end());
  return c;
}

}  // namespace

const char* style_group_key(StyleGroup g) {
  // Indexed by the enum's numeric value, so the entries must keep the enumerators' order; a new
  // enumerator needs an entry here and in the label table.
  static const char* k[] = {"national", "social", "humanities", "engineering", "medicine", "other"};
  return k[static_cast<int>(g)];
}
const char* style_group_label(StyleGroup g) {
  static const char* k[] = {"国标", "社科", "人文", "理工", "生命与医学", "出版社与其他"};
  return k[static_cast<int>(g)];
}
const char* style_format_key(StyleFormat f) {
  static const char* k[] = {"numeric", "author-date", "note", "author", "label"};
  return k[static_cast<int>(f)];
}

// The order of these rows is also the order of the first rows in a catalog. For styles not
// embedded in the program, csl_id is also the file name to load, so it must match the installed
// file.
const std::vector<BuiltinStyle>& builtin_styles() {
  static const std::vector<BuiltinStyle> rows = {
      {"gbt7714-2025", "GB/T 7714—2025 顺序编码制", "china-national-standard-gb-t-7714-2025-numeric",
       StyleGroup::national},
      {"gbt7714-2025-author-date", "GB/T 7714—2025 著者-出版年制",
       "china-national-standard-gb-t-7714-2025-author-date", StyleGroup::national},
      {"apa", "APA 第 7 版", "apa", StyleGroup::social},
      {"harvard-cite-them-right", "哈佛（Cite Them Right）", "harvard-cite-them-right", StyleGroup::social},
      {"chicago-author-date", "芝加哥第 18 版（著者-出版年）", "chicago-author-date", StyleGroup::humanities},
      {"mla", "MLA 第 9 版", "modern-language-association", StyleGroup::humanities},
      {"ieee", "IEEE", "ieee", StyleGroup::engineering},
  };
  return rows;
}

fs::path default_styles_dir() { return "/usr/share/citation-style-language/styles"; }

std::string builtin_style_text(const BuiltinStyle& b) {
  if (b.id == "gbt7714-2025") return detail::gbt_numeric_csl();
  if (b.id == "gbt7714-2025-author-date") return detail::gbt_author_date_csl();
  // Reads from the default directory even if the catalog was built for another one.
  std::string text = catalog_slurp(default_styles_dir() / (b.csl_id + ".csl"));
  if (text.empty())
    throw CiteFailure("内置样式「" + b.id + "」的样式文件不在，请安装 citation-style-language-styles");
  return text;
}

// The lock is held during the build, so concurrent callers wait and share one result. Entries are
// never removed and sit behind unique_ptr, so the returned reference stays valid as the map grows.
// Files changed after the first call for a directory are not noticed.
const Catalog& catalog(const fs::path& styles_dir) {
  static std::mutex mu;
  static std::map<fs::path, std::unique_ptr<Catalog>> built;
  std::lock_guard lock(mu);
  auto& slot = built[styles_dir];
  // If the build throws, the slot stays null and the next call tries again.
  if (!slot) slot = std::make_unique<Catalog>(build_catalog(styles_dir));
  return *slot;
}

std::optional<BuiltinStyle> builtin_style_by_name(std::string_view name) {
  std::string trimmed = detail::trim_ws(name);
  // Brings the hyphenated spelling to the built-in ids: "GB-T-7714-2025" becomes "gb-t-7714-2025"
  // and then "gbt7714-2025". Display names are compared with the trimmed input instead, so their
  // case must match.
  std::string key = detail::replace_all(detail::ascii_lower(trimmed), "gb-t-7714", "gbt7714");
  for (const auto& b : builtin_styles())
    if (b.id == key || b.display_name == trimmed) return b;
  return std::nullopt;
}

// Exact lookup in order of precedence: built-in names, then style ids, then journal ids. A default
// StyleLookup means that nothing was found.
StyleLookup style_resolve(const Catalog& c, std::string_view name) {
  if (auto b = builtin_style_by_name(name)) {
    for (std::size_t i = 0; i < c.styles.size(); ++i)
      if (c.styles[i].id == b->id) return {StyleLookup::style, i};
    return {};
  }
  // Built afresh without the gb-t-7714 rewriting, so that a full CSL id containing that text can
  // still match.
  std::string key = detail::ascii_lower(detail::trim_ws(name));
  if (key.empty()) return {};
  for (std::size_t i = 0; i < c.styles.size(); ++i)
    if (c.styles[i].id == key || c.styles[i].csl_id == key) return {StyleLookup::style, i};
  auto it = std::lower_bound(c.journals.begin(), c.journals.end(), key,
                             [](const CatalogJournal& j, const std::string& k) { return j.id < k; });
  if (it != c.journals.end() && it->id == key)
    return {StyleLookup::journal, static_cast<std::size_t>(it - c.journals.begin())};
  return {};
}

// A journal leads to the row of its parent style, as it has no formatting of its own. Check that
// the lookup succeeded first: any kind other than journal is read as a style index. at() throws if
// an index is out of range.
const CatalogStyle& style_lookup_row(const Catalog& c, const StyleLookup& l) {
  return l.kind == StyleLookup::journal ? c.styles.at(c.journals.at(l.row).parent) : c.styles.at(l.row);
}

// Built-ins show their curated display name in place of the title from the style file.
std::string catalog_row_title(const CatalogStyle& row) {
  if (row.builtin)
    for (const auto& b : builtin_styles())
      if (b.id == row.id) return b.display_name;
  return row.title;
}

std::string catalog_style_text(const CatalogStyle& row) {
  // Built-in rows carry no file path, so their text has to be fetched through the id.
  if (row.builtin)
    for (const auto& b : builtin_styles())
      if (b.id == row.id) return builtin_style_text(b);
  std::string text = catalog_slurp(row.file);
  if (text.empty()) throw CiteFailure("样式「" + row.id + "」的文件读不出来");
  return text;
}

// ---- search ----

std::string catalog_normalise(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = detail::next_cp(text, i);
    if (u_isalnum(static_cast<UChar32>(c)))
      detail::append_cp(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

// Lower is better: 0 equal, 1 prefix, 2 start of a later word, 3 anywhere inside, nullopt no
// match. q must already be normalised. For "Acta Physica Sinica" the text becomes
// "actaphysicasinica" with word starts 4 and 11, so "acta" gives 1, "physica" 2 and "hys" 3.
std::optional<int> catalog_match_level(const std::string& q, std::string_view candidate) {
  std::string norm;
  std::vector<std::size_t> starts;
  bool dropped = false;
  for (std::size_t i = 0; i < candidate.size();) {
    char32_t c = detail::next_cp(candidate, i);
    if (!u_isalnum(static_cast<UChar32>(c))) {
      dropped = true;
      continue;
    }
    // Records byte offsets into norm, not into the candidate. Leading punctuation adds no start,
    // since offset 0 is covered by the prefix test.
    if (dropped && !norm.empty()) starts.push_back(norm.size());
    dropped = false;
    detail::append_cp(norm, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  if (norm.empty() || q.empty() || norm.find(q) == std::string::npos) return std::nullopt;
  if (norm == q) return 0;
  if (norm.rfind(q, 0) == 0) return 1;
  for (std::size_t s : starts)
    if (norm.compare(s, q.size(), q) == 0) return 2;
  return 3;
}

std::vector<CatalogHit> catalog_search(const Catalog& c, std::string_view query) {
  std::string q = catalog_normalise(query);
  std::vector<CatalogHit> hits;
  // A query of nothing but punctuation or spaces ends up empty and finds nothing, rather than
  // everything.
  if (q.empty()) return hits;
  // A row is ranked by its best field, the one with the lowest level.
  auto best = [&](std::initializer_list<std::string_view> fields) {
    std::optional<int> level;
    for (auto f : fields)
      if (auto l = catalog_match_level(q, f); l && (!level || *l < *level)) level = l;
    return level;
  };
  for (std::size_t i = 0; i < c.styles.size(); ++i) {
    const auto& s = c.styles[i];
    std::string display = catalog_row_title(s);
    if (auto l = best({display, s.title, s.title_short, s.id})) hits.push_back({false, i, *l});
  }
  for (std::size_t i = 0; i < c.journals.size(); ++i) {
    const auto& j = c.journals[i];
    auto l = best({j.title, j.title_short, j.id});
    // Each number is matched by itself; normalising the joined list would drop the comma and allow
    // hits across two numbers. The last piece sets b to size + 1, which ends the loop.
    for (std::size_t b = 0; b <= j.issns.size() && !j.issns.empty();) {
      std::size_t e = j.issns.find(',', b);
      if (e == std::string::npos) e = j.issns.size();
      if (auto il = catalog_match_level(q, std::string_view(j.issns).substr(b, e - b));
          il && (!l || *il < *l))
        l = il;
      b = e + 1;
    }
    if (l) hits.push_back({true, i, *l});
  }
  auto u8len = [](const std::string& s) {
    std::size_t n = 0;
    // Counts code points by skipping UTF-8 continuation bytes, so "国标" counts as 2 and not 6 and
    // Chinese titles compare fairly with Latin ones.
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  auto title = [&](const CatalogHit& h) {
    return h.journal ? c.journals[h.row].title : catalog_row_title(c.styles[h.row]);
  };
  auto id = [&](const CatalogHit& h) { return h.journal ? c.journals[h.row].id : c.styles[h.row].id; };
  auto count = [&](const CatalogHit& h) { return h.journal ? 0u : c.styles[h.row].journals; };
  // After the match level, styles go before journals, then styles with more journals, then shorter
  // titles, which leave less text beyond the query. Title and id make the remaining order
  // definite.
  std::stable_sort(hits.begin(), hits.end(), [&](const CatalogHit& a, const CatalogHit& b) {
    if (a.level != b.level) return a.level < b.level;
    if (a.journal != b.journal) return !a.journal;
    if (count(a) != count(b)) return count(a) > count(b);
    std::string ta = title(a), tb = title(b);
    if (u8len(ta) != u8len(tb)) return u8len(ta) < u8len(tb);
    if (ta != tb) return ta < tb;
    return id(a) < id(b);
  });
  return hits;
}

// ---- style loading ----

namespace {

bool has_own_name_parts(const pugi::xml_node& n) {
  for (auto c : n.children())
    if (std::string(c.name()) == "name" || std::string(c.name()) == "et-al" ||
        std::string(c.name()) == "label")
      return true;
  return false;
}

// Fills in a shorthand names element inside substitute from the names element n around it. One
// that has a name, et-al or label child of its own is left untouched. Nodes are handles, so the
// edits reach the document itself.
void merge_shorthand(pugi::xml_node s, const pugi::xml_node& n) {
  if (has_own_name_parts(s)) return;
  for (auto c : n.children()) {
    std::string nm = c.name();
    if (nm == "name" || nm == "et-al" || nm == "label") s.append_copy(c);
  }
  for (auto a : n.attributes()) {
    std::string an = a.name();
    if (an == "variable" && s.attribute("variable")) continue;
    // Attributes already present win: a shorthand with variable "editor" inside names for "author"
    // keeps "editor" and gains, say, the outer delimiter.
    if (!s.attribute(a.name())) s.append_attribute(a.name()) = a.value();
  }
}

// Carries the same outer names element down through groups and conditions, so that shorthands
// nested in them inherit from it too.
void walk_substitute(pugi::xml_node list, const pugi::xml_node& n) {
  for (auto c : list.children()) {
    std::string nm = c.name();
    if (nm == "names")
      merge_shorthand(c, n);
    else if (nm == "group" || nm == "choose" || nm == "if" || nm == "else-if" || nm == "else")
      walk_substitute(c, n);
  }
}

// Finds the names elements that own a substitute, descending through layout, groups and
// conditions. It is run on each macro as well as on citation and bibliography, because it does not
// follow macro calls.
void substitute_pass(pugi::xml_node list) {
  for (auto c : list.children()) {
    std::string nm = c.name();
    if (nm == "names") {
      if (auto sub = c.child("substitute")) walk_substitute(sub, c);
    } else if (nm == "group" || nm == "choose" || nm == "if" || nm == "else-if" || nm == "else" ||
               nm == "layout") {
      substitute_pass(c);
    }
  }
}

struct Writer : pugi::xml_writer {
  std::string out;
  // pugixml may deliver the output in several chunks, so each is appended.
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

LoadedStyle style_load_text(const std::string& text) {
  pugi::xml_document doc;
  // parse_declaration keeps the XML declaration in the tree; the default flags would discard it.
  auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
  if (!res) throw CiteFailure("参考文献样式（.csl）读不懂", res.description());
  pugi::xml_node style = doc.child("style");
  if (!style) throw CiteFailure("参考文献样式（.csl）读不懂", "the root element is not <style>");
  pugi::xml_node citation = style.child("citation");
  pugi::xml_node bib = style.child("bibliography");
  bool dependent = false;
  for (auto l : style.child("info").children("link"))
    if (std::string(l.attribute("rel").as_string()) == "independent-parent") dependent = true;
  // The parent link alone is no reason to refuse: a style that also has a citation or bibliography
  // goes on to the checks below.
  if (dependent && !citation && !bib) throw CiteFailure("这份参考文献样式只是指向别的样式的别名，用不了");
  if (!citation || !citation.child("layout"))
    throw CiteFailure("参考文献样式（.csl）读不懂", "<citation> with a <layout> is required");
  if (bib && !bib.child("layout"))
    throw CiteFailure("参考文献样式（.csl）读不懂", "<bibliography> has no <layout>");
  // Shorthands are expanded before saving, so out.text holds the rewritten document and not the
  // input.
  for (auto m : style.children("macro")) substitute_pass(m);
  substitute_pass(citation);
  if (bib) substitute_pass(bib);
  LoadedStyle out;
  Writer w;
  doc.save(w, "  ", pugi::format_default, pugi::encoding_utf8);
  out.text = std::move(w.out);
  out.has_bibliography = static_cast<bool>(bib);
  if (auto dl = style.attribute("default-locale")) out.default_locale = std::string(dl.as_string());
  out.title = style.child("info").child("title").text().as_string();
  for (auto loc : style.children("locale")) {
    std::string lang = loc.attribute("xml:lang").as_string();
    for (auto t : loc.child("terms").children("term")) {
      if (std::string(t.attribute("name").as_string()) != "no date") continue;
      std::string form = t.attribute("form").as_string();
      // The short form wins in either order: it overwrites what is stored, while another form is
      // kept only if the language has no term yet. A locale without xml:lang is filed under the
      // empty string.
      if (form == "short" || !out.no_date_terms.count(lang)) out.no_date_terms[lang] = t.text().as_string();
    }
  }
  return out;
}

LoadedStyle style_load_builtin(const BuiltinStyle& b) {
  std::string text = builtin_style_text(b);
  if (b.id == "apa") {
    // The extra zh locale goes into the text before parsing, so it ends up in the saved style as
    // well. If no locale element is found at this indentation, the text is used as it is.
    std::size_t p = text.find("  <locale ");
    if (p != std::string::npos)
      text.insert(p,
                  "  <locale xml:lang=\"zh\">\n    <terms>\n      <term "
                  "name=\"page-range-delimiter\">\xE2\x80\x93</term>\n"
                  "    </terms>\n  </locale>\n");
  }
  try {
    LoadedStyle s = style_load_text(text);
    s.builtin = b;
    return s;
  } catch (const CiteFailure& e) {
    // Names the style in the message and moves the inner message and its cause into the new cause.
    // A missing style file is reported from outside this try block and passes through unchanged.
    throw CiteFailure("内置样式「" + b.id + "」解析失败",
                      std::string(e.what()) + (e.cause().empty() ? "" : "：" + e.cause()));
  }
}

}  // namespace kiv::cite
