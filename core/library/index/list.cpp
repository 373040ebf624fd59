/*
 * Answers a listing query from the index database and, for each document on the requested page,
 * from its record and nearby files on disk. The query's text, year, added-since and extra terms
 * become one search group whose matches may land in temp.hits, while source, type, day and folder
 * stay plain SQL conditions. Facet counts come first, because the total sets the page count and
 * the clamped page number that the row query needs. Optional groups are then ranked in a temp
 * table, the page's rows are chosen and loaded, and the folder and unreadable lists close the
 * result. One transaction spans these reads unless the caller already holds one.
 */
#include "core/library/index/list.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/items/item_record.h"
#include "core/landing/folders.h"
#include "core/library/cite/cite.h"
#include "core/library/index/search.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/search/terms_sql.h"
#include "core/library/text.h"
#include "core/schema/library_paths.h"
#include "core/schema/record_fns.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

using json = nlohmann::json;

namespace {

// A condition with `?` placeholders in `text` and their values in `params`, in the same order.
// Whoever joins two of these must append both parts together, or values bind to the wrong
// placeholder.
struct Where {
  std::string text;
  std::vector<SqlValue> params;
};

// The SQL piece of one filter dimension (0 source, 1 type, 2 day, 3 folder).
std::optional<Where> filter_sql(const ListQuery& q, int dim) {
  switch (dim) {
    case 0:
      if (!q.source) return std::nullopt;
      return Where{"d.source = ?", {*q.source}};
    case 1:
      if (!q.type) return std::nullopt;
      return Where{"d.type = ?", {*q.type}};
    case 2:
      switch (q.day.kind) {
        case DayFilter::Kind::None:
          return std::nullopt;
        case DayFilter::Kind::Range:
          // BETWEEN includes both ends, and days compare as text, which matches date order for the
          // YYYY-MM-DD form.
          return Where{"d.day BETWEEN ? AND ?", {q.day.from, q.day.to}};
        case DayFilter::Kind::Month:
          return Where{"substr(d.day, 1, 7) = ?", {q.day.month}};
        case DayFilter::Kind::Undated:
          return Where{"d.day IS NULL", {}};
      }
      return std::nullopt;
    default: {
      if (!q.folder) return std::nullopt;
      // Trailing slashes are dropped, so "a/b/" and "a/b" mean the same folder, and "/" alone
      // means no filter. For "a/b" the values are "a/b", 4 and "a/b/": the folder itself matches,
      // "a/b/c" matches through its first four characters, and "a/bc" does not. SQLite's substr
      // counts characters in text, not bytes, hence utf8_length.
      std::string f = *q.folder;
      while (!f.empty() && f.back() == '/') f.pop_back();
      if (f.empty()) return std::nullopt;
      return Where{"(d.folder = ? OR substr(d.folder, 1, ?) = ?)",
                   {f, static_cast<int64_t>(utf8_length(f) + 1), f + "/"}};
    }
  }
}

// Starting from the constant "1" lets each condition be added with " AND ", and leaves a valid
// clause when nothing is filtered. `enabled` lets a facet leave out its own dimension. `hits` may
// be true only while temp.hits exists on this connection.
Where list_where(const ListQuery& q, bool hits, std::array<bool, 4> enabled) {
  Where w{"1", {}};
  if (hits) w.text += " AND d.seq IN temp.hits";
  for (int d = 0; d < 4; ++d) {
    if (!enabled[static_cast<size_t>(d)]) continue;
    if (auto f = filter_sql(q, d)) {
      w.text += " AND " + f->text;
      for (auto& p : f->params) w.params.push_back(p);
    }
  }
  return w;
}

// Counts matching items per value of one column, with an empty optional as the key for NULL.
// `column`, `extra` and `order` are spliced into the statement as text, so they must stay
// constants from this code; values from the query go through bind_all.
std::vector<std::pair<std::optional<std::string>, uint64_t>> facet(Db& db, const ListQuery& q, bool hits,
                                                                   const char* column,
                                                                   std::array<bool, 4> enabled,
                                                                   const char* extra, const char* order) {
  Where w = list_where(q, hits, enabled);
  Stmt st(db, fmt::format("SELECT {0}, count(*) FROM items d WHERE {1}{2} GROUP BY {0}{3}", column, w.text,
                          extra, order));
  st.bind_all(w.params);
  std::vector<std::pair<std::optional<std::string>, uint64_t>> out;
  while (st.step()) out.emplace_back(st.opt_text(0), static_cast<uint64_t>(st.i64(1)));
  return out;
}

// Tells whether a term can contribute a relevance rank: a text term that is not negated and yields
// a full-text match expression. A group qualifies as soon as one member does, at any depth.
bool has_ranked_text(const SearchTerm& t) {
  if (t.kind == TermKind::group) {
    for (const auto& m : t.members)
      if (has_ranked_text(m)) return true;
    return false;
  }
  return !t.negated && is_text_kind(t.kind) && fts_match_text(t.text).has_value();
}

// The same expression is used to count groups, to join temp.group_ranks and to fill Doc::group, so
// the three must agree exactly. Missing values are turned into '' because a NULL key would never
// satisfy the join and its rows would vanish. Folder groups apply to undated documents; dated ones
// share the '' key. Months here come from the import time in local time, not from d.day as in the
// day facet.
const char* group_key_expr(GroupKind g) {
  switch (g) {
    case GroupKind::Source:
      return "d.source";
    case GroupKind::Type:
      return "coalesce(d.type, '')";
    case GroupKind::Folder:
      return "CASE WHEN d.day IS NULL THEN coalesce(d.top, '') ELSE '' END";
    case GroupKind::Month:
      return "coalesce(strftime('%Y-%m', d.imported_at, 'unixepoch', 'localtime'), '')";
    default:
      return "NULL";
  }
}

std::string source_label(const std::string& k) {
  static const std::map<std::string, std::string> labels = {
      {"pdf", "PDF"},       {"scan", "扫描件"}, {"document", "文档"},    {"web", "网页"},
      {"clip", "网页收藏"}, {"audio", "录音"},  {"markdown", "Markdown"}};
  auto it = labels.find(k);
  return it == labels.end() ? k : it->second;
}

size_t source_pos(const std::string& k) { return schema::source_kind_of_name(k); }

// Orders types as in the item type table. Unknown names share the position just past its end, and
// documents without a type get 1000, which puts them last as long as the table is shorter than
// that.
size_t type_pos(const std::string& k) {
  if (k.empty()) return 1000;
  const auto& t = item_type_table();
  for (size_t i = 0; i < t.size(); ++i)
    if (k == t[i].zotero) return i;
  return t.size();
}

std::string group_label(GroupKind g, const std::string& key) {
  switch (g) {
    case GroupKind::Source:
      return source_label(key);
    case GroupKind::Type: {
      if (key.empty()) return "未标文献类型";
      if (auto r = item_type_by_zotero(key)) return std::string(r->label);
      return key;
    }
    case GroupKind::Folder:
      return key.empty() ? "未放进文件夹" : key;
    case GroupKind::Month: {
      // Splits "2024-05" at the dash and strips the leading zero, giving "2024 年 5 月"; "2024-10"
      // keeps its 10. A key without a dash, such as the empty one, is returned unchanged.
      size_t dash = key.find('-');
      if (dash == std::string::npos) return key;
      std::string m = key.substr(dash + 1);
      while (m.size() > 1 && m[0] == '0') m.erase(0, 1);
      return key.substr(0, dash) + " 年 " + m + " 月";
    }
    default:
      return key;
  }
}

// The record of a document, read only when it is a small regular file.
std::optional<json> record_read(const fs::path& p) {
  try {
    // The size is checked before reading, so a huge file is never loaded or parsed; exactly
    // 1048576 bytes is still accepted. JSON that parses but is not an object counts as no record,
    // so callers can look up keys directly.
    auto st = platform::stat_no_follow(p);
    if (!st || !st->regular || st->size > 1048576) return std::nullopt;
    auto j = json::parse(platform::DirFd::open(p.parent_path()).read(p.filename().string()));
    if (j.is_object()) return j;
  } catch (...) {
    // A missing or corrupt record lists the item without it.
  }
  return std::nullopt;
}

}  // namespace

ListPage index_list(IndexHandle& h, const ListQuery& q) {
  Db& db = h.db;
  bool began = false;
  // Without a surrounding transaction each SELECT could see a different state of the index, and
  // the counts would disagree with the rows. When the caller has one open, it is used and left for
  // the caller to finish.
  if (db.autocommit()) {
    db.exec("BEGIN");
    began = true;
  }
  // Commits on every way out, including exceptions. It is declared before the statements below, so
  // they are destroyed first and none is still open at COMMIT. The destructor must not throw,
  // since that would end the program during unwinding.
  struct End {
    Db& db;
    bool began;
    ~End() {
      if (began) try {
          db.exec("COMMIT");
        } catch (...) {
          // A read-only transaction: nothing is lost when it cannot close.
        }
    }
  } end{db, began};

  ListPage page;
  index_root_guard(h);
  page.status = index_status(h);
  if (q.text) page.terms = search_query_terms(*q.text);
  // page.terms keeps just what was parsed from the text. The year, added-since and extra
  // conditions go into a copy, so they narrow the search without being reported as typed terms.
  std::vector<SearchTerm> members = page.terms;
  if (q.year) {
    SearchTerm y;
    y.kind = TermKind::year;
    y.year_lo = q.year->first;
    y.year_hi = q.year->second;
    members.push_back(y);
  }
  if (q.added_since) {
    SearchTerm a;
    a.kind = TermKind::added;
    a.added_lo = q.added_since;
    members.push_back(a);
  }
  for (size_t i = 0; i < q.extra.size() && i < 2; ++i) members.push_back(q.extra[i]);
  SearchTerm group = SearchTerm::group_of(members);
  // Temp tables live as long as the connection, so an earlier grouped listing may have left this
  // one behind, and the CREATE further down would then fail.
  db.exec("DROP TABLE IF EXISTS temp.group_ranks;");
  bool hits = false, ranks = false;
  // The counts of every facet in one walk of the facet index, rather than a walk of the whole table
  // per facet: for the whole library, and for hits that are more than a small part of it.
  bool one_pass = false;
  // Nothing restricts the search, so stale hits and ranks from an earlier query are removed and
  // `hits` stays false, which keeps temp.hits out of the WHERE clauses.
  if (term_matches_all(group)) {
    db.exec("DROP TABLE IF EXISTS temp.hits; DROP TABLE IF EXISTS temp.ranks;");
    one_pass = true;
  } else {
    ranks = hits_build(h, group, "items", "items_fts", "1", q.sort == SortKind::Relevance);
    hits = true;
    Stmt st(db, "SELECT (SELECT count(*) FROM temp.hits), (SELECT count(*) FROM items)");
    st.step();
    // One pass is chosen once the hits reach a twentieth of the items. With 36 items, 1 hit gives
    // 20 < 36 and the separate queries run; 2 hits give 40 and the single walk is used.
    one_pass = !(st.i64(0) * 20 < st.i64(1));
  }
  std::map<std::string, uint64_t> src_counts, type_counts, top_counts;
  std::vector<std::pair<std::string, uint64_t>> day_rows;
  const std::array<bool, 4> all{true, true, true, true};
  if (one_pass) {
    std::string select = "d.source, d.type, d.day, d.top";
    std::vector<SqlValue> params;
    std::vector<int> set_dims;
    // Active filters become extra 0/1 columns instead of WHERE conditions, because each facet has
    // to ignore a different one. coalesce turns the NULL from comparing a missing value into 0,
    // that is, no match.
    for (int d = 0; d < 4; ++d)
      if (auto f = filter_sql(q, d)) {
        select += ", coalesce((" + f->text + "), 0)";
        for (auto& p : f->params) params.push_back(p);
        set_dims.push_back(d);
      }
    // `n` is both the number of grouping columns and the zero-based index of the count after them.
    // With source and folder filters set, set_dims is {0, 3}, the flags sit in columns 4 and 5,
    // and the count in column 6.
    size_t n = 4 + set_dims.size();
    std::string gb;
    for (size_t i = 1; i <= n; ++i) gb += (i > 1 ? ", " : "") + std::to_string(i);
    Stmt st(db, fmt::format("SELECT {}, count(*) FROM items d INDEXED BY items_facets\n"
                            "             {}GROUP BY {}",
                            select, hits ? "WHERE d.seq IN temp.hits " : "", gb));
    st.bind_all(params);
    std::map<std::string, uint64_t> days;
    while (st.step()) {
      // Dimensions without a filter stay true. Each facet below tests the other dimensions and
      // skips its own, so the choices beside the current one keep their counts; the total needs
      // all four.
      std::array<bool, 4> flag{true, true, true, true};
      for (size_t k = 0; k < set_dims.size(); ++k)
        flag[static_cast<size_t>(set_dims[k])] = st.i64(static_cast<int>(4 + k)) != 0;
      uint64_t c = static_cast<uint64_t>(st.i64(static_cast<int>(n)));
      if (flag[0] && flag[1] && flag[2] && flag[3]) page.total += c;
      if (flag[1] && flag[2] && flag[3]) src_counts[st.text(0)] += c;
      if (flag[0] && flag[2] && flag[3] && !st.is_null(1)) type_counts[st.text(1)] += c;
      if (flag[0] && flag[1] && flag[3]) {
        if (st.is_null(2))
          page.undated += c;
        else
          days[st.text(2)] += c;
      }
      // Folder counts ignore the four filters, yet still cover just the hits when there is a
      // search.
      if (!st.is_null(3)) top_counts[st.text(3)] += c;
    }
    // The map runs oldest to newest, so it is walked backwards to give the same newest-first order
    // as the ORDER BY in the other branch.
    for (auto it = days.rbegin(); it != days.rend(); ++it) day_rows.emplace_back(it->first, it->second);
  } else {
    // With few hits, separate queries over temp.hits yield the same numbers as the single walk.
    // The array passed to each facet switches off its own dimension, and all four for the top
    // folder.
    Where w = list_where(q, hits, all);
    Stmt t(db, "SELECT count(*) FROM items d WHERE " + w.text);
    t.bind_all(w.params);
    t.step();
    page.total = static_cast<uint64_t>(t.i64(0));
    for (auto& [k, c] : facet(db, q, hits, "source", {false, true, true, true}, "", ""))
      if (k) src_counts[*k] += c;
    for (auto& [k, c] : facet(db, q, hits, "type", {true, false, true, true}, "", ""))
      if (k) type_counts[*k] += c;
    for (auto& [k, c] : facet(db, q, hits, "day", {true, true, false, true}, "", " ORDER BY day DESC")) {
      if (k)
        day_rows.emplace_back(*k, c);
      else
        page.undated += c;
    }
    for (auto& [k, c] : facet(db, q, hits, "top", {false, false, false, false}, " AND top IS NOT NULL", ""))
      if (k) top_counts[*k] += c;
  }
  // Sources follow the order of the schema's kinds rather than the map's alphabetical order, and
  // kinds without a match are left out.
  for (uint8_t kind = 0; kind < schema::kSourceKindCount; ++kind) {
    std::string s(schema::source_kind_name(kind));
    if (src_counts.count(s)) page.sources.emplace_back(s, src_counts[s]);
  }
  for (auto& [k, c] : type_counts) page.item_types.emplace_back(k, c);
  // A type chosen as filter stays in the list with a count of 0 even when nothing has it, and the
  // sort puts it back in name order.
  if (q.type && !type_counts.count(*q.type)) {
    page.item_types.emplace_back(*q.type, 0);
    std::sort(page.item_types.begin(), page.item_types.end());
  }
  // Relies on day_rows being newest first, so the days of a month are adjacent and comparing with
  // the last entry is enough. 2024-04-01, 2024-03-02, 2024-03-01 gives two months, the second with
  // two days.
  for (const auto& [day, c] : day_rows) {
    std::string m = day.substr(0, 7);
    if (page.months.empty() || page.months.back().month != m) page.months.push_back({m, 0, {}});
    page.months.back().count += c;
    page.months.back().days.emplace_back(day, c);
  }
  // Paging.
  bool paging = q.paged && q.per_page > 0;
  page.per_page = q.per_page;
  // Rounds up: 6 matches at 4 per page give (6 + 3) / 4 = 2. An empty result still has one page,
  // and `paging` is false for a per_page of 0, which avoids the division by zero.
  page.pages =
      paging ? std::max<uint32_t>(1, static_cast<uint32_t>((page.total + q.per_page - 1) / q.per_page)) : 1;
  // Page 0 means the first page, and a number past the end is pulled back to the last, so the
  // offsets computed below never pass the total by a whole page.
  page.page = q.page == 0 ? 1 : std::min(q.page, page.pages);
  Where w = list_where(q, hits, all);
  std::string join;
  if (q.group != GroupKind::None) {
    // Groups are counted over all matches, not over the current page.
    Stmt st(db, fmt::format("SELECT {}, count(*) FROM items d WHERE {} GROUP BY 1", group_key_expr(q.group),
                            w.text));
    st.bind_all(w.params);
    while (st.step()) {
      GroupCount g;
      g.key = st.opt_text(0);
      g.label = group_label(q.group, g.key.value_or(""));
      g.count = static_cast<uint64_t>(st.i64(1));
      page.groups.push_back(std::move(g));
    }
    // Position keys for the groupings other than Month. The empty folder key goes after the named
    // ones, and types with equal positions keep their query order thanks to the stable sort.
    auto order_key = [&](const GroupCount& g) -> std::pair<size_t, std::string> {
      std::string k = g.key.value_or("");
      switch (q.group) {
        case GroupKind::Source:
          return {source_pos(k), ""};
        case GroupKind::Type:
          return {type_pos(k), ""};
        case GroupKind::Folder:
          return {k.empty() ? 1 : 0, k};
        default:
          return {k.empty() ? 1 : 0, ""};
      }
    };
    std::stable_sort(page.groups.begin(), page.groups.end(), [&](const auto& a, const auto& b) {
      if (q.group == GroupKind::Month) {
        std::string ka = a.key.value_or(""), kb = b.key.value_or("");
        // The group without a month goes last; the others run newest first, since YYYY-MM text
        // sorts like dates.
        if (ka.empty() != kb.empty()) return kb.empty();
        return ka > kb;
      }
      return order_key(a) < order_key(b);
    });
    // Stores the order worked out above so that SQL can sort by it, which lets LIMIT and OFFSET
    // cut pages across group boundaries. Keys are unique because they come from a GROUP BY.
    db.exec("CREATE TEMP TABLE group_ranks(key TEXT PRIMARY KEY, rank INTEGER NOT NULL)");
    Stmt ins(db, "INSERT INTO temp.group_ranks VALUES (?1, ?2)");
    for (size_t i = 0; i < page.groups.size(); ++i) {
      ins.reset();
      ins.bind(1, page.groups[i].key).bind(2, static_cast<int64_t>(i)).run();
    }
  }
  const char* dir = q.reverse ? "ASC" : "DESC";
  const char* inv = q.reverse ? "DESC" : "ASC";
  std::string order;
  SortKind sort = q.sort;
  // Falls back to import order when there is no text to rank or hits_build reported no ranks,
  // because the join on temp.ranks needs that table.
  if (sort == SortKind::Relevance && (!has_ranked_text(group) || !ranks)) sort = SortKind::Imported;
  switch (sort) {
    case SortKind::Imported:
      // Each sort ends with d.rel, so documents with equal values keep a fixed order and do not
      // shift between pages.
      order = fmt::format("d.imported_at {}, d.rel", dir);
      break;
    case SortKind::Opened:
      // NULLS LAST holds in both directions, so documents never opened stay at the end even when
      // the sort is reversed.
      order = fmt::format("o.opened_at {} NULLS LAST, d.imported_at DESC, d.rel", dir);
      break;
    case SortKind::Title:
      order = fmt::format("d.title_key {}, d.rel", inv);
      break;
    case SortKind::Size:
      order = fmt::format("d.size {}, d.rel", dir);
      break;
    case SortKind::Relevance:
      join = "LEFT JOIN temp.ranks r ON r.seq = d.seq";
      order = fmt::format("r.rank {} NULLS LAST, d.imported_at DESC, d.rel", inv);
      break;
  }
  std::string group_col = "NULL";
  if (q.group != GroupKind::None) {
    join += fmt::format(" JOIN temp.group_ranks g ON g.key = {}", group_key_expr(q.group));
    // The group rank leads, and the chosen sort applies within each group.
    order = "g.rank, " + order;
    group_col = group_key_expr(q.group);
  }
  std::string seq_list;
  std::vector<SqlValue> params = w.params;
  // Opened documents all come before unopened ones, so the page can be cut from two separately
  // ordered lists. Grouping would interleave the two, hence the condition.
  if (sort == SortKind::Opened && q.group == GroupKind::None && paging) {
    int64_t offset = static_cast<int64_t>(page.page - 1) * q.per_page;
    Stmt c(db, "SELECT count(*) FROM items d JOIN opens o ON o.rel = d.rel WHERE " + w.text);
    c.bind_all(w.params);
    c.step();
    int64_t opened = std::max<int64_t>(c.i64(0), 0);
    // With 15 opened documents and 10 per page, page 2 has offset 10: 5 rows come from the opened
    // list and 5 from the start of the other. Page 3 has offset 20: none from the first, and 10
    // from the second after skipping 5.
    int64_t first_limit = std::min<int64_t>(q.per_page, std::max<int64_t>(opened - offset, 0));
    int64_t second_offset = std::max<int64_t>(offset - opened, 0);
    int64_t second_limit = q.per_page - first_limit;
    seq_list = fmt::format(
        "SELECT seq FROM (\n SELECT d.seq FROM items d JOIN opens o ON o.rel = d.rel WHERE {0}\n"
        " ORDER BY o.opened_at {1}, d.imported_at DESC, d.rel\n LIMIT {2} OFFSET {3}\n)\n"
        "UNION ALL\nSELECT seq FROM (\n SELECT d.seq FROM items d\n WHERE {0} AND NOT EXISTS "
        "(SELECT 1 FROM opens o WHERE o.rel = d.rel)\n ORDER BY d.imported_at DESC, d.rel\n"
        " LIMIT {4} OFFSET {5}\n)",
        w.text, dir, first_limit, offset, second_limit, second_offset);
    // The condition appears in both halves of the statement, so its values must be bound twice.
    params.insert(params.end(), w.params.begin(), w.params.end());
  } else {
    std::string limit;
    if (paging)
      limit = fmt::format("LIMIT {} OFFSET {}", q.per_page, static_cast<int64_t>(page.page - 1) * q.per_page);
    seq_list = fmt::format(
        "SELECT d.seq FROM items d LEFT JOIN opens o ON o.rel = d.rel {}\n WHERE {} ORDER BY {} {}", join,
        w.text, order, limit);
  }
  // The subquery picks the page's rows, and this outer query loads their columns. IN does not
  // preserve order, so the ORDER BY is repeated, together with the joins it refers to. The reads
  // below go by column position and must change along with this list.
  Stmt rows(db, fmt::format("SELECT d.rel, d.folder, d.day, d.title, d.source, d.pages, d.duration_secs, "
                            "d.body_chars, d.size, d.imported_at, CASE WHEN d.has_body THEN d.mtime_ns ELSE "
                            "coalesce(d.item_mtime_ns, 0) END, d.placeholder, d.origin, d.source_file, "
                            "d.sidecars, o.opened_at, d.has_body, d.id, d.id_conflict, d.type, d.year, "
                            "d.doi, d.isbn, d.citekey, {}\n FROM items d LEFT JOIN opens o ON o.rel = "
                            "d.rel {}\n WHERE d.seq IN ({})\n ORDER BY {}",
                            group_col, join, seq_list, order));
  rows.bind_all(params);
  fs::path docs = h.root / "docs";
  std::optional<PendingLandings> pending;
  while (rows.step()) {
    Doc d;
    d.path = rows.text(0);
    d.folder = rows.text(1);
    d.day = rows.opt_text(2);
    d.title = rows.text(3);
    d.source = rows.text(4);
    d.pages = rows.opt_i64(5);
    d.duration_secs = rows.opt_i64(6);
    d.body_chars = rows.opt_i64(7);
    d.size = rows.i64(8);
    d.imported_at = rows.i64(9);
    d.modified = rows.i64(10);
    d.placeholder = rows.i64(11) != 0;
    d.origin = rows.opt_text(12);
    d.original = rows.opt_text(13);
    d.opened_at = rows.opt_i64(15);
    d.has_body = rows.i64(16) != 0;
    d.id = rows.text(17);
    d.id_conflict = rows.opt_text(18);
    d.type = rows.text(19);
    d.year = rows.opt_i64(20);
    d.doi = rows.opt_text(21);
    d.isbn = rows.opt_text(22);
    d.citekey = rows.opt_text(23);
    d.group = rows.opt_text(24);
    // For a document without a body, d.path is its folder, so `full` is a directory there and a
    // file otherwise. The paths derived below depend on that difference.
    fs::path full = docs / d.path;
    // The sidecars lie beside the body (in the folder of a record-only document).
    d.sidecars = schema::sidecars_listing(
        schema::sidecars_read(rows.text(14), d.has_body ? full.parent_path() : full));
    fs::path record = d.has_body ? item_record_path_of_body(full) : full / "item.json";
    auto rec = record_read(record);
    if (rec) {
      d.authors = csl_authors(*rec);
      if (rec->contains("full_text_missing")) d.full_text_missing = (*rec)["full_text_missing"];
      if (q.with_card) {
        json prepared = cite_item_csl(*rec);
        json item = {{"type", prepared.value("type", json())},
                     {"csl", prepared.value("csl", json::object())}};
        d.card = json{{"item", item}};
        if (rec->contains("zotero") && (*rec)["zotero"].is_object() && (*rec)["zotero"].contains("notes"))
          (*d.card)["zotero_notes"] = (*rec)["zotero"]["notes"];
      }
    }
    if (!d.has_body) {
      // The pending landings are scanned at most once per call, and not at all when each listed
      // document has a body.
      if (!pending) pending = pending_landings_scan(docs);
      d.converting = pending->in_flight.count(full) > 0;
      // A landing in flight hides an earlier failure. Otherwise a failure in the record wins over
      // a stale landing, which is reported as "stopped" without a time.
      if (!d.converting) {
        if (rec && rec->contains("convert_failed") && (*rec)["convert_failed"].is_object()) {
          const json& cf = (*rec)["convert_failed"];
          d.convert_failed = json{{"reason", cf.value("reason", json())}, {"at", cf.value("at", json())}};
        } else if (pending->stale.count(full)) {
          d.convert_failed = json{{"reason", "stopped"}, {"at", nullptr}};
        }
      }
    }
    if (d.original) {
      std::string ext = fs::path(*d.original).extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Depends on the file's extension alone, so a missing PDF still counts as viewable here.
      d.pages_viewable = ext == ".pdf";
      // The library's own copy: under originals/<KEY>/ (or the older
      // `source` folder beside the body).
      const std::string name = fs::path(*d.original).filename().string();
      const fs::path folder = d.has_body ? full.parent_path() : full;
      std::optional<fs::path> kept;
      std::error_code ec;
      // The id must have the form of an item key before it becomes part of a path. An empty name
      // is ruled out too, since joining it would test the folder itself. The error_code overloads
      // turn file system errors into "not found" instead of an exception that would abort the
      // listing.
      if (rec && rec->contains("id") && (*rec)["id"].is_string() &&
          items::is_item_key((*rec)["id"].get<std::string>()))
        if (fs::path k = h.root / "originals" / (*rec)["id"].get<std::string>() / name;
            !name.empty() && fs::is_regular_file(k, ec))
          kept = k;
      // Consulted only when the originals folder had no copy, so that one takes precedence.
      if (!kept)
        if (fs::path k = folder / "source" / name; !name.empty() && fs::is_regular_file(k, ec)) kept = k;
      if (kept) {
        d.original_state = "in_library";
        d.original_path = kept->string();
      } else {
        d.original_state = fs::exists(*d.original, ec) ? "referenced" : "missing";
        d.original_path = *d.original;
      }
    }
    page.docs.push_back(std::move(d));
  }
  {
    // Lists the folders in the index by name, including those with no match, which get a count of
    // 0.
    Stmt st(db, "SELECT name FROM folders ORDER BY name");
    while (st.step()) {
      FolderEntry f{st.text(0), 0, false};
      f.count = top_counts.count(f.name) ? top_counts[f.name] : 0;
      f.dated = is_dated_folder(docs, f.name);
      page.folders.push_back(std::move(f));
    }
  }
  {
    Stmt st(db, "SELECT path FROM unreadable ORDER BY path");
    while (st.step()) page.unreadable.push_back(st.text(0));
  }
  return page;
}

}  // namespace varo::library
