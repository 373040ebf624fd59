// Joining several notes or PDFs into one, and cutting one into several:
// the rules behind `tools merge` and `tools split`, without the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::exporting {

// A failure of the merge or split tools with the stable code the final
// error line carries.
struct ToolFailure {
  std::string text;
  std::string code_text;
  std::string message() const { return text; }
  std::string code() const { return code_text; }
};
// Throws varo::Error over a ToolFailure.
[[noreturn]] void tool_fail(std::string code, std::string text);

inline constexpr std::string_view kPageBreakMarker = "<!-- page break -->";

// "\r\n" and a lone "\r" become "\n".
std::string newlines_lf(std::string_view text);
// The path's components joined with "/".
std::string slash_path(const std::filesystem::path& path);
// Both exist and resolve to the same canonical path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// What a merged note's source comment names: the relative input as written,
// an absolute one inside `cwd` relative to it, else the file name.
std::string merge_source_name(const std::filesystem::path& input, const std::filesystem::path& cwd);

// The paths, folders or patterns a list file names, in order; relative lines
// joined to the list file's folder.
std::vector<std::string> manifest_entries(std::string_view text, const std::filesystem::path& list_path);

struct MergeNote {
  std::string source;
  std::string content;
};
// One text: bodies joined by page-break markers, front matter merged (the
// earliest note wins a repeated key).
std::string merge_markdown(const std::vector<MergeNote>& notes, bool source_comments);

// One piece of a split; the title names its file.
struct SplitPart {
  std::string content;
  std::optional<std::string> title;
};

// A raw HTML block that hid headings or never ended where the writer meant.
struct HtmlFinding {
  int line = 0;            // 1-based, in the whole file
  std::string first_line;  // shortened to 60 characters
  std::vector<std::pair<int, std::string>> swallowed;
  bool unclosed = false;  // else: ends only at a blank line
  std::string marker;
  bool marker_other_case = false;
};

// `level` 1-6 or none (chosen: the smallest level with two headings).
// Failures carry the codes "split_no_headings" / "split_no_pagebreaks".
std::vector<SplitPart> split_markdown_by_heading(std::string_view text, std::optional<int> level,
                                                 std::vector<HtmlFinding>* findings = nullptr);
std::vector<SplitPart> split_markdown_by_pagebreak(std::string_view text);
// The diagnosis the split prints; empty when no heading was swallowed.
std::string html_warnings_text(const std::vector<HtmlFinding>& findings, bool split_succeeded);

// Letters and digits kept, every other run one "-", at most 40 characters.
std::string title_slug(std::string_view title);
// The file of each part inside `folder`: "<stem>-01-<slug>.<ext>", a name
// taken earlier in the same run numbered "_1", "_2" ...
std::vector<std::filesystem::path> split_part_paths(const std::filesystem::path& folder,
                                                    std::string_view input_stem,
                                                    const std::vector<SplitPart>& parts,
                                                    std::string_view ext);

// ---- PDF ----

using PageRange = std::pair<std::uint32_t, std::uint32_t>;  // 1-based, both included
// "1-10,11-20"; failures carry the code "split_bad_pages".
std::vector<PageRange> parse_page_ranges(std::string_view text);
std::vector<PageRange> every_n_ranges(std::uint32_t page_count, std::uint32_t n);

struct Bookmark {
  int depth = 0;                     // 0: top level
  std::uint32_t page = 0;            // 1-based; 0 when it resolves to no page
  std::optional<std::string> title;  // none: not decodable
};
struct TitledRange {
  PageRange pages;
  std::string title;
};
// Parts at the shallowest bookmark depth that points into the document.
std::vector<TitledRange> bookmark_ranges(const std::vector<Bookmark>& marks, std::uint32_t page_count);

// A PDF text string (UTF-16 with either byte-order mark, else 8-bit) as UTF-8.
std::optional<std::string> pdf_text_string(std::string_view bytes);

enum class PdfSplitMode : std::uint8_t { Ranges, Every, Bookmarks };
struct PdfSplitRequest {
  PdfSplitMode mode = PdfSplitMode::Ranges;
  std::vector<PageRange> ranges;
  std::uint32_t every = 0;
};
std::vector<SplitPart> split_pdf(const std::filesystem::path& input, const PdfSplitRequest& request);
// The PDFs' pages in order as one new document.
std::string merge_pdfs(const std::vector<std::filesystem::path>& inputs);

}  // namespace varo::exporting
