// Knowledge notes (cards and topics) as the library reads them: topic
// records, first sentences for summaries, and note filter terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varo::library {

namespace fs = std::filesystem;

struct TopicMember {
  fs::path path;
  std::string rel;  // relative to the topic folder, "/" separated
  std::string title;
  int level = 1;
};

struct TopicNote {
  fs::path folder, index;
  std::optional<std::string> id, subtitle;
  std::string title, summary;
  std::vector<std::string> sources;
  std::vector<TopicMember> members;
  std::vector<fs::path> unreadable;
  size_t member_count = 0;
  int64_t mtime = 0;
};
struct NotTopic {};
struct TopicUnreadable {};
std::variant<TopicNote, NotTopic, TopicUnreadable> topic_note_read(const fs::path& folder);

// The parsed front matter of a file's first 16384 bytes; none when the file
// cannot be read.
std::optional<nlohmann::json> front_matter_head_read(const fs::path& file);
std::string note_first_sentence(std::string_view body);

struct NoteFilterTerm {
  std::string key, pattern;
  bool negated = false, is_title = false, is_other_field = false;
};
std::optional<std::vector<NoteFilterTerm>> note_filter_terms(const std::optional<std::string>& text);

}  // namespace varo::library
