// Full-text search over documents, cards and topic chapters, with bm25
// ranking, identifier boosts and highlighted previews.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/index/schema.h"
#include "core/library/search/syntax.h"

namespace varo::library {

enum class SearchLayer { All = 0, Item = 1, Card = 2, Chapter = 3 };

struct ItemHit {
  std::string id, title;
  std::vector<std::string> preview;
  double score = 0;
  std::string source_type;
  std::optional<int64_t> body_chars;
  int64_t char_count = 0;
  std::string created_at;  // RFC 3339
  std::string path;
  std::optional<std::string> section;
  fs::path file;
};
struct CardHit {
  std::string id, title;
  std::vector<std::string> preview;
  double score = 0;
  std::string kind;
  int64_t doc_count = 0;
  fs::path file;
};
struct ChapterHit {
  std::string id, title;
  std::vector<std::string> preview;
  double score = 0;
  std::string book_id, book_title, chapter_path;
  int64_t book_doc_count = 0;
  fs::path file;
  fs::path book;  // the topic folder
};

struct SearchResult {
  std::vector<SearchTerm> terms;
  std::vector<ItemHit> items;
  std::vector<CardHit> cards;
  std::vector<ChapterHit> chapters;
  uint64_t total_items = 0, total_cards = 0, total_chapters = 0, total = 0;
  // Listed files whose text could not be read for their preview.
  std::vector<std::filesystem::path> unreadable;
};

// Fills temp.hits (and temp.ranks when wanted); true when ranks were built.
bool hits_build(IndexHandle& h, const SearchTerm& group, const char* table, const char* fts,
                const char* layer_condition, bool want_ranks);
SearchResult index_search(IndexHandle& h, std::string_view query, SearchLayer layer, int64_t limit);
// The same inside one read transaction.
SearchResult index_search_tx(IndexHandle& h, std::string_view query, SearchLayer layer, int64_t limit);

std::vector<std::pair<size_t, size_t>> match_ranges(std::string_view text,
                                                    const std::vector<std::string>& words);
std::vector<std::string> preview_build(std::string_view text, const std::vector<std::string>& words);
void html_escape_spaces(std::string& out, std::string_view text);
std::string chapter_path_text(const std::string& book, const std::vector<std::string>& headings);

struct Heading {
  std::string text;
  size_t offset;
  int level;
};
std::vector<Heading> markdown_headings(std::string_view text);

}  // namespace varo::library
