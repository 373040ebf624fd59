/*
 * Answers a library query by turning it into a term group and running that group separately over
 * documents, cards and chapters. Each layer first writes its matching rows to `temp.hits` and,
 * where full-text ranking is possible, their ranks to `temp.ranks`, then reads both back joined to
 * the layer's table. These temp tables belong to the connection and are replaced by the next
 * layer, so a layer's rows must be read before another one starts. Previews and heading trails
 * come from the files themselves, read after the rows are fetched. The transactional entry point
 * gives all layers one view of the database.
 */
#include "core/library/index/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/library/identifiers.h"
#include "core/library/index/status.h"
#include "core/library/knowledge/notes.h"
#include "core/library/search/terms_sql.h"
#include "core/library/text.h"
#include "core/schema/record_fns.h"
#include "libs/platform/files.h"
#include "libs/textkit/escape.h"
#include "libs/textkit/utf8.h"

namespace varo::library {

namespace {

// The SQL fragments that make one layer out of a table; they are pasted into statements where the
// table has the alias `t`. `extra` must yield exactly three columns, a text and two integers,
// because they are read by position into `x1`, `x2` and `x3` of `Row`; layers with less to say
// fill up with NULL.
struct LayerDef {
  const char* table;
  const char* fts;
  const char* condition;
  const char* readable;
  const char* extra;
  const char* recency;
};
// `index_search` picks these by position: 0 documents, 1 cards, 2 topics and chapters. The recency
// columns use different units, which is harmless because rows are ordered only within their own
// layer.
const LayerDef kLayers[] = {
    {"items", "items_fts", "1", "(t.has_body AND NOT t.placeholder)", "t.source, t.body_chars, t.imported_at",
     "t.imported_at"},
    {"notes", "notes_fts", "t.layer = 'card'", "(NOT t.placeholder)", "t.kind, t.sources, NULL",
     "t.mtime_ns"},
    {"notes", "notes_fts", "t.layer IN ('topic', 'chapter')", "(NOT t.placeholder)", "t.topic, NULL, NULL",
     "t.mtime_ns"},
};

// Flattens nested groups into their text terms. The pointers refer into `t`, so the group must
// outlive `out`.
void collect_texts(const SearchTerm& t, std::vector<const SearchTerm*>& out) {
  if (t.kind == TermKind::group) {
    for (const auto& m : t.members) collect_texts(m, out);
    return;
  }
  // A negated term describes what a hit lacks, so it can add nothing to a rank.
  if (!t.negated && is_text_kind(t.kind)) out.push_back(&t);
}

// A note the index lists but that cannot be read is named in `unreadable`:
// its preview is empty for a reason the user is told.
std::string note_text_read(const fs::path& p, std::vector<fs::path>& unreadable) {
  try {
    return std::string(items::front_matter_body(utf8_lossy(platform::read_file(p))));
  } catch (const std::system_error&) {
    unreadable.push_back(p);
    return {};
  }
}

// Formats seconds since 1970 as UTC, so the literal Z holds whatever the local time zone: 0 gives
// 1970-01-01T00:00:00Z.
std::string rfc3339(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// One result row as `layer_search` reads it. The meaning of `x1` to `x3` depends on the layer's
// `extra` columns.
struct Row {
  std::string rel, id, title;
  bool readable;
  double score;
  std::optional<std::string> x1;
  std::optional<int64_t> x2, x3;
};

}  // namespace

// Appends `text` escaped for markup, with each run of white space reduced to one space. The check
// looks at the end of `out`, not of `text`, so a run split over two calls still collapses unless
// something else, such as a tag, was appended between them.
void html_escape_spaces(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t s = i;
    char32_t c = utf8_next(text, i);
    if (is_space(c)) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      textkit::xml_escape_append(out, text.substr(s, i - s));
    }
  }
}

// Finds the words in `text` regardless of case and returns byte ranges of the original text, end
// exclusive, sorted and without overlap. The search runs on a folded copy whose length may differ
// from the source, so positions are translated back through two tables. For "Ab AB" and a word
// folding to "ab", the copy is "ab ab" and the result is (0,2) and (3,5).
std::vector<std::pair<size_t, size_t>> match_ranges(std::string_view text,
                                                    const std::vector<std::string>& words) {
  // Fold cluster by cluster, remembering each folded byte's source range.
  std::string folded;
  // Both tables must stay exactly as long as `folded`; the loop after each append restores this,
  // giving every byte of a cluster the same source range.
  std::vector<uint32_t> src_start, src_end;  // per folded byte: its cluster's bytes
  folded.reserve(text.size());
  src_start.reserve(text.size());
  src_end.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t s = i;
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp = utf8_next(text, i);
    size_t char_end = i;
    // An ASCII byte or the end of the text cannot continue a cluster, so the decoding loop for
    // combining marks is skipped in the common case.
    bool next_plain = i >= text.size() || static_cast<unsigned char>(text[i]) < 0x80;
    if (!next_plain) {
      while (i < text.size()) {
        size_t j = i;
        char32_t m = utf8_next(text, j);
        if (!is_combining(m)) break;
        i = j;
      }
    }
    // The quick path holds only for a lone ASCII byte. A letter followed by a combining mark has a
    // longer cluster and must go through `cluster_fold` as a whole.
    if (b < 0x80 && i == s + 1) {
      folded += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    } else if (i == char_end && is_cjk(cp)) {
      folded.append(text.substr(s, i - s));  // CJK has no case and no accents
    } else {
      folded += cluster_fold(text.substr(s, i - s));
    }
    while (src_start.size() < folded.size()) {
      src_start.push_back(static_cast<uint32_t>(s));
      src_end.push_back(static_cast<uint32_t>(i));
    }
  }
  std::vector<std::pair<size_t, size_t>> ranges;
  auto find_all = [&](const std::string& w) {
    bool any = false;
    if (w.empty()) return false;
    size_t from = 0;
    while (true) {
      size_t p = folded.find(w, from);
      if (p == std::string::npos) break;
      // Uses the start of the first matched byte's cluster and the end of the last one's, so a
      // range never cuts a source cluster even if the match covers only part of its folded form.
      ranges.emplace_back(src_start[p], src_end[p + w.size() - 1]);
      // Continues behind the match, so matches of one word do not overlap: "aa" is found twice in
      // "aaaa", not three times.
      from = p + w.size();
      any = true;
    }
    return any;
  };
  for (const auto& w : words) {
    // The word as typed is tried first. Only if it occurs nowhere is its search form split at
    // spaces and each piece marked by itself, so a word that the index matched in pieces can still
    // be highlighted.
    if (find_all(cluster_fold(w))) continue;
    std::string key = search_form(w);
    size_t b = 0;
    while (b < key.size()) {
      size_t e = key.find(' ', b);
      find_all(key.substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
      b = e + 1;
    }
  }
  // Ranges were collected word by word, so they need sorting before one pass can merge them.
  // Touching ranges join as well: (0,2) and (2,4) become (0,4), which later gives one highlight
  // instead of two adjacent ones.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return merged;
}

std::vector<std::string> preview_from_ranges(std::string_view text,
                                             const std::vector<std::pair<size_t, size_t>>& ranges);

std::vector<std::string> preview_build(std::string_view text, const std::vector<std::string>& words) {
  return preview_from_ranges(text, match_ranges(text, words));
}

// Builds at most three snippets with the matches wrapped in keyword spans. `ranges` must be sorted
// and free of overlap, as `match_ranges` returns them, and must refer to this same `text`. Without
// ranges the result is empty.
std::vector<std::string> preview_from_ranges(std::string_view text,
                                             const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::vector<std::string> out;
  // Byte offset `chars` characters before/after a position.
  auto back = [&](size_t pos, int chars) {
    while (chars-- > 0 && pos > 0) {
      --pos;
      pos = textkit::utf8_char_start(text, pos);
    }
    return pos;
  };
  auto fwd = [&](size_t pos, int chars) {
    while (chars-- > 0 && pos < text.size()) utf8_next(text, pos);
    return pos;
  };
  size_t next = 0;
  while (next < ranges.size() && out.size() < 3) {
    size_t s = ranges[next].first;
    size_t start = back(s, 30);
    // A snippet starts up to 30 characters before its first match and runs for 80 from there, or
    // longer if that match ends later. A match at characters 100 to 105 gives 70 to 150; one at 10
    // gives 0 to 80, since the lead is cut at the text's start.
    size_t end = std::max(fwd(start, 80), ranges[next].second);
    std::string snip;
    size_t pos = start;
    // Takes in every further match that starts inside the snippet, so it does not open a snippet
    // of its own. `next` moves past at least one range per snippet, which ends the outer loop.
    while (next < ranges.size() && ranges[next].first < end) {
      auto [rs, re] = ranges[next];
      if (rs > pos) html_escape_spaces(snip, text.substr(pos, rs - pos));
      snip += "<span class=\"keyword\">";
      // A later match may run past the end of the snippet; its highlight is then cut there so that
      // the tag still closes.
      size_t stop = std::min(re, end);
      html_escape_spaces(snip, text.substr(std::max(rs, pos), stop - std::max(rs, pos)));
      snip += "</span>";
      pos = stop;
      ++next;
    }
    if (end > pos) html_escape_spaces(snip, text.substr(pos, end - pos));
    out.push_back(trim(snip));
  }
  return out;
}

// For the book "A" and the headings "B" and "C" the result is 《A》 > B > C; without headings only
// the bracketed title remains.
std::string chapter_path_text(const std::string& book, const std::vector<std::string>& headings) {
  std::string s = "《" + book + "》";
  for (const auto& h : headings) s += " > " + h;
  return s;
}

// Lists headings in text order with the byte offset of their line and their level. It knows both
// forms, leading # signs and a line underlined with = or -, and ignores what stands between code
// fences.
std::vector<Heading> markdown_headings(std::string_view text) {
  std::vector<Heading> out;
  bool fence = false;
  size_t pos = 0;
  std::string prev;
  size_t prev_off = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    std::string line(text.substr(pos, e == std::string_view::npos ? text.npos : e - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      fence = !fence;
    } else if (!fence) {
      size_t lead = line.find_first_not_of(' ');
      // Four or more leading spaces rule out a heading. After the # signs, at most six, a space or
      // the end of the line must follow, so "#tag" is ordinary text.
      if (lead != std::string::npos && lead < 4 && line[lead] == '#') {
        size_t n = 0;
        while (lead + n < line.size() && line[lead + n] == '#') ++n;
        if (n <= 6 && (lead + n == line.size() || line[lead + n] == ' ')) {
          std::string h = trim(line.substr(lead + n));
          while (!h.empty() && h.back() == '#') h.pop_back();
          out.push_back({trim(h), pos, static_cast<int>(n)});
        }
      } else if (!t.empty() && !trim(prev).empty() &&
                 (t.find_first_not_of('=') == std::string::npos ||
                  (t.find_first_not_of('-') == std::string::npos && t.size() >= 2))) {
        // The heading is the line before the underline, hence the remembered text and offset:
        // "Title" followed by "---" gives level 2 at the offset of "Title". A single - is not
        // enough, while a single = is.
        out.push_back({trim(prev), prev_off, t[0] == '=' ? 1 : 2});
      }
    }
    // Inside an open fence nothing is remembered, so code lines cannot become the title of an
    // underline.
    prev = fence ? std::string() : line;
    prev_off = pos;
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  return out;
}

// Fills `temp.hits` with the rows that satisfy the whole query and, if asked and possible,
// `temp.ranks` with their bm25 values. Returns true exactly when `temp.ranks` was created; the
// caller must not name that table otherwise. Lower ranks are better, as SQLite's bm25 defines
// them.
bool hits_build(IndexHandle& h, const SearchTerm& group, const char* table, const char* fts,
                const char* layer_condition, bool want_ranks) {
  Db& db = h.db;
  db.exec("DROP TABLE IF EXISTS temp.hits; DROP TABLE IF EXISTS temp.ranks;");
  std::vector<Collection> cols;
  // The collections are read only for a query that names one; other queries avoid the extra read.
  if (has_collection_term(group)) cols = collections_read(h.root);
  bool items = std::string_view(table) == "items";
  bool initials = items && initials_ready(db);
  std::vector<SqlValue> params;
  std::string cond = terms_sql(group, items ? TermTable::Items : TermTable::Notes, cols, initials, params);
  Stmt(db, fmt::format("CREATE TEMP TABLE hits AS SELECT seq FROM {} t WHERE {} AND {}", table, cond,
                       layer_condition))
      .bind_all(params)
      .run();
  std::vector<const SearchTerm*> texts;
  collect_texts(group, texts);
  std::vector<std::string> doc_list, meta_list;
  for (const SearchTerm* t : texts) {
    // With initials ready, a single-letter creator term is left to the filter above and adds
    // nothing to the rank.
    if (t->kind == TermKind::creator && initials && single_letter(t->text)) continue;
    auto m = fts_match_text(t->text);
    if (!m) continue;
    switch (t->kind) {
      case TermKind::title:
        doc_list.push_back("title : " + *m);
        break;
      case TermKind::any:
        doc_list.push_back(*m);
        meta_list.push_back(*m);
        break;
      case TermKind::creator:
        meta_list.push_back("creators : " + *m);
        break;
      case TermKind::container:
        meta_list.push_back("container : " + *m);
        break;
      case TermKind::publisher:
        meta_list.push_back("publisher : " + *m);
        break;
      case TermKind::abstract:
        meta_list.push_back("abstract : " + *m);
        break;
      case TermKind::tag:
        meta_list.push_back("tags : " + *m);
        break;
      default:
        break;
    }
  }
  // `items_meta_fts` ranks rows of `items` only. Its rowids would mean something else for notes,
  // so note rows are ranked by their own full-text table alone.
  if (!items) meta_list.clear();
  if (!want_ranks || (doc_list.empty() && meta_list.empty())) return false;
  db.exec("CREATE TEMP TABLE ranks(seq INTEGER PRIMARY KEY, rank REAL NOT NULL)");
  // OR is enough here: `temp.hits` already holds only rows meeting the full condition, so the
  // expression merely gathers whatever adds to a rank. The + before `rowid` in the statements
  // keeps SQLite from using that condition as an index lookup, leaving the full-text match to
  // drive the query.
  auto join = [](const std::vector<std::string>& l) {
    std::string s;
    for (size_t i = 0; i < l.size(); ++i) s += (i ? " OR " : "") + l[i];
    return s;
  };
  if (!doc_list.empty())
    Stmt(db, fmt::format("INSERT INTO temp.ranks SELECT rowid, bm25({0}) FROM {0}\n"
                         "         WHERE {0} MATCH ?1 AND +rowid IN temp.hits",
                         fts))
        .bind(1, join(doc_list))
        .run();
  // OR IGNORE keeps the rank from the document's own text where there is one; the metadata rank
  // serves only rows that the first statement did not insert.
  if (!meta_list.empty())
    Stmt(db,
         "INSERT OR IGNORE INTO temp.ranks SELECT rowid, bm25(items_meta_fts) FROM "
         "items_meta_fts\n         WHERE items_meta_fts MATCH ?1 AND +rowid IN temp.hits")
        .bind(1, join(meta_list))
        .run();
  // If a term parses as an identifier, the item bearing it gets a rank far below what bm25 gives,
  // replacing an earlier one. Its score becomes 1000000000, ahead of other rows with the same
  // title-hit value.
  if (items)
    for (const SearchTerm* t : texts) {
      if (t->kind != TermKind::any) continue;
      auto id = schema::ident_parse_any(t->text);
      if (!id) continue;
      Stmt(db,
           "INSERT OR REPLACE INTO temp.ranks SELECT seq, ?3 FROM item_ids\n"
           "                         WHERE scheme = ?1 AND value = ?2 AND seq IN temp.hits")
          .bind(1, ident_scheme(id->kind))
          .bind(2, items::ident_key(*id))
          .bind(3, -1000000000.0)
          .run();
    }
  return true;
}

namespace {
// Returns one layer's rows in order, up to `limit`, together with the number of all hits. Rows
// whose title contains the query come first, then higher scores, then newer ones; `seq` settles
// the remaining ties so that the order is stable.
std::pair<std::vector<Row>, uint64_t> layer_search(IndexHandle& h, const SearchTerm& group,
                                                   const std::vector<std::string>& title_words,
                                                   const LayerDef& L, int64_t limit) {
  std::vector<const SearchTerm*> texts;
  collect_texts(group, texts);
  bool initials = std::string_view(L.table) == "items" && initials_ready(h.db);
  // One text term without a full-text expression turns ranking off for the whole layer, since
  // ranks from the other terms alone would be partial. All scores are then 0 and title hits and
  // recency decide. Single-letter creators are exempt.
  bool want = true;
  for (const SearchTerm* t : texts)
    if (!fts_match_text(t->text) && !(t->kind == TermKind::creator && single_letter(t->text))) want = false;
  (void)initials;
  bool ranked = hits_build(h, group, L.table, L.fts, L.condition, want);
  // Counted before the limit applies, so the totals may exceed the number of rows returned.
  int64_t n = h.db.query_i64("SELECT count(*) FROM temp.hits").value_or(0);
  // Stays null when there are no title words; LIKE then yields NULL, which `coalesce` turns into
  // 0. Otherwise the words are joined with spaces, so "deep" and "learning" count as a title hit
  // only where they stand together in that order.
  std::optional<std::string> pattern;
  if (!title_words.empty()) {
    std::string joined;
    for (size_t i = 0; i < title_words.size(); ++i) joined += (i ? " " : "") + title_words[i];
    pattern = like_contains(text_fold(joined));
  }
  // bm25 is negated so that a larger score is better: -2.5 becomes 2.5. Without ranks an empty
  // join still supplies `r.rank`, so the column list and the positions read below stay the same.
  std::string sql = fmt::format(
      "SELECT t.rel, t.id, t.title, {},\n"
      "                coalesce(t.title_key LIKE ? ESCAPE '\\', 0) AS title_hit, "
      "coalesce(-r.rank, 0.0) AS s, {}\n"
      "         FROM temp.hits h JOIN {} t ON t.seq = h.seq {}\n"
      "         ORDER BY title_hit DESC, s DESC, {} DESC, t.seq\n         LIMIT ?",
      L.readable, L.extra, L.table,
      ranked ? "LEFT JOIN temp.ranks r ON r.seq = t.seq"
             : "LEFT JOIN (SELECT NULL AS seq, NULL AS rank) r ON 0",
      L.recency);
  Stmt st(h.db, sql);
  // The two placeholders are numbered by their place in the text, so a fragment containing one of
  // its own would shift them. A negative limit means no limit.
  st.bind(1, pattern).bind(2, limit < 0 ? INT64_MAX : limit);
  std::vector<Row> rows;
  while (st.step())
    rows.push_back({st.text(0), st.text(1), st.text(2), st.i64(3) != 0, st.f64(5), st.opt_text(6),
                    st.opt_i64(7), st.opt_i64(8)});
  return {rows, static_cast<uint64_t>(n < 0 ? 0 : n)};
}
}  // namespace

// Runs the query over the requested layers and fills in previews and locations. A query without
// terms returns an empty result before any layer is searched. Unreadable files are listed in the
// result and do not stop the search.
SearchResult index_search(IndexHandle& h, std::string_view query, SearchLayer layer, int64_t limit) {
  index_root_guard(h);
  SearchResult res;
  auto parsed = search_query_parse(trim(query));
  if (parsed.empty()) return res;
  std::vector<SearchTerm> terms;
  for (auto& [t, tok] : parsed) terms.push_back(t);
  res.terms = terms;
  SearchTerm group = SearchTerm::group_of(terms);
  std::vector<std::string> title_words, preview_words;
  for (const auto& t : terms)
    if (!t.negated && (t.kind == TermKind::title || t.kind == TermKind::any)) {
      title_words.push_back(t.text);
      // A word with an empty search form still counts towards the title match but is not
      // highlighted in previews.
      if (!search_form(t.text).empty()) preview_words.push_back(t.text);
    }
  fs::path docs = h.root / "docs";
  auto wants = [&](SearchLayer l) { return layer == SearchLayer::All || layer == l; };
  if (wants(SearchLayer::Item)) {
    auto [rows, n] = layer_search(h, group, title_words, kLayers[0], limit);
    res.total_items = n;
    for (const auto& r : rows) {
      ItemHit hit;
      hit.id = r.id;
      hit.title = r.title;
      hit.score = r.score;
      hit.source_type = r.x1.value_or("");
      if (r.x2) hit.body_chars = std::max<int64_t>(*r.x2, 0);
      hit.char_count = hit.body_chars.value_or(0);
      hit.created_at = rfc3339(r.x3.value_or(0));
      hit.file = docs / r.rel;
      std::vector<std::string> trail;
      if (r.readable) {
        std::string body = note_text_read(hit.file, res.unreadable);
        auto ranges = match_ranges(body, preview_words);
        hit.preview = preview_from_ranges(body, ranges);
        if (!ranges.empty()) {
          // Rebuilds the headings that enclose the first match. Each heading first removes those
          // of its own or a deeper level: with A (level 1), B (2) and C (2) before the match, A
          // and C remain. A heading without text closes sections but adds no name.
          std::vector<Heading> kept;
          for (const auto& hd : markdown_headings(body)) {
            if (hd.offset > ranges[0].first) break;
            while (!kept.empty() && kept.back().level >= hd.level) kept.pop_back();
            if (!hd.text.empty()) kept.push_back(hd);
          }
          for (const auto& k : kept) trail.push_back(k.text);
        }
      }
      hit.path = chapter_path_text(r.title, trail);
      if (!trail.empty()) hit.section = trail.back();
      res.items.push_back(std::move(hit));
    }
  }
  if (wants(SearchLayer::Card)) {
    auto [rows, n] = layer_search(h, group, title_words, kLayers[1], limit);
    res.total_cards = n;
    for (const auto& r : rows) {
      CardHit hit;
      hit.id = r.id;
      hit.title = r.title;
      hit.score = r.score;
      hit.kind = r.x1.value_or("");
      hit.doc_count = std::max<int64_t>(r.x2.value_or(0), 0);
      // Notes are stored relative to the library root, unlike documents, whose paths start at the
      // `docs` folder.
      hit.file = h.root / r.rel;
      std::string text = r.title;
      if (r.readable) {
        text += ' ';
        text += note_text_read(hit.file, res.unreadable);
      }
      hit.preview = preview_build(text, preview_words);
      res.cards.push_back(std::move(hit));
    }
  }
  if (wants(SearchLayer::Chapter)) {
    auto [rows, n] = layer_search(h, group, title_words, kLayers[2], limit);
    res.total_chapters = n;
    // Each topic note is read once per search however many of its chapters match. A failed read is
    // kept as an empty entry, so it is not tried again for the next row.
    std::map<std::string, std::optional<TopicNote>> books;
    for (const auto& r : rows) {
      ChapterHit hit;
      hit.id = r.id;
      hit.title = r.title;
      hit.score = r.score;
      hit.file = h.root / r.rel;
      std::string topic = r.x1.value_or("");
      hit.book = h.root / topic;
      if (!books.count(topic)) {
        auto t = topic_note_read(h.root / topic);
        books[topic] = std::holds_alternative<TopicNote>(t) ? std::optional<TopicNote>(std::get<TopicNote>(t))
                                                            : std::nullopt;
      }
      const auto& book = books[topic];
      std::vector<std::string> chain;
      if (book) {
        hit.book_id = book->id.value_or("");
        hit.book_title = book->title;
        hit.book_doc_count = static_cast<int64_t>(book->sources.size());
        // Member paths are relative to the topic, so the topic is put in front before comparing. A
        // row that is not among the members, such as the topic's own note, gets no chain and its
        // path shows the book alone.
        auto it = std::find_if(book->members.begin(), book->members.end(),
                               [&](const auto& m) { return topic + "/" + m.rel == r.rel; });
        if (it != book->members.end()) {
          int level = it->level;
          chain.push_back(it->title);
          // Walks back from the chapter and takes a title only when its level is lower than the
          // last one taken. With levels 1, 2, 2, 3 and a hit on the last, it takes the second 2,
          // passes over the first and ends with the 1. Inserting at the front puts the outermost
          // title first.
          for (auto b = std::make_reverse_iterator(it); b != book->members.rend(); ++b)
            if (b->level < level) {
              chain.insert(chain.begin(), b->title);
              level = b->level;
            }
        }
      }
      hit.chapter_path = chapter_path_text(hit.book_title, chain);
      std::string text = r.title;
      if (r.readable) {
        text += ' ';
        text += note_text_read(hit.file, res.unreadable);
      }
      hit.preview = preview_build(text, preview_words);
      res.chapters.push_back(std::move(hit));
    }
  }
  res.total = res.total_items + res.total_cards + res.total_chapters;
  return res;
}

// Runs `index_search` in one transaction, so counts and rows of all layers come from the same
// state of the index even if another connection commits meanwhile. A transaction the caller
// already has open is used and left open, on failure too. The files read for previews are not
// covered by it.
SearchResult index_search_tx(IndexHandle& h, std::string_view query, SearchLayer layer, int64_t limit) {
  bool began = false;
  if (h.db.autocommit()) {
    h.db.exec("BEGIN");
    began = true;
  }
  try {
    auto r = index_search(h, query, layer, limit);
    if (began) {
      try {
        h.db.exec("COMMIT");
      } catch (...) {
        // A read-only transaction: nothing is lost when it cannot close.
      }
    }
    return r;
  } catch (...) {
    if (began) {
      try {
        h.db.exec("ROLLBACK");
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
    }
    throw;
  }
}

}  // namespace varo::library
