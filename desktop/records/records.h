// Records the desktop reads from varo's JSON answers: the word sets, small
// nested detail records and the library row, read strictly (unknown keys
// skipped, wrong types and missing fields named in the reader's words).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::records {

// A reading failure; its text follows the JSON reader's convention, as in
// "missing field `title`" or "invalid type: null, expected a string".
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class SourceKind : uint8_t { Pdf, Scan, Document, Web, Clip, Audio, Markdown, Other };
enum class SidecarKind : uint8_t { Translation, Improved, Summary, Lint, Simplified, Export, Other };
enum class LibrarySort : uint8_t { Imported, Opened, Title, Relevance };
enum class LibraryGroup : uint8_t { None, Type, ItemType, Folder, Month };
enum class FeederEntryKind : uint8_t { Document, Markdown, Identifier, Audio, Image };
enum class SavedNote : uint8_t { None, Refunded, Charged, Unknown, NothingInFlight, Interrupted, Unfinished };

// Word matchers: the catch-all sets never fail; the closed ones throw the
// unknown-variant error listing the accepted words.
SourceKind source_kind_word(std::string_view w);
SidecarKind sidecar_kind_word(std::string_view w);
LibrarySort library_sort_word(std::string_view w);
const char* library_sort_written(LibrarySort s);
LibraryGroup library_group_word(std::string_view w);
FeederEntryKind feeder_entry_kind_word(std::string_view w);
SavedNote saved_note_word(std::string_view w);

// A one-word member: a string, or an object with that word as its single
// key and null as its value.
SourceKind source_kind_read(const nlohmann::json& v);

struct DroppedMove {
  std::filesystem::path from, to, staging;
};
struct StoppedLine {
  std::string stage;
  uint64_t remaining = 0;
};
struct Limits {
  std::optional<uint64_t> topic_docs;
};
struct Failed {
  std::optional<std::string> reason;
};
std::optional<DroppedMove> dropped_move_read(const nlohmann::json& v);
std::optional<StoppedLine> stopped_line_read(const nlohmann::json& v);
std::optional<Limits> limits_read(const nlohmann::json& v);
std::optional<Failed> failed_read(const nlohmann::json& v);

struct Sidecar {
  std::filesystem::path path;
  SidecarKind kind = SidecarKind::Other;
  std::string lang;    // Translation
  std::string format;  // Export
};
std::vector<Sidecar> sidecar_list_read(const nlohmann::json& v);

// The bibliographic card, kept as the JSON object varo gave.
struct BiblioCard {
  std::string json;
};

struct Doc {
  std::filesystem::path path;
  bool has_body = true;
  bool converting = false;
  std::optional<Failed> convert_failed;
  std::optional<std::string> full_text_missing;
  std::string id;
  std::string title;
  std::string type;
  std::vector<std::string> authors;
  std::optional<int32_t> year;
  std::shared_ptr<const BiblioCard> card;
  SourceKind source = SourceKind::Other;
  std::optional<uint32_t> pages;
  std::optional<uint64_t> duration_secs;
  std::optional<uint64_t> body_chars;
  std::optional<std::string> origin;
  std::optional<std::filesystem::path> original;
  bool pages_viewable = false;
  // The file the original is read from: its copy in the library, or where
  // it was referenced.
  std::optional<std::filesystem::path> original_path;
  std::string folder;
  std::vector<Sidecar> sidecars;
  uint64_t modified = 0;
  std::optional<uint64_t> imported_at;
  std::optional<uint64_t> opened_at;
  std::optional<std::string> group;
};
// One row of `library list --json`; throws ReadError.
Doc doc_read(const nlohmann::json& v);

// ---- enumerations of answers and input classification ----

enum class IntakeLane : uint8_t { Audio, Image, Unsupported, Markdown, Identifier, Document };
enum class IndexState : uint8_t { Ready, Building, Stale, Temporary, Other };
enum class RecentHow : uint8_t { Imported, Opened };
IntakeLane intake_lane_read(const nlohmann::json& v);
// The classification's word set is the intake's lanes; Document is the
// catch-all for words outside it and for inputs that were not classified.
using ClassifyKind = IntakeLane;
inline ClassifyKind classify_kind_read(const nlohmann::json& v) { return intake_lane_read(v); }
// The word matchers of the two catch-all sets (never failing).
ClassifyKind classify_kind_word(std::string_view w);
IndexState index_state_word(std::string_view w);
// The amounts of a refunded feeder note: 0 "pages", 1 "minutes", 2
// "points", 3 any other key (skipped by the note's reader).
uint8_t refund_amount_key(std::string_view key);
IndexState index_state_read(const nlohmann::json& v);
RecentHow recent_how_read(const nlohmann::json& v);

struct ScanCount {
  uint64_t pages = 0, ocr_pages = 0;
};
struct Classification {
  IntakeLane kind = IntakeLane::Document;
  std::optional<ScanCount> scan;
};
struct TreeEntry {
  std::string input;
  IntakeLane kind = IntakeLane::Document;
  std::optional<std::string> folder;
};
std::vector<Classification> classification_list_read(const nlohmann::json& v);
std::vector<TreeEntry> tree_entry_list_read(const nlohmann::json& v);
// A scan, with no usable text layer at all.
inline bool is_scan(const Classification& c) {
  return c.scan && c.scan->pages != 0 && c.scan->ocr_pages == c.scan->pages;
}

// ---- library overview counts ----

struct GroupCount {
  std::string key, label;
  uint64_t count = 0;
};
struct Folder {
  std::string name;
  uint64_t docs = 0;
  bool day = false;
};
struct TypeCount {
  std::string type, label;
  uint64_t docs = 0;
};
struct DayCount {
  std::string day;
  uint64_t count = 0;
};
struct Month {
  std::string month;
  uint64_t docs = 0;
  std::vector<DayCount> days;
};
struct Interest {
  std::string title;
  uint64_t doc_count = 0;
};
std::vector<GroupCount> group_count_list_from_value(const nlohmann::json& v);
std::vector<Folder> folder_list_from_value(const nlohmann::json& v);
std::vector<TypeCount> type_count_list_from_value(const nlohmann::json& v);
std::vector<Month> month_list_from_value(const nlohmann::json& v);
std::vector<DayCount> day_count_list_from_value(const nlohmann::json& v);
std::vector<Interest> interest_list_from_value(const nlohmann::json& v);

// ---- index status, saved searches and search terms ----

struct IndexStatus {
  IndexState state = IndexState::Ready;
  uint64_t done = 0, total = 0;
  std::optional<uint64_t> scanned_at;
  uint64_t body_done = 0, body_total = 0;
};
IndexStatus index_status_read(const nlohmann::json& v);
// The Materials page's line for the full-text preparation; none when the
// full text is ready.
std::optional<std::string> body_progress_line(const IndexStatus& s, bool has_plain_term);

struct SavedSearch {
  std::string key, name;
  std::vector<std::string> unsupported;  // each element's JSON text, unchanged
};
struct SearchTerm {
  std::string raw;
  std::optional<uint64_t> start;
  std::string text;
  std::optional<std::string> field;  // JSON text; none for a term without a field
  bool negate = false;
  bool plain() const { return !field && !negate; }
};
std::vector<SavedSearch> saved_search_list_read(const nlohmann::json& v);
std::vector<SavedSearch> listed_read(const nlohmann::json& v);  // the answer object
std::vector<SearchTerm> search_term_list_read(const nlohmann::json& v);
// The label of a saved search among the filters.
std::string saved_search_label(const SavedSearch& s);

// ---- search layers and home totals ----

// Hits of `kb search`, one record per layer. Snippets keep varo's keyword
// marks and entities as received: the search views split and decode them.
struct ItemHit {
  std::string title;
  std::vector<std::string> preview;
  std::string path;
  std::filesystem::path file;
};
struct CardHit {
  std::string title;
  std::vector<std::string> preview;
  std::filesystem::path file;
};
struct ChapterHit {
  std::string title;
  std::vector<std::string> preview;
  std::string chapter_path;
  std::filesystem::path file;
  std::filesystem::path book;
};
std::vector<ItemHit> item_hits_read(const nlohmann::json& v);
std::vector<CardHit> card_hits_read(const nlohmann::json& v);
std::vector<ChapterHit> chapter_hits_read(const nlohmann::json& v);

struct Layers {
  std::vector<ItemHit> items;
  std::vector<CardHit> cards;
  std::vector<ChapterHit> chapters;
};
struct Totals {
  uint64_t items = 0, cards = 0, chapters = 0;
};
struct HomeTotals {
  uint64_t items = 0, cards = 0, topics = 0;
};
Layers layers_from_value(const nlohmann::json& v);
Totals totals_from_value(const nlohmann::json& v);
HomeTotals home_totals_from_value(const nlohmann::json& v);

// ---- topics and source materials ----

struct Topic {
  std::filesystem::path path, index;
  std::string title;
  std::optional<std::string> subtitle, preview;
  uint64_t chapters = 0, modified = 0;
  std::optional<std::string> group;
  bool content_stale = false;
  std::optional<std::string> new_version_of;
};
struct SourceDoc {
  std::string doc, title;
  std::optional<std::filesystem::path> path;
};
std::vector<Topic> topic_list_from_value(const nlohmann::json& v);
std::vector<SourceDoc> source_doc_list_from_value(const nlohmann::json& v);
std::vector<std::filesystem::path> path_list_from_value(const nlohmann::json& v);
std::vector<Doc> doc_list_from_value(const nlohmann::json& v);
// The card aside's text of a source material that is gone.
std::string source_doc_text(const SourceDoc& d);

// ---- a topic's contents ----

struct Chapter {
  std::filesystem::path path;
  std::string title;
  uint64_t depth = 0;
};
struct Toc {
  std::vector<Chapter> toc;
  std::vector<std::filesystem::path> unreadable;
  std::vector<SourceDoc> source_docs;
  std::optional<Topic> topic;  // none when the topic's own fields do not read
};
// The answer of `library topic --json`; throws ReadError.
Toc toc_read(const nlohmann::json& v);

// ---- home overview and cards ----

struct Card {
  std::filesystem::path path;
  std::string title, kind;
  uint64_t modified = 0;
  std::optional<std::string> preview, group;
};
struct CardDetail {
  std::filesystem::path path;
  std::string title, kind, kind_name;
  std::vector<SourceDoc> source_docs;
  std::vector<Card> siblings;
  std::vector<std::string> stale;
};
struct HomeRecent {
  std::filesystem::path path;
  std::string title;
  SourceKind source = SourceKind::Other;
  RecentHow how = RecentHow::Imported;
  uint64_t at = 0;
};
struct Home {
  HomeTotals totals;
  std::vector<HomeRecent> recent;
  std::vector<Interest> interests;
  IndexStatus index;
};
std::vector<Card> card_list_read(const nlohmann::json& v);
std::vector<HomeRecent> home_recent_list_read(const nlohmann::json& v);
CardDetail card_detail_read(const nlohmann::json& v);
Home home_read(const nlohmann::json& v);

}  // namespace varo_desktop::records
