// `md2html --original`: the web page saved when a note was clipped, copied
// out as it was saved.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/export/tasks.h"

namespace varo::exporting {

// The input is passed over without failing: "not_web" (the note is not a
// web page) or "no_snapshot" (no page was saved with it).
class OriginalPageSkip : public std::runtime_error {
 public:
  explicit OriginalPageSkip(std::string reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The user's words for a skip reason.
std::string original_skip_text(const std::string& reason);

// Writes the saved page of the note `input` (decompressed when it was kept
// compressed) to `output`. Throws OriginalPageSkip, or varo::Error when the
// page cannot be read or written.
ExportResult original_page_export(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace varo::exporting
