/*
 * Turns a tree of search conditions into one SQL boolean expression plus the values for its
 * placeholders. search_cond_sql walks the groups and passes each leaf to leaf_sql, which joins the
 * branches from leaf_alternatives with OR and applies negation. Placeholders are positional, so a
 * value has to be appended in the same order as its "?" appears in the text; each helper therefore
 * builds SQL and values side by side. Searched text is folded by text_fold or title_key first,
 * depending on whether it goes to a LIKE, a trigram match or a word phrase.
 */
#include "core/schema/search_sql.h"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "core/items/item_types.h"
#include "core/items/text_util.h"
#include "core/schema/record_fns.h"
#include "core/schema/title_key.h"

namespace varo::schema {

namespace {

// The one row alias every statement of the search layer uses.
constexpr std::string_view kAlias = "t";

const char* text_table_name(TextTable t) { return t == TextTable::ItemsFts ? "items_fts" : "notes_fts"; }
const char* title_trigram_table(TextTable t) {
  return t == TextTable::ItemsFts ? "items_title_tri" : "notes_title_tri";
}

std::string alias_col(std::string_view column) { return std::string(kAlias) + "." + std::string(column); }

// Holds exactly one "?", the FTS5 query text. The table name is pasted into the SQL, so callers
// must pass a constant. The rowid of the FTS table is matched against t.seq.
std::string fts_in(const char* table) {
  return alias_col("seq") + " IN (SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?)";
}

// The one character of a creator text that stands for an initial.
std::optional<std::string> creator_initial(std::string_view text) {
  // Folding comes first so that an accented or upper-case letter is looked up in its plain
  // lower-case form. Spaces are not counted: " K " yields "k", while "K L" has two characters and
  // yields nothing.
  std::string folded = text_fold(text);
  std::optional<char32_t> only;
  size_t count = 0;
  for (size_t i = 0; i < folded.size();) {
    char32_t c = items::utf8_next(folded, i);
    if (items::is_unicode_space(c)) continue;
    only = c;
    ++count;
  }
  if (count != 1 || !only) return std::nullopt;
  if (!u_isalpha(static_cast<UChar32>(*only)) && !u_isdigit(static_cast<UChar32>(*only))) return std::nullopt;
  std::string s;
  items::utf8_append(s, *only);
  return s;
}

// One branch of a leaf's OR. params must hold one value per "?" in sql, in the same order.
struct Alt {
  std::string sql;
  std::vector<SqlParam> params;
};

// Accepts a type name in any ASCII case or an exact label and returns the table's own spelling, so
// "JournalArticle" becomes "journalArticle". Unknown text is returned unchanged and is simply
// compared as it stands.
std::string type_param(const std::string& text) {
  std::string lower = items::ascii_lower(text);
  for (const auto& r : items::item_type_table())
    if (items::ascii_lower(r.zotero) == lower || r.label == text) return std::string(r.zotero);
  return text;
}

// A collection matches by exact key or by name without regard to case, so one text can select
// several collections. The result is sorted, which makes the bound values independent of the order
// of cols.
std::vector<std::string> collection_keys(const SearchCond& leaf, const std::vector<SearchCollection>& cols) {
  std::string want(items::trim_ws(leaf.text));
  std::string want_lower = items::unicode_lower(want);
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const auto& c : cols)
    if ((c.key == want || items::unicode_lower(c.name) == want_lower) && seen.insert(c.key).second)
      keys.push_back(c.key);
  // keys grows while it is walked, so children of children are reached too; an index is used
  // because push_back may invalidate iterators. seen ends parent loops: from D1 with E1 below it
  // and D1 below E1, the walk adds E1, refuses D1 and stops.
  if (leaf.field.with_subcollections)
    for (size_t i = 0; i < keys.size(); ++i)
      for (const auto& c : cols)
        if (c.parent && *c.parent == keys[i] && seen.insert(c.key).second) keys.push_back(c.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Returns the branches that can satisfy the leaf, without regard to negation. An empty result
// means that nothing can match, and leaf_sql turns it into "0".
std::vector<Alt> leaf_alternatives(const SearchCond& leaf, const SearchScope& scope) {
  std::vector<Alt> alts;
  const CondKind kind = leaf.field.kind;
  std::optional<std::string> phrase = fts_phrase(leaf.text);
  auto like = [&] {
    std::string folded = text_fold(leaf.text);
    Alt a{alias_col("title_key") + " LIKE ? ESCAPE '\\'", {like_contains(folded)}};
    // Trigrams answer only texts of three characters or more (a query text
    // ends at a NUL); the LIKE stays the exact test, trigrams only narrow.
    if (!scope.title_trigram || !title_trigram_supported() || items::utf8_length(folded) < 3 ||
        folded.find('\0') != std::string::npos)
      return a;
    const char* tri = title_trigram_table(scope.text_table);
    a.sql = "(" + fts_in(tri) + " AND " + a.sql + ")";
    // The MATCH now stands before the LIKE in the SQL, so its value has to go in front of the LIKE
    // pattern.
    a.params.insert(a.params.begin(), fts_string(folded));
    return a;
  };
  const char* text_table = text_table_name(scope.text_table);
  // Limits the phrase to one FTS5 column, as in creators : "k l". Text without a phrase, such as
  // "--", adds no branch.
  auto meta = [&](const char* column) {
    if (phrase) alts.push_back({fts_in("items_meta_fts"), {std::string(column) + " : " + *phrase}});
  };
  switch (kind) {
    case CondKind::creator:
      // A single letter or digit is looked up among the stored initials instead of as a word; the
      // break below keeps the word search from being added as well. Without ready initials the
      // word search is used.
      if (scope.initials_ready)
        if (auto initial = creator_initial(leaf.text)) {
          alts.push_back({alias_col("seq") + " IN (SELECT seq FROM item_creator_initials WHERE initial = ?)",
                          {*initial}});
          break;
        }
      meta("creators");
      break;
    case CondKind::any:
      alts.push_back(like());
      if (phrase) {
        alts.push_back({fts_in(text_table), {*phrase}});
        if (scope.items) alts.push_back({fts_in("items_meta_fts"), {*phrase}});
      }
      // Text that parses as an identifier is also looked up exactly: "10.1000/XYZ" binds scheme
      // "doi" and value "10.1000/xyz".
      if (scope.items)
        if (auto id = ident_parse_any(leaf.text))
          alts.push_back({alias_col("seq") + " IN (SELECT seq FROM item_ids WHERE scheme = ? AND value = ?)",
                          {std::string(items::ident_scheme(id->kind)), items::ident_key(*id)}});
      break;
    case CondKind::title:
      alts.push_back(like());
      if (phrase) alts.push_back({fts_in(text_table), {"title : " + *phrase}});
      break;
    case CondKind::container:
      meta("container");
      break;
    case CondKind::publisher:
      meta("publisher");
      break;
    case CondKind::abstract:
      meta("abstract");
      break;
    case CondKind::tag:
      meta("tags");
      break;
    case CondKind::tag_is:
      alts.push_back({alias_col("seq") + " IN (SELECT seq FROM item_tags WHERE tag = ?)", {leaf.text}});
      break;
    case CondKind::source:
      alts.push_back({alias_col("source") + " = ?", {leaf.text}});
      break;
    case CondKind::year:
      // Both ends are inclusive. An open end is filled with the int32 limit, so the SQL has the
      // same shape whichever bounds are given.
      alts.push_back({alias_col("year") + " BETWEEN ? AND ?",
                      {int64_t{leaf.field.year_lo.value_or(INT32_MIN)},
                       int64_t{leaf.field.year_hi.value_or(INT32_MAX)}}});
      break;
    case CondKind::added:
      // Half-open range: added_lo itself matches, added_hi does not.
      alts.push_back({alias_col("imported_at") + " >= ? AND " + alias_col("imported_at") + " < ?",
                      {leaf.field.added_lo.value_or(INT64_MIN), leaf.field.added_hi.value_or(INT64_MAX)}});
      break;
    case CondKind::folder:
      // Matches the folder or anything below it. A prefix comparison needs no escaping of "%" or
      // "_", and substr counts characters, not bytes: "2024-01-01" has 10, so 11 are compared with
      // "2024-01-01/". The slash keeps out siblings such as "2024-01-01b".
      alts.push_back({"(" + alias_col("folder") + " = ? OR substr(" + alias_col("folder") + ", 1, ?) = ?)",
                      {leaf.text, static_cast<int64_t>(items::utf8_length(leaf.text) + 1), leaf.text + "/"}});
      break;
    case CondKind::type:
      alts.push_back({alias_col("type") + " = ?", {type_param(leaf.text)}});
      break;
    case CondKind::collection: {
      if (!scope.collections) break;
      auto keys = collection_keys(leaf, *scope.collections);
      if (keys.empty()) break;
      Alt a;
      std::string marks;
      for (auto& k : keys) {
        marks += marks.empty() ? "?" : ", ?";
        a.params.emplace_back(std::move(k));
      }
      a.sql = alias_col("seq") + " IN (SELECT seq FROM item_collections WHERE key IN (" + marks + "))";
      alts.push_back(std::move(a));
      break;
    }
  }
  return alts;
}

std::string leaf_sql(const SearchCond& leaf, const SearchScope& scope, std::vector<SqlParam>& params) {
  const CondKind kind = leaf.field.kind;
  // For a scope without items just free text and title apply. Other kinds give "0" before negation
  // is looked at, so a negated creator matches no note either.
  if (!scope.items && kind != CondKind::any && kind != CondKind::title) return "0";
  auto alts = leaf_alternatives(leaf, scope);
  if (alts.empty()) return "0";
  std::string out = "(";
  for (size_t i = 0; i < alts.size(); ++i) {
    if (i) out += " OR ";
    out += alts[i].sql;
    for (auto& p : alts[i].params) params.push_back(std::move(p));
  }
  out += ")";
  // A comparison with a NULL column is NULL, and so is its NOT, which would drop the row. coalesce
  // makes it 0 first, so a row without a source passes "not source web".
  return leaf.negated ? "NOT coalesce(" + out + ", 0)" : out;
}

}  // namespace

SearchCond SearchCond::leaf(SearchField f, std::string text, bool negated) {
  SearchCond c;
  c.field = f;
  c.text = std::move(text);
  c.negated = negated;
  return c;
}

SearchCond SearchCond::group_of(std::vector<SearchCond> children, bool any) {
  SearchCond c;
  c.group = true;
  c.children = std::move(children);
  c.any = any;
  return c;
}

// Needs no quote escaping, because title_key keeps word characters and CJK pairs and turns the
// rest into breaks.
std::optional<std::string> fts_phrase(std::string_view text) {
  std::string k = title_key(text);
  if (k.empty()) return std::nullopt;
  return "\"" + k + "\"";
}

// Asks the linked library, not the header, for its version; 3034000 is SQLite 3.34.0, the release
// that brought the trigram tokenizer.
bool title_trigram_supported() { return sqlite3_libversion_number() >= 3034000; }

std::string fts_string(std::string_view folded) {
  std::string out = "\"";
  for (char c : folded) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The escape character must stay the one named in the ESCAPE clause of leaf_alternatives. "50%_a"
// becomes "%50\%\_a%".
std::string like_contains(std::string_view folded) {
  std::string out = "%";
  for (char c : folded) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

std::string search_cond_sql(const SearchCond& cond, const SearchScope& scope, std::vector<SqlParam>& params) {
  if (!cond.group) return leaf_sql(cond, scope, params);
  // The neutral values of AND and OR: all of no conditions is true, any of none is false.
  if (cond.children.empty()) return cond.any ? "0" : "1";
  // The parentheses are kept even for one child, so that the group can stand inside another group
  // or the caller's own clause without regrouping.
  std::string out = "(";
  for (size_t i = 0; i < cond.children.size(); ++i) {
    if (i) out += cond.any ? " OR " : " AND ";
    out += search_cond_sql(cond.children[i], scope, params);
  }
  return out + ")";
}

}  // namespace varo::schema
