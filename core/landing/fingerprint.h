// Whether a library copy of a document is still as it was landed: the body
// fingerprint (SHA-256 of the whole file) recorded in the item record, or
// the "content_sha256" line that the front matter carries.
#pragma once

#include <cstdint>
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

// The first line of the text's front matter that starts with the key and a
// colon ("title:" is not "title_x:"), line end removed and trimmed; none
// without front matter or such a line.
std::optional<std::string> front_matter_line(std::string_view text, std::string_view key);
// The recorded fingerprint: the "content_sha256" line's value, trimmed,
// its double quotes removed.
std::optional<std::string> content_sha256_of(std::string_view text);
// The "source_url" line as it stands.
std::optional<std::string> source_url_line(std::string_view text);
// The text without its front matter's "content_sha256" lines; the body is
// kept as it is.
std::string strip_content_sha256(std::string_view text);

// Whether an earlier product may be replaced by a new result with body
// `new_body`: Same (its body is the new body), Untouched (its recorded
// fingerprint matches its text, so nobody edited it), ChangedOrUnknown
// (edited, or no way to tell; a byte-order mark means an editor saved it).
enum class ProductEditState : uint8_t { Same, Untouched, ChangedOrUnknown };
ProductEditState product_edit_state(std::string_view earlier_text, std::string_view new_body);

// The text with a "content_sha256" line added to its front matter when the
// front matter has none (the SHA-256 of the text as given); a text without
// front matter, or with the line already, is returned unchanged.
std::string stamp_content_sha256(const std::string& text);

// Whether the file's front matter names `url` as its source, written
// exactly as the front-matter writer writes it.
bool read_source_url(const fs::path& file, std::string_view url);

}  // namespace varo::landing
