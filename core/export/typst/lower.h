// Markdown lowered to typst markup for the PDF exporter: the parser's
// events are fed one at a time into one state that lives for the document.
// The lowering never fails; what it cannot express becomes a visible
// placeholder or literal text so that the document still compiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace varo::typst {

// ---- escapes and small helpers ----

// Text for typst markup: markup characters get a backslash, "^" becomes
// #text("^").
std::string typst_text_escape(std::string_view text);
// The title-block escape: a backslash before # $ * < > @ [ ] _ ~ ` and \.
std::string typst_markup_escape(std::string_view text);
// A backslash doubles; a double quote gets a backslash.
std::string typst_string_escape(std::string_view text);
std::string typst_outline_snippet(std::optional<int> depth);
// Line breaks become spaces; the first n characters, "…" when cut.
std::string truncate_for_display(std::string_view text, std::size_t n);
bool is_cjk_char(char32_t c);
bool math_is_typst_safe(std::string_view latex, std::string_view typst);
// An ASCII letter or digit, then letters, digits, ".", "_", ":" or "-".
bool is_cite_key(std::string_view key);

// ---- parser events ----

enum class Ev : std::uint8_t {
  ParaStart,
  ParaEnd,
  HeadingStart,
  HeadingEnd,
  QuoteStart,
  QuoteEnd,
  CodeBlockStart,
  CodeBlockEnd,
  HtmlBlockStart,
  HtmlBlockEnd,
  ListStart,
  ListEnd,
  ItemStart,
  ItemEnd,
  FootDefStart,
  FootDefEnd,
  TableStart,
  TableEnd,
  TableHeadStart,
  TableHeadEnd,
  RowStart,
  RowEnd,
  CellStart,
  CellEnd,
  EmphStart,
  EmphEnd,
  StrongStart,
  StrongEnd,
  StrikeStart,
  StrikeEnd,
  LinkStart,
  LinkEnd,
  ImageStart,
  ImageEnd,
  Text,
  Code,
  InlineMath,
  DisplayMath,
  Html,
  InlineHtml,
  FootRef,
  SoftBreak,
  HardBreak,
  Rule,
  TaskMarker,
};

// Link kinds of a link or image start.
enum class LinkKind : std::uint8_t { Inline, Reference, Collapsed, Shortcut, Autolink, Email };

struct MdEvent {
  Ev kind = Ev::Text;
  std::string text;   // text, code, math source, HTML, destination, label, info string
  std::string title;  // link and image title
  int level = 0;      // heading level
  bool flag = false;  // ordered list, ticked task
  LinkKind link = LinkKind::Inline;
  std::vector<std::string> classes;  // heading classes
  std::string aligns;                // table: one of 'n', 'l', 'c', 'r' per column
};

// The events of a Markdown text: CommonMark with tables, footnotes,
// strikethrough, task lists, heading attributes and dollar math. With
// `cite_links`, an unresolved reference "[@key]" or "[key]" whose key passes
// is_cite_key becomes a link to "varo-cite:key".
std::vector<MdEvent> md_events(std::string_view markdown, bool cite_links);

// ---- the lowering ----

enum class CitationMode { None, Typst, Formatted };

struct LowerOptions {
  CitationMode cite_mode = CitationMode::None;
  // Formatted mode: citation key -> ready typst label.
  std::shared_ptr<const std::map<std::string, std::string>> cite_labels;
  // Headings whose text it finds stay out of the table of contents (RE2
  // syntax, as the other user patterns of the program).
  std::shared_ptr<const re2::RE2> toc_exclude;
  std::optional<int> toc_depth;
  std::optional<int> notes_group;
  bool math_as_text = false;
  bool no_toc = false;
  bool endnotes = false;
  bool no_figure_caption = false;
};

struct EndnoteSection {
  std::vector<std::string> notes;
  std::optional<std::string> title;
};

struct LowerState;
// A state for one run; the remote table and base folder serve images.
std::unique_ptr<LowerState> lower_state_new(
    const LowerOptions& options, std::map<std::string, std::string> footnotes,
    std::shared_ptr<const std::map<std::string, std::string>> remote_images,
    std::optional<std::filesystem::path> base_folder);
void md2pdf_lower(LowerState& state, MdEvent event);
// Tells the state whether the event after the coming image end ends a paragraph.
void lower_set_image_ends_para(LowerState& state, bool value);

struct LowerResult {
  std::string out;
  std::vector<std::string> warnings;
  std::vector<std::string> cited_keys;
  std::map<std::string, std::string> images;  // virtual path -> bytes
  int heading_count = 0;
  bool toc_placed = false;
  std::vector<EndnoteSection> endnote_groups;
};

// A large raster picture as a smaller WebP under the same name with ".webp";
// SVG, WebP and pictures under 10 KiB, or a WebP that is not smaller, stay.
std::pair<std::string, std::string> lower_image_shrink(std::string path, std::string bytes);

// Closes what the stream left open and reads the state out.
LowerResult lower_finish(LowerState& state);

// The whole body: pre-pass, footnote table, lowering, endnotes, line ends.
LowerResult md2pdf_body_lower(const LowerOptions& options, std::string_view body,
                              const std::optional<std::filesystem::path>& base_folder,
                              std::shared_ptr<const std::map<std::string, std::string>> remote_images);

// ---- document assembly ----

struct PreambleInput {
  std::optional<std::string> title, author, date;
  std::string style;
  std::optional<std::string> bleed;
  bool toc = false;
  std::optional<int> toc_depth;
  std::string lowered;
  // The bibliography tail: formatted markup, or the typst call (see below).
  std::string bibliography;
};

// "\n#pagebreak(weak: true)\n#bibliography(...)\n" for typst's own citations.
std::string typst_bibliography_call(const std::string& virtual_name, const std::string& style, bool full);
std::string md2pdf_preamble(const PreambleInput& input);

// HTML tables in a text block rewritten as pipe tables.
std::string html_tables_to_pipe(const std::string& block);
std::string html_table_row(const std::vector<std::string>& cells);
// The pre-pass: TOC lines, headings kept out of the contents, HTML tables.
std::string markdown_prepass(const std::string& markdown);

}  // namespace varo::typst
