// Two guards commands use before they start work: the usage notice of web
// fetching, accepted once per data root, and the check that an input of the
// Markdown tools is a Markdown or text file.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace varo {

// The notice was declined, or cannot be asked without a terminal.
struct UrlNoticeRefused {
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return "url_disclaimer"; }
};

// Succeeds when the notice was accepted on this data root before, or is
// accepted now (`yes` accepts it silently) on the streams given, asked only
// when `stdin_terminal`; throws UrlNoticeRefused or an I/O error.
void url_notice_ensure(bool yes, std::istream& in, std::ostream& err, bool stdin_terminal);

// "md", "txt", "mdx" or "markdown", in any letter case.
bool is_markdown_or_text_path(const std::filesystem::path& path);
// True when the input can be used; otherwise reports it (standard error and
// a warning event) and returns false.
bool warn_skipped_input(const std::filesystem::path& input);

}  // namespace varo
