// A hot-word table (a named vocabulary: terms with translations, aliases,
// notes), its stored JSON form, validation and limits, and the plain word
// list of the older storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::prefs {

struct Pref;

struct LibraryOrigin {
  std::string cloud_library_id;
  std::string cloud_name;
  bool operator==(const LibraryOrigin&) const = default;
};

struct HotwordEntry {
  std::string term;
  std::vector<std::pair<std::string, std::string>> translations;  // language, text; stored order
  std::vector<std::string> aliases;
  std::optional<std::string> category;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::optional<std::string> context;
  std::optional<std::string> pronunciation;
  uint32_t frequency = 1;
  bool no_translate = false;
  bool case_sensitive = false;
  std::string source;
  std::optional<std::string> origin_id;
  std::optional<std::string> extra;  // any JSON value, kept as its compact text
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool operator==(const HotwordEntry&) const = default;
};

struct HotwordLibrary {
  uint32_t format = 2;
  std::string name;
  bool starred = false;
  bool active = true;
  std::optional<std::string> description;
  std::optional<LibraryOrigin> origin;
  std::vector<LibraryOrigin> merged_origins;
  std::optional<std::string> legacy_text;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::vector<HotwordEntry> entries;
  std::string slug;  // the file name; never stored
  bool operator==(const HotwordLibrary&) const = default;
};

inline constexpr uint64_t kTableFileCap = 67'108'864;  // 64 MiB
inline constexpr uint64_t kLegacyFileCap = 8'388'608;  // 8 MiB
inline constexpr size_t kEntryLimit = 42'000;
inline constexpr size_t kActiveTableLimit = 20;
inline constexpr size_t kTermTranscribeChars = 50;
extern const char* const kUpgradeNotice;

bool is_upgrade_notice(std::string_view text);
// The table from its stored text (format check, record, validation).
HotwordLibrary hotwords_parse(std::string_view text, const std::string& slug);
// Reads a table file; none when there is no file.
std::optional<HotwordLibrary> hotwords_read_v2(const std::filesystem::path& path);
// The bytes to store (compact JSON); code 5 "file_bytes" when over 64 MiB.
std::string hotwords_to_json(const HotwordLibrary& t);
// The first problem as a code 10 error.
void hotwords_validate(const HotwordLibrary& t);
std::optional<std::string> hotwords_problem(const HotwordLibrary& t);
void hotwords_check_entry_limit(size_t loaded, size_t new_count);
// The words of a legacy text list.
std::vector<std::string> hotwords_text_words(std::string_view text);
HotwordLibrary hotwords_from_legacy(const Pref& legacy);

HotwordEntry hotword_entry_new(const std::string& term, const std::string& source, const std::string& time);
// Field length and count limits; code 5 errors.
void hotword_entry_check(const HotwordEntry& e);
// Replaces a language's text in place, appends a new one, removes the pair
// for an empty text.
void translations_set(std::vector<std::pair<std::string, std::string>>& t, const std::string& lang,
                      const std::string& text);

}  // namespace varo::prefs
