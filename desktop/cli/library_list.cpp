/*
 * Builds the command line of the library list query, runs it and reads the answer into a Library
 * record. Reading is strict: a wrong type, an out-of-range number or a missing required field
 * throws, and library_list turns whatever was thrown into a shape failure. library_read_text
 * parses the answer twice, since the order of the source kinds matters and the first parse loses
 * it. library_find_by_path works on top of a page lister supplied by the caller and narrows the
 * search to a folder when the path allows it.
 */
#include "desktop/cli/library_list.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/records/json_read.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

// Being noreturn lets library_read end in a call to it without a return value.
[[noreturn]] void fail(const std::string& s) { throw records::ReadError(s); }

// The sign is tested before the conversion to unsigned: -1 would turn into UINT64_MAX and pass the
// limit of a u64 field. Floats are refused even when whole, such as 2.0. The name serves the error
// text alone; max does the limiting.
uint64_t count(const json& v, const char* name, uint64_t max) {
  if (!v.is_number_integer()) fail("invalid type: " + records::rd::found(v) + ", expected " + name);
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
    fail("invalid value: " + records::rd::found(v) + ", expected " + name);
  if (v.get<uint64_t>() > max) fail("invalid value: " + records::rd::found(v) + ", expected " + name);
  return v.get<uint64_t>();
}

// Indexed by the enum's numeric value, so the words must keep the order of SourceKind, and a new
// kind needs a word at its own position.
const char* source_word(records::SourceKind k) {
  static const char* words[] = {"pdf", "scan", "document", "web", "clip", "audio", "markdown", "document"};
  return words[static_cast<size_t>(k)];
}

}  // namespace

// Purely lexical: links are not resolved and case counts. "/lib/./a/" and "/lib/a" both come down
// to the root, "lib" and "a", because the empty part after a trailing separator is dropped.
bool same_path(const fs::path& a, const fs::path& b) {
  auto norm = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p.lexically_normal()) {
      auto s = c.string();
      if (!s.empty() && s != ".") parts.push_back(s);
    }
    return parts;
  };
  return norm(a) == norm(b);
}

std::vector<std::string> library_list_args(const std::string& library, const LibraryQuery& q,
                                           records::LibrarySort sort, records::LibraryGroup group,
                                           uint32_t page, const std::string& per_page, bool cards) {
  static const char* groups[] = {"none", "type", "item-type", "folder", "month"};
  // Without a search text there is nothing to be relevant to, so the order falls back to the
  // import order.
  std::string sort_word = sort == records::LibrarySort::Relevance && q.search.empty()
                              ? "imported"
                              : records::library_sort_written(sort);
  // Pages count from 1, and a page of 0 is sent as 1. The group word is picked by enum value, so
  // that table must follow LibraryGroup's order.
  std::vector<std::string> a{"library",    "list",    library,   "--json",
                             "--sort",     sort_word, "--page",  std::to_string(page == 0 ? 1 : page),
                             "--per-page", per_page,  "--group", groups[static_cast<size_t>(group)],
                             "--cached"};
  // Flag and value go in as two separate arguments, so a value with spaces stays in one piece.
  auto add = [&](const char* flag, const std::string& v) {
    a.push_back(flag);
    a.push_back(v);
  };
  if (!q.search.empty()) add("--search", q.search);
  if (q.source) add("--source", source_word(*q.source));
  if (q.folder) add("--folder", *q.folder);
  if (q.item_type) add("--type", *q.item_type);
  if (q.day) add("--day", *q.day);
  if (q.saved) add("--saved", *q.saved);
  if (cards) a.push_back("--biblio-card");
  return a;
}

// Accepts an object, matched by key, or an array, matched by position. Both forms share the table
// below, whose order is therefore part of the format: moving an entry changes the array form and
// the position of "sources" used in library_read_text.
Library library_read(const json& v) {
  Library l;
  using Reader = std::function<void(const json&)>;
  struct F {
    const char* key;
    Reader read;
    bool required;
  };
  std::vector<F> fields = {
      {"total", [&](const json& x) { l.total = count(x, "u64", UINT64_MAX); }, true},
      {"page", [&](const json& x) { l.page = static_cast<uint32_t>(count(x, "u32", UINT32_MAX)); }, false},
      {"pages", [&](const json& x) { l.pages = static_cast<uint32_t>(count(x, "u32", UINT32_MAX)); }, false},
      {"docs",
       [&](const json& x) {
         if (!x.is_array()) fail("invalid type: " + records::rd::found(x) + ", expected a sequence");
         for (const auto& d : x) l.docs.push_back(records::doc_read(d));
       },
       true},
      {"groups", [&](const json& x) { l.groups = records::group_count_list_from_value(x); }, false},
      {"sources",
       [&](const json& x) {
         // Several unknown words can map to the same kind. They overwrite one another instead of
         // adding up, so the order of the keys decides which count stays.
         if (!x.is_object()) fail("invalid type: " + records::rd::found(x) + ", expected a map");
         for (auto it = x.begin(); it != x.end(); ++it)
           l.sources[records::source_kind_word(it.key())] = count(it.value(), "u64", UINT64_MAX);
       },
       true},
      {"folders", [&](const json& x) { l.folders = records::folder_list_from_value(x); }, true},
      {"unreadable",
       [&](const json& x) {
         if (!x.is_array()) fail("invalid type: " + records::rd::found(x) + ", expected a sequence");
         for (const auto& p : x) {
           if (!p.is_string()) fail("invalid type: " + records::rd::found(p) + ", expected path string");
           l.unreadable.emplace_back(p.get<std::string>());
         }
       },
       false},
      {"index",
       [&](const json& x) {
         // A null leaves the optional empty, the same as leaving the key out.
         if (!x.is_null()) l.index = records::index_status_read(x);
       },
       false},
      {"parsed", [&](const json& x) { l.parsed = records::search_term_list_read(x); }, false},
      {"item_types", [&](const json& x) { l.item_types = records::type_count_list_from_value(x); }, false},
      {"months", [&](const json& x) { l.months = records::month_list_from_value(x); }, false},
      {"undated", [&](const json& x) { l.undated = count(x, "u64", UINT64_MAX); }, false},
  };
  if (v.is_object()) {
    // Presence is tracked apart from the values, because a total of 0 or an empty list is a valid
    // answer. Keys that match no entry are ignored.
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it)
      for (size_t i = 0; i < fields.size(); ++i)
        if (it.key() == fields[i].key) {
          fields[i].read(it.value());
          seen[i] = true;
        }
    // Goes in table order, so when both "total" and "docs" are missing the error names "total".
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) fail(std::string("missing field `") + fields[i].key + "`");
    return l;
  }
  if (v.is_array()) {
    if (v.size() > fields.size())
      fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    // For [1] the total is read, positions 1 and 2 are optional, and position 3 (docs) is
    // required, so the error says length 3.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size())
        fields[i].read(v[i]);
      else if (fields[i].required)
        fail("invalid length " + std::to_string(i) + ", expected struct Library with 13 elements");
    }
    return l;
  }
  fail("invalid type: " + records::rd::found(v) + ", expected struct Library with 13 elements");
}

Library library_read_text(const std::string& answer) {
  // This pass does the checking, so the second one can convert the counts without testing them
  // again.
  Library l = library_read(json::parse(answer));
  // The parsed tree sorts keys; read the per-kind counts again in the
  // answer's own order, so a later count of the catch-all kind wins.
  auto ordered = nlohmann::ordered_json::parse(answer);
  const nlohmann::ordered_json* src = nullptr;
  if (ordered.is_object() && ordered.contains("sources")) src = &ordered["sources"];
  // Position 5 is "sources" in the field table of library_read.
  if (ordered.is_array() && ordered.size() > 5) src = &ordered[5];
  if (src && src->is_object()) {
    // With pdf 1, zip 2 and rar 3, the sorted tree visits rar before zip and keeps 2 for the
    // catch-all kind; the answer's own order keeps 3.
    l.sources.clear();
    for (auto it = src->begin(); it != src->end(); ++it)
      l.sources[records::source_kind_word(it.key())] = it.value().get<uint64_t>();
  }
  return l;
}

Result<Library> library_list(const std::string& library, const LibraryQuery& q, records::LibrarySort sort,
                             records::LibraryGroup group, uint32_t page, const std::string& per_page,
                             bool cards, const CancelHandle& token) {
  auto r = cli_run_json(library_list_args(library, q, sort, group, page, per_page, cards), 60, token);
  if (!r.ok()) return std::move(r.error());
  // Catches the parser's exceptions as well as ReadError, since both derive from std::exception.
  try {
    return library_read_text(r.value().json);
  } catch (const std::exception& e) {
    return RunError::shape(e.what());
  }
}

Result<std::optional<records::Doc>> library_find_by_path(const fs::path& docs_dir, const fs::path& file,
                                                         const PageLister& list) {
  LibraryQuery q;
  std::error_code ec;
  // Looks at the path itself without following a link, so a link to a directory is handled as a
  // file. So is a path that does not exist.
  auto st = fs::symlink_status(file, ec);
  bool is_dir = !ec && fs::is_directory(st);
  // The remainder below docs/, compared component by component.
  auto rel = file.lexically_normal().lexically_relative(docs_dir.lexically_normal());
  if (!rel.empty() && *rel.begin() != "..") {
    // For the file 2026/x3/x.md the two steps up give 2026; for the directory 2026/x3 one step
    // gives the same. A material directly below docs/ has no folder left, and the whole library is
    // searched.
    fs::path folder = rel.parent_path();
    if (!is_dir) folder = folder.parent_path();
    if (!folder.empty()) q.folder = folder.string();
  }
  uint32_t page = 1;
  for (;;) {
    auto r = list(q, page);
    if (!r.ok()) return std::move(r.error());
    for (const auto& d : r.value().docs)
      if (same_path(d.path, file)) return std::optional<records::Doc>(d);
    // Goes by the page the answer reports, not the one asked for, so an answer clamped to the last
    // page ends the loop. An empty optional means not found, which is not an error.
    if (r.value().page >= r.value().pages) return std::optional<records::Doc>{};
    page = r.value().page + 1;
  }
}

}  // namespace varo_desktop::cli
