// Whether a library copy of a document is still as it was landed: the body
// fingerprint (SHA-256 of the whole file) recorded in the item record, or
// the "content_sha256" line that the front matter carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/handle.h"

namespace varo::landing {

namespace fs = std::filesystem;

// 64 lower-case hexadecimal characters.
std::string body_fp_of(std::string_view bytes);
// The fingerprint recorded in the item record that owns the body, or none.
std::optional<std::string> body_fp_read(const fs::path& body);

struct BodyCheck {
  enum class State : uint8_t { Unchanged, Changed, Unknown };
  State state = State::Unknown;
  std::string current;  // Unchanged only
};
BodyCheck body_fp_check(const fs::path& body);

// Makes the recorded fingerprint equal to `fp`; an item without a record
// file is left alone (no record is created here).
void body_fp_record(const library::WriteHandle& h, const fs::path& body, const std::string& fp);

// The text with a "content_sha256" line added to its front matter when the
// front matter has none (the SHA-256 of the text as given); a text without
// front matter, or with the line already, is returned unchanged.
std::string stamp_content_sha256(const std::string& text);

// Whether the file's front matter names `url` as its source, written
// exactly as the front-matter writer writes it.
bool read_source_url(const fs::path& file, std::string_view url);

}  // namespace varo::landing
