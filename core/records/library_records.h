// Records the library keeps beside its documents: the move journal, the tidy
// plan and repath journal elements, document registrations with their item
// seed, the library identity and the not-converted mark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_reader.h"

namespace varo::records {

struct Journal {
  std::filesystem::path from, to, staging;
  std::string token;
  uint64_t files = 0, bytes = 0;
};

struct Forwarded {
  bool ledger = false;
  uint64_t hooks = 0;
};

struct Rekey {
  std::string item_json, old_key, new_key;
  bool copied = false;
};

struct Move {
  std::string from, to;
};

struct Card {
  std::string path;
  std::vector<std::string> before;
};

struct Stopped {
  std::filesystem::path path;
  std::string reason;
};

struct Plan {
  uint32_t format = 1;
  std::vector<std::string> persist;
  std::vector<Rekey> rekeys;
  std::vector<Move> originals, days;
  std::vector<Card> cards;
  std::vector<std::string> years;
  std::vector<Stopped> stopped;
  // Nothing to apply (whatever `stopped` holds).
  bool empty() const;
};

struct Created {
  std::string rel, body;
};

struct FileEdit {
  std::string rel, before, after;
};

struct Finding {
  enum class Level : uint8_t { Error, Warning };
  Level level = Level::Warning;
  std::string code, field, message;
};

// The seed of an item record.
struct SeedRecord {
  std::optional<std::string> type;
  nlohmann::json csl = nlohmann::json::object();
  nlohmann::json ids = nlohmann::json::object();
  nlohmann::json ext = nlohmann::json::object();
  nlohmann::json sources = nlohmann::json::object();
  std::vector<Finding> warnings;
  std::optional<nlohmann::json> accessed;
  nlohmann::json provenance = nlohmann::json::object();
};

struct Entry {
  uint32_t pid = 0;
  std::string rel;
  std::optional<std::string> item_sha;
  bool adopted = false;
  std::optional<SeedRecord> seed;
  uint32_t finish_tries = 0;
};

struct LibraryId {
  std::string id;
  uint32_t format = 1;
};

enum class FailReason : uint8_t {
  Encrypted,
  Corrupt,
  Unsupported,
  Timeout,
  Transient,
  Quota,
  LocalEngineUnavailable,
  Auth,
  OcrEmpty,
  NoSpeech,
  Other
};
std::string_view fail_reason_word(FailReason r);

struct ConvertFailed {
  std::optional<FailReason> reason;
  std::string at;
  std::optional<std::string> name;
  std::optional<uint64_t> size;
  std::optional<std::string> sha256;
};

// Readers of whole files (throw JsonReadError with line and column).
Journal journal_read(std::string_view text);
Plan plan_read(std::string_view text);
Entry entry_read(std::string_view text);
LibraryId library_id_read(std::string_view text);

// Readers of parsed values (members of larger documents).
Forwarded forwarded_from(const JNode& n);
std::vector<Move> moves_from(const JNode& n);
std::vector<Created> created_from(const JNode& n);
std::vector<FileEdit> file_edits_from(const JNode& n);
std::vector<Finding> findings_from(const JNode& n);

// Writers.
nlohmann::ordered_json journal_json(const Journal& j);
nlohmann::ordered_json forwarded_json(const Forwarded& f);
nlohmann::ordered_json move_json(const Move& m);
nlohmann::ordered_json created_json(const Created& c);
nlohmann::ordered_json file_edit_json(const FileEdit& e);
// Indented by two spaces; throws JsonReadError for a path that is not UTF-8.
std::string plan_write(const Plan& p);
std::string entry_write(const Entry& e);            // compact
std::string library_id_write(const LibraryId& id);  // indented by two spaces

// The not-converted mark of an item record: none when absent or unreadable.
std::optional<ConvertFailed> convert_failed_read(const nlohmann::json& item);
// The failure's digest and size as the index keeps them beside its marker: "<sha256>/<size>",
// "<sha256>", or "-" when there is no digest (nothing matches by content then). A marker written
// before these were kept has "", and its record is read instead.
std::string failed_content_of(const std::optional<ConvertFailed>& failure);
std::optional<ConvertFailed> failed_content_read(std::string_view content);
void convert_failed_write(nlohmann::json& item, const ConvertFailed& mark);

}  // namespace varo::records
