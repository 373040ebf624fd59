// Markdown to PDF through typst: one Markdown file in, one PDF out. Reads
// the front matter, fetches remote pictures ahead of time, prepares the
// bibliography, lowers the Markdown to typst markup, assembles the document
// and compiles it; a failed compile is retried once with every formula as
// literal text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/export/package.h"

namespace varo::typst {

enum class TocMode { Off, On, Auto };

struct Md2pdfInput {
  std::filesystem::path input;                   // the Markdown file
  std::vector<std::filesystem::path> asset_dir;  // folders the document may read files from
  std::vector<std::filesystem::path> font_path;  // extra font folders, in order
  std::optional<std::string> style;              // complete typst style; none: the default palette
  std::optional<std::string> toc_exclude;        // RE2 pattern of heading texts kept out of the contents
  std::optional<std::string> bleed;
  std::optional<std::string> pdf_standard;
  std::optional<std::filesystem::path> bib;
  std::optional<std::string> bib_style;
  std::optional<int> toc_depth;
  std::optional<int> notes_group;
  bool no_remote_images = false;
  bool endnotes = false;
  bool no_figure_caption = false;
  bool bib_full = false;
  TocMode toc = TocMode::Auto;
  // Progress texts ("预下载 3 张远程图片", …); may be empty.
  std::function<void(const std::string&)> progress;
};

struct Md2pdfResult {
  std::filesystem::path output;
  std::uint64_t size = 0;
  // Pictures that could not be embedded (each "reason" text).
  std::vector<std::string> image_warnings;
  std::vector<std::string> font_warnings;
  std::uint64_t source_size = 0;  // bytes of typst source
  std::size_t image_count = 0;
  bool retried_math_as_text = false;
};

// Writes the PDF of `input.input` to `out` (atomically: a temporary sibling
// renamed over it). Throws varo::Error with the user's message.
Md2pdfResult md2pdf_write(const Md2pdfInput& input, const std::filesystem::path& out);

// The citations of a DOCX export: the keys cited in `body` (the same scan
// as the PDF's) formatted from `bib` by the citation layer. A style name
// only typst knows is refused: DOCX has no typst. Throws varo::Error.
exporting::DocxCitations docx_citations(const std::filesystem::path& bib,
                                        const std::optional<std::string>& style, bool full,
                                        const std::string& body);

// Where the PDF goes when no output is given: beside the input with the
// extension "pdf", numbered ("a_1.pdf") when that name is taken.
std::filesystem::path md2pdf_default_output(const std::filesystem::path& input);

// The typst document for a Markdown text (no compile): what md2pdf_write
// hands to typst on its first attempt. `base_folder` resolves relative
// picture paths; `files` receives the pictures (virtual path -> bytes).
std::string md2pdf_source(const Md2pdfInput& input, const std::string& markdown,
                          const std::optional<std::filesystem::path>& base_folder,
                          std::map<std::string, std::string>* files = nullptr);

// ---- remote pictures ----

// The http and https picture addresses of a Markdown body, each once.
std::vector<std::string> remote_image_urls(const std::string& body);

struct RemoteImages {
  std::map<std::string, std::string> downloaded;  // address -> bytes
  bool budget_exhausted = false;
};
// Downloads the pictures before an export writes anything: the address rules
// of the web layer (no private or local addresses unless ORAV_ALLOW_LAN is
// "1"), no redirects, picture types only, at most 20 MiB each, four at a
// time. Failures are logged and left out; past `budget` bytes in all it stops.
RemoteImages remote_images_prefetch(const std::vector<std::string>& urls, std::uint64_t budget);

// ---- styles ----

// Palettes are the exporters' (core/export/html_export.h: `palettes`, `palette_find`).
// The typst style of a palette; the default palette "墨黑" when none fits.
std::string palette_typst_style(const std::string& name_or_slug = "mohei");
// `--style list`: the built-in palettes (standard output text).
std::string md2pdf_style_list_text();
// `--style new`: the starter template with its contract.
std::string md2pdf_style_new_text();
// A retired style value ("clean", "现代简洁", …): its name; none otherwise.
std::optional<std::string> retired_style_name(const std::string& value);

// The option handling of `tools md2pdf` before its run: a notes group
// without endnotes is dropped with a warning; with `no_style_assets` the
// asset folders are emptied, otherwise the folder of a `--style` value that
// names a style file is added. Returns the warnings for standard error, each
// with its line break.
std::string md2pdf_options_prepare(Md2pdfInput& in, const std::optional<std::string>& style_value,
                                   bool no_style_assets);
// "⚠ 「现代简洁」样式已下线，这次按默认「墨黑」排版。\n" for a retired style value.
std::optional<std::string> retired_style_warning(const std::string& value);

// ---- tools fonts ----

struct FontListing {
  std::string out;  // standard output: one family per line
  std::string err;  // standard error: the folder note, the counts, the hint
};
// The families typst can use, filtered by a keyword (case ignored).
// `font_dirs` are the kept `--font-path` folders. Throws varo::Error when
// typst cannot be run.
FontListing tools_fonts_listing(const std::vector<std::filesystem::path>& font_dirs,
                                const std::optional<std::string>& keyword);

// ---- PDF slimming ----

struct PdfSlimError {
  enum Kind { Parse, TooLarge, NoGain, Io } kind = NoGain;
  std::string detail;       // parser or system message
  std::uint64_t bytes = 0;  // TooLarge
  std::string message() const;
};

}  // namespace varo::typst
