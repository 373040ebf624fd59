// A library document prepared for the reader: its body without front
// matter, cut into segments at blank lines outside code fences, and the
// link reference definitions of the whole body gathered in one text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo_desktop::reader {

using Range = std::pair<size_t, size_t>;  // byte offsets [start, end)

struct DocBody {
  std::shared_ptr<const std::string> text;
  std::string front_matter;
  std::vector<Range> segments;
  std::string ref_definitions;
  std::vector<Range> superseded_definitions;
  bool truncated = false;
};

inline constexpr size_t kReadLimit = (32u << 20) + (64u << 10);
inline constexpr size_t kBodyLimit = 32u << 20;
inline constexpr size_t kSegmentMax = 24000;  // characters
inline constexpr size_t kSegmentSoft = 5999;  // a blank line after this many closes one
inline constexpr size_t kDefinitionBodyLimit = 4u << 20;
inline constexpr size_t kDefinitionsMax = 16384;

// None when the file cannot be opened, examined or read.
std::optional<DocBody> doc_body_load(const std::filesystem::path& path);

// The parts of the load, for bytes already in memory; `file_size` is what
// the file's metadata said.
DocBody doc_body_from_bytes(std::string bytes, size_t file_size);
// Valid UTF-8: an incomplete character at the very end is cut, any other
// invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string bytes);
std::vector<Range> body_segments(const std::string& text);

}  // namespace varo_desktop::reader
