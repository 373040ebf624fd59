#include "core/library/search/terms_sql.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/library/identifiers.h"
#include "core/library/item_record.h"
#include "core/library/text.h"
#include "libs/platform/files.h"

namespace varo::library {

std::vector<Collection> collections_read(const std::filesystem::path& root) {
  std::vector<Collection> out;
  try {
    auto j = nlohmann::json::parse(platform::read_file(root / ".varo" / "collections.json"));
    if (!j.is_object() || !j.contains("collections") || !j["collections"].is_array()) return out;
    for (const auto& c : j["collections"]) {
      if (!c.is_object() || !c.contains("key") || !c["key"].is_string() || !c.contains("name") ||
          !c["name"].is_string())
        continue;
      Collection col{c["key"].get<std::string>(), trim(c["name"].get<std::string>()), std::nullopt};
      if (c.contains("parent") && c["parent"].is_string()) col.parent = c["parent"].get<std::string>();
      out.push_back(std::move(col));
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

std::optional<std::string> fts_match_text(const std::string& text) {
  std::string k = search_form(text);
  if (k.empty()) return std::nullopt;
  return "\"" + k + "\"";
}

std::string like_contains(const std::string& folded) {
  std::string out = "%";
  for (char c : folded) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

bool single_letter(const std::string& text) {
  if (text.empty()) return false;
  size_t i = 0;
  char32_t c = utf8_next(text, i);
  return i == text.size() && is_alnum(c) && !(c >= '0' && c <= '9');
}

bool has_collection_term(const SearchTerm& t) {
  if (t.kind == TermKind::collection) return true;
  for (const auto& m : t.members)
    if (has_collection_term(m)) return true;
  return false;
}

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string match_in(const char* fts, const std::string& match, std::vector<SqlValue>& params) {
  params.emplace_back(match);
  return std::string("t.seq IN (SELECT rowid FROM ") + fts + " WHERE " + fts + " MATCH ?)";
}

// A title LIKE test for texts that have no full-text form.
std::string title_like(const std::string& text, std::vector<SqlValue>& params) {
  params.emplace_back(like_contains(text_fold(text)));
  return "t.title_key LIKE ? ESCAPE '\\'";
}

std::string one(const SearchTerm& t, TermTable table, const std::vector<Collection>& cols,
                bool initials_ready, std::vector<SqlValue>& params) {
  bool items = table == TermTable::Items;
  const char* fts = items ? "items_fts" : "notes_fts";
  auto meta_column = [&](const char* column) -> std::string {
    if (!items) return "0";
    auto m = fts_match_text(t.text);
    if (!m) return title_like(t.text, params);
    return match_in("items_meta_fts", std::string(column) + " : " + *m, params);
  };
  switch (t.kind) {
    case TermKind::group: {
      if (t.members.empty()) return t.any ? "0" : "1";
      std::string out = "(";
      for (size_t i = 0; i < t.members.size(); ++i) {
        if (i) out += t.any ? " OR " : " AND ";
        std::string e = one(t.members[i], table, cols, initials_ready, params);
        out += t.members[i].negated ? "NOT coalesce(" + e + ", 0)" : e;
      }
      return out + ")";
    }
    case TermKind::creator:
      if (items && initials_ready && single_letter(t.text)) {
        params.emplace_back(text_fold(t.text));
        return "t.seq IN (SELECT seq FROM item_creator_initials WHERE initial = ?)";
      }
      return meta_column("creators");
    case TermKind::container:
      return meta_column("container");
    case TermKind::publisher:
      return meta_column("publisher");
    case TermKind::abstract:
      return meta_column("abstract");
    case TermKind::tag:
      return meta_column("tags");
    case TermKind::title: {
      auto m = fts_match_text(t.text);
      if (!m) return title_like(t.text, params);
      return match_in(fts, "title : " + *m, params);
    }
    case TermKind::any: {
      auto m = fts_match_text(t.text);
      std::vector<std::string> parts;
      if (items)
        if (auto id = ident_parse_any(t.text)) {
          params.emplace_back(std::string(ident_scheme(id->first)));
          params.emplace_back(items::ident_key({id->second, id->first}));
          parts.push_back("t.seq IN (SELECT seq FROM item_ids WHERE scheme = ? AND value = ?)");
        }
      if (m) {
        parts.push_back(match_in(fts, *m, params));
        if (items) parts.push_back(match_in("items_meta_fts", *m, params));
      } else {
        parts.push_back(title_like(t.text, params));
      }
      std::string out = "(";
      for (size_t i = 0; i < parts.size(); ++i) out += (i ? " OR " : "") + parts[i];
      return out + ")";
    }
    case TermKind::year:
      if (!items) return "0";
      params.emplace_back(static_cast<int64_t>(t.year_lo.value_or(INT32_MIN)));
      params.emplace_back(static_cast<int64_t>(t.year_hi.value_or(INT32_MAX)));
      return "t.year BETWEEN ? AND ?";
    case TermKind::type: {
      if (!items) return "0";
      std::string name = t.text;
      for (const auto& r : item_type_table())
        if (lower_ascii(t.text) == lower_ascii(std::string(r.zotero)) || t.text == r.csl ||
            t.text == r.label) {
          name = std::string(r.zotero);
          break;
        }
      params.emplace_back(name);
      return "t.type = ?";
    }
    case TermKind::collection: {
      if (!items) return "0";
      std::set<std::string> keys;
      std::string want = text_fold(t.text);
      for (const auto& c : cols)
        if (c.key == t.text || text_fold(c.name) == want) keys.insert(c.key);
      if (t.subcollections) {
        bool grew = true;
        while (grew) {
          grew = false;
          for (const auto& c : cols)
            if (c.parent && keys.count(*c.parent) && keys.insert(c.key).second) grew = true;
        }
      }
      if (keys.empty()) return "0";
      std::string in;
      for (const auto& k : keys) {
        in += in.empty() ? "?" : ", ?";
        params.emplace_back(k);
      }
      return "t.seq IN (SELECT seq FROM item_collections WHERE key IN (" + in + "))";
    }
    case TermKind::tag_exact:
      if (!items) return "0";
      params.emplace_back(t.text);
      return "t.seq IN (SELECT seq FROM item_tags WHERE tag = ?)";
    case TermKind::source:
      if (!items) return "0";
      params.emplace_back(t.text);
      return "t.source = ?";
    case TermKind::folder: {
      if (!items) return "0";
      std::string f = t.text;
      while (!f.empty() && f.back() == '/') f.pop_back();
      params.emplace_back(f);
      params.emplace_back(static_cast<int64_t>(utf8_length(f) + 1));
      params.emplace_back(f + "/");
      return "(t.folder = ? OR substr(t.folder, 1, ?) = ?)";
    }
    case TermKind::added:
      if (!items) return "0";
      params.emplace_back(t.added_lo.value_or(INT64_MIN));
      params.emplace_back(t.added_hi.value_or(INT64_MAX));
      return "(t.imported_at >= ? AND t.imported_at < ?)";
    case TermKind::unresolved:
      return "0";
  }
  return "0";
}
}  // namespace

std::string terms_sql(const SearchTerm& term, TermTable table, const std::vector<Collection>& collections,
                      bool initials_ready, std::vector<SqlValue>& params) {
  std::string e = one(term, table, collections, initials_ready, params);
  return term.negated ? "NOT coalesce(" + e + ", 0)" : e;
}

}  // namespace varo::library
