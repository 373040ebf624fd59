// A saved preference record (one JSON file per preference) and the capped
// reader of the preference and hot-word files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varo::prefs {

struct Pref {
  std::string name;
  std::string slug;
  bool starred = false;
  std::string content;
  bool operator==(const Pref&) const = default;
};

// Parses a record; the slug becomes `file_slug`. Code 10 errors
// "不是合法的偏好 JSON：{}" and "名字为空".
Pref pref_parse(std::string_view text, const std::string& file_slug);
// The record as indented JSON (five lines, no final line break).
std::string pref_to_text(const Pref& p);
// Replaces the file whole; failures are code 9 errors.
void pref_write(const std::filesystem::path& target, const Pref& p);
std::filesystem::path hotwords_legacy_path(const std::filesystem::path& folder, const std::string& slug);

// Reads a UTF-8 file of at most `cap` bytes; none when it is missing.
// Refusals: code 10 rules "not_a_file", "too_big"; code 10 for non-UTF-8;
// code 9 for read failures.
std::optional<std::string> read_text_capped(const std::filesystem::path& path, uint64_t cap);

}  // namespace varo::prefs
