// Committing a converted body into a library: a fresh landing, an in-place
// update of an unedited library copy, a body for an existing item that had
// none, or, when the library copy changed meanwhile, a new document saved
// beside it. Also the failed-conversion marker of an existing item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/landing/registry.h"
#include "core/library/handle.h"

namespace varo::records {
enum class FailReason : uint8_t;
}

namespace varo::landing {

// The library copy changed since the run read it; with `saved`, the result
// was saved as a new document there instead.
struct ChangedOnDisk {
  fs::path path;
  std::optional<fs::path> saved;
  std::string detail;  // why saving as new failed, when it did
  std::string message() const;
  const char* code() const { return "changed_on_disk"; }
};

// Writes through the library; `expected` absent creates, present replaces
// only while the file still holds that text. A file changed or created
// meanwhile fails with ChangedOnDisk.
void library_write_checked(const library::WriteHandle& h, const fs::path& path, std::string_view bytes,
                           const std::optional<std::string>& expected);
// The library copy's text, none when it does not exist.
std::optional<std::string> library_copy_text(const fs::path& body);
// The text after the front matter, trimmed.
std::string markdown_body_text(std::string_view text);

// Commits the written body `written` (a temporary file) to `body`. Messages
// ("库里这份已是最新", "正文已更新为最新版") go to `err`. The temporary file
// is gone afterwards unless it was moved onto the body.
void body_commit(const fs::path& written, const fs::path& body, std::ostream& err);
// Makes `write_markdown_output` commit what it writes to a registered
// landing place through `body_commit`, with the front-matter fingerprint
// added; messages go to standard error.
void markdown_landing_install();
// Saves the written body as a new document beside the landing at `body`;
// always throws (ChangedOnDisk, or the allocation error).
[[noreturn]] void save_as_new(const fs::path& written, const fs::path& body);

// The reason word a failed-conversion marker stores for an error's stable
// code; none when the failure had no code.
std::optional<records::FailReason> convert_failed_reason(const std::string& code);
// Writes the failed-conversion marker ("convert_failed") into the item
// record of `body` from the input's warning record; throws on failure.
void convert_failed_mark(const library::WriteHandle& h, const fs::path& body, const InputWarning& warning);

}  // namespace varo::landing
