/*
 * Compiles search terms into one SQL condition with bound parameters, and reads the collections
 * that such terms may name. A single field term or a flat group of them is converted and handed to
 * the schema compiler whole; other groups are joined here as text, member by member. Text and
 * parameters both grow from left to right during that recursion, which keeps values in step with
 * their placeholders.
 */
#include "core/library/search/terms_sql.h"

#include <nlohmann/json.hpp>

#include "core/library/text.h"
#include "libs/platform/files.h"

namespace varo::library {

std::vector<Collection> collections_read(const std::filesystem::path& root) {
  std::vector<Collection> out;
  try {
    auto j = nlohmann::json::parse(platform::read_file(root / ".varo" / "collections.json"));
    if (!j.is_object() || !j.contains("collections") || !j["collections"].is_array()) return out;
    for (const auto& c : j["collections"]) {
      // A malformed entry is skipped by itself, so the valid ones around it are still returned.
      if (!c.is_object() || !c.contains("key") || !c["key"].is_string() || !c.contains("name") ||
          !c["name"].is_string())
        continue;
      Collection col{c["key"].get<std::string>(), trim(c["name"].get<std::string>()), std::nullopt};
      // A parent that is absent or not a string leaves the collection without one.
      if (c.contains("parent") && c["parent"].is_string()) col.parent = c["parent"].get<std::string>();
      out.push_back(std::move(col));
    }
  } catch (...) {
    // A missing or corrupt collections file has no collections to search.
    out.clear();
  }
  return out;
}

std::optional<std::string> fts_match_text(const std::string& text) { return schema::fts_phrase(text); }

bool single_letter(const std::string& text) {
  if (text.empty()) return false;
  size_t i = 0;
  char32_t c = utf8_next(text, i);
  // i reaches the end only when the first character is the whole text, so "K" passes while "Kn"
  // and "7" do not.
  return i == text.size() && is_alnum(c) && !(c >= '0' && c <= '9');
}

bool has_collection_term(const SearchTerm& t) {
  if (t.kind == TermKind::collection) return true;
  for (const auto& m : t.members)
    if (has_collection_term(m)) return true;
  return false;
}

namespace {

using schema::CondKind;

std::optional<CondKind> cond_kind(TermKind k) {
  switch (k) {
    case TermKind::creator:
      return CondKind::creator;
    case TermKind::title:
      return CondKind::title;
    case TermKind::container:
      return CondKind::container;
    case TermKind::publisher:
      return CondKind::publisher;
    case TermKind::abstract:
      return CondKind::abstract;
    case TermKind::tag:
      return CondKind::tag;
    case TermKind::year:
      return CondKind::year;
    case TermKind::type:
      return CondKind::type;
    case TermKind::collection:
      return CondKind::collection;
    case TermKind::tag_exact:
      return CondKind::tag_is;
    case TermKind::source:
      return CondKind::source;
    case TermKind::folder:
      return CondKind::folder;
    case TermKind::any:
      return CondKind::any;
    case TermKind::added:
      return CondKind::added;
    default:
      return std::nullopt;
  }
}

// A negated group, or a reference that resolves to nothing, has no form of
// its own in the condition tree: it compiles apart and joins as text.
bool compiles_apart(const SearchTerm& t) {
  return (t.kind == TermKind::group && t.negated) || !cond_kind(t.kind).has_value();
}

std::string terms_sql_compile(const SearchTerm& t, const schema::SearchScope& scope,
                              std::vector<schema::SqlParam>& params);

// A group's negated flag is not carried over, so terms_sql_compile must keep negated groups away
// from this function. A field term passes its own flag on.
schema::SearchCond to_cond(const SearchTerm& t) {
  if (t.kind == TermKind::group) {
    std::vector<schema::SearchCond> children;
    for (const auto& m : t.members) children.push_back(to_cond(m));
    return schema::SearchCond::group_of(std::move(children), t.any);
  }
  schema::SearchField f;
  f.kind = cond_kind(t.kind).value_or(CondKind::any);
  f.year_lo = t.year_lo;
  f.year_hi = t.year_hi;
  f.with_subcollections = t.subcollections;
  f.added_lo = t.added_lo;
  f.added_hi = t.added_hi;
  return schema::SearchCond::leaf(f, t.text, t.negated);
}

// compiles_apart is true for any group, as cond_kind has no value for that kind, so a group nested
// in another makes this false. Negation of the root is not looked at here; terms_sql_compile tests
// it separately.
bool tree_compiles_whole(const SearchTerm& t) {
  if (t.kind != TermKind::group) return !compiles_apart(t);
  for (const auto& m : t.members)
    if (compiles_apart(m) || !tree_compiles_whole(m)) return false;
  return true;
}

std::string terms_sql_compile(const SearchTerm& t, const schema::SearchScope& scope,
                              std::vector<schema::SqlParam>& params) {
  if (tree_compiles_whole(t) && !(t.kind == TermKind::group && t.negated))
    return schema::search_cond_sql(to_cond(t), scope, params);
  std::string e;
  if (t.kind != TermKind::group) {
    e = "0";  // unresolved reference
  } else if (t.members.empty()) {
    // An empty choice matches nothing and an empty conjunction matches everything, the same rule
    // as in term_matches_all.
    e = t.any ? "0" : "1";
  } else {
    // The brackets keep the members together, since AND binds tighter than OR once this text is
    // placed inside another group.
    e = "(";
    for (size_t i = 0; i < t.members.size(); ++i) {
      if (i) e += t.any ? " OR " : " AND ";
      e += terms_sql_compile(t.members[i], scope, params);
    }
    e += ")";
  }
  // In SQL, NOT NULL is still NULL and would drop the row. Coalescing to 0 first counts an unknown
  // result as no match, so the negated term keeps the row.
  return t.negated ? "NOT coalesce(" + e + ", 0)" : e;
}

}  // namespace

std::string terms_sql(const SearchTerm& term, TermTable table, const std::vector<Collection>& collections,
                      bool initials_ready, std::vector<SqlValue>& params) {
  schema::SearchScope scope;
  scope.items = table == TermTable::Items;
  scope.text_table = scope.items ? schema::TextTable::ItemsFts : schema::TextTable::NotesFts;
  scope.initials_ready = initials_ready;
  // Points at the caller's list without copying it, and is set only when some term, at whatever
  // depth, names a collection.
  if (has_collection_term(term)) scope.collections = &collections;
  std::vector<schema::SqlParam> out;
  std::string e = terms_sql_compile(term, scope, out);
  // The schema compiler has its own parameter type, so each value is moved over in order, behind
  // anything params already holds.
  for (auto& p : out) std::visit([&](auto&& v) { params.emplace_back(std::move(v)); }, p);
  return e;
}

}  // namespace varo::library
