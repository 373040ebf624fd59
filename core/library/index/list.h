// The library listing: filters, facets, groups, sorting and pages, all from
// the index.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/library/index/schema.h"
#include "core/library/index/status.h"
#include "core/library/search/syntax.h"
#include "core/records/json_box.h"

namespace varo::library {

// `kind` decides which strings are read: `from` and `to`, both inclusive, for Range, and `month`
// as YYYY-MM for Month. The others are ignored.
struct DayFilter {
  enum class Kind { None, Range, Month, Undated } kind = Kind::None;
  std::string from, to, month;
};
// The default direction is newest, largest or best match first, and A to Z for Title; `reverse`
// flips it.
enum class SortKind { Imported, Opened, Title, Size, Relevance };
enum class GroupKind { None, Source, Type, Folder, Month };

struct ListQuery {
  std::optional<std::string> text;
  std::optional<int64_t> added_since;
  // Lower and upper bound of the year, either of which may be absent.
  std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>> year;
  std::vector<SearchTerm> extra;  // at most two
  std::optional<std::string> source;
  std::optional<std::string> type;
  DayFilter day;
  std::optional<std::string> folder;
  SortKind sort = SortKind::Imported;
  bool reverse = false;
  GroupKind group = GroupKind::None;
  // Paging needs both this and a per_page above 0; otherwise all matches come back as one page.
  // Page 0 is treated as page 1.
  bool paged = false;
  uint32_t per_page = 0;
  uint32_t page = 0;
  bool with_card = false;
};

struct Doc {
  // Relative to docs: the body file, or the document's folder when has_body is false.
  std::string path;
  bool has_body = false;
  bool converting = false;
  records::OptionalJson convert_failed;  // {reason, at}
  records::OptionalJson full_text_missing;
  std::string id;
  std::optional<std::string> id_conflict;
  std::string type, title;
  std::optional<int64_t> year;
  std::optional<std::string> doi, isbn, citekey;
  std::string source;  // pdf, scan, document, web, clip, audio, markdown
  std::optional<int64_t> pages, duration_secs, body_chars;
  int64_t size = 0, imported_at = 0;
  std::optional<int64_t> opened_at;
  std::optional<std::string> day;
  std::vector<std::string> authors;
  records::OptionalJson card;
  bool placeholder = false;
  std::optional<std::string> origin, original;
  bool pages_viewable = false;
  // One of "none", "in_library", "referenced" or "missing". original_path is set for all but
  // "none", and for "missing" it repeats the recorded path.
  std::string original_state = "none";
  std::optional<std::string> original_path;
  std::string folder;
  records::OrderedJsonBox sidecars = records::OrderedJsonBox::array();  // the listing form, with paths
  int64_t modified = 0;
  // Equals the `key` of the document's GroupCount, and is empty when the listing is not grouped.
  std::optional<std::string> group;
};

struct GroupCount {
  std::optional<std::string> key;
  std::string label;
  uint64_t count = 0;
};
// `count` is the sum over `days`, which run newest first.
struct MonthEntry {
  std::string month;
  uint64_t count = 0;
  std::vector<std::pair<std::string, uint64_t>> days;
};
struct FolderEntry {
  std::string name;
  uint64_t count = 0;
  bool dated = false;
};

// `total` and the facets describe all matches, while `docs` holds the current page. Each facet
// ignores its own filter, so the counts in `sources` may add up to more than `total`.
struct ListPage {
  IndexStatus status;
  std::vector<SearchTerm> terms;
  std::vector<Doc> docs;
  uint64_t total = 0;
  uint32_t page = 1, per_page = 0, pages = 1;
  std::vector<std::pair<std::string, uint64_t>> sources;
  std::vector<std::pair<std::string, uint64_t>> item_types;
  std::vector<MonthEntry> months;
  uint64_t undated = 0;
  std::vector<FolderEntry> folders;
  std::vector<std::string> unreadable;
  std::vector<GroupCount> groups;
};

// Creates and drops temp tables on the handle's connection, so two listings must not overlap on
// one handle. Errors from the database propagate as exceptions.
ListPage index_list(IndexHandle& h, const ListQuery& q);

}  // namespace varo::library
