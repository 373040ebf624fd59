// The topic and card lists of a library: every topic folder or card file
// read, filtered by a search text, counted, grouped, sorted and paged. Both
// walks only read and never fail: what cannot be read is listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library/knowledge/notes.h"

namespace varo::library {

class Db;

struct NoteGroupCount {
  std::string key, label;
  uint64_t count = 0;
  bool operator==(const NoteGroupCount&) const = default;
};

// "2024-03" -> "2024 年 3 月"; a key without "-" is its own label.
std::string month_label(std::string_view key);

// Whether a note matches every term of a search text (none: everything).
class NoteQuery {
 public:
  explicit NoteQuery(const std::optional<std::string>& text);
  bool matches(std::string_view title, std::initializer_list<std::string_view> other_texts) const;

 private:
  std::optional<std::vector<NoteFilterTerm>> terms_;
};

struct TopicEntry {
  TopicNote note;
  int64_t modified = 0;  // Unix seconds, 0 when unknown
  std::optional<std::string> group;
};

struct TopicListing {
  std::vector<TopicEntry> topics;
  std::vector<NoteGroupCount> groups;
  std::vector<fs::path> unreadable;
  std::optional<uint32_t> per_page;
  uint64_t total = 0;
  uint32_t page = 1;
  uint32_t pages = 1;
};

struct TopicWalkOptions {
  std::optional<std::string> query;
  bool by_title = false;
  bool with_months = false;
  // Seconds east of UTC for month keys; none: the system's current offset.
  std::optional<int64_t> utc_offset;
};

TopicListing notes_walk(const fs::path& root, const TopicWalkOptions& options);

struct Card {
  fs::path path;
  std::optional<std::string> id;
  std::string title;
  std::string kind;
  std::vector<std::string> sources;
  int64_t modified = 0;  // Unix seconds
  std::optional<std::string> preview;
  std::optional<std::string> source_title;
  std::optional<std::string> group;
};
// A card file's header, or none when it cannot be read or has no front
// matter.
std::optional<Card> note_header_read(const fs::path& file);
// The header of a note whose front matter is already parsed (`data`, the
// block's members; `body`, the text after it); the modification time is the
// file's.
Card note_header_from_front_matter(const fs::path& file, const nlohmann::json& data, std::string_view body);
// Appends the header of `file`, or the path to `unreadable` when it has none.
void note_header_push(std::vector<Card>& headers, std::vector<fs::path>& unreadable, const fs::path& file);

struct CardSource {
  std::string doc, title;
  uint64_t count = 0;
  bool operator==(const CardSource&) const = default;
};

enum class CardGroup { Kind = 0, Source = 1, None = 2 };

struct CardListOptions {
  bool paged = false;
  uint32_t page_size = 0;
  std::optional<std::string> query, source, kind;
  int32_t page = 1;
  bool by_title = false;
  CardGroup group = CardGroup::None;
};

struct CardListing {
  uint64_t total = 0;
  uint32_t page = 1;
  std::optional<uint32_t> per_page;
  uint32_t pages = 1;
  std::vector<Card> cards;
  std::vector<NoteGroupCount> groups;
  std::vector<CardSource> sources;
  std::vector<NoteGroupCount> kinds;
  std::vector<fs::path> unreadable;
};

// `index`, when given, names sources by the titles of their documents.
CardListing cards_query(const fs::path& root, const CardListOptions& options, Db* index = nullptr);

}  // namespace varo::library
