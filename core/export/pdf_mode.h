// The PDF mode of the export runs: one Markdown input typeset into one PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo::exporting {

enum class PdfTocMode { Off, On, Automatic };

// What `tools md2pdf` hands over for one input, its options already resolved.
struct PdfExportRequest {
  std::filesystem::path input;   // the Markdown file
  std::filesystem::path output;  // where the PDF goes (a landing's temporary file, may exist and be empty)
  std::optional<std::string> style;  // complete typst style text; none: the built-in default
  PdfTocMode toc = PdfTocMode::Automatic;
  std::optional<long long> toc_depth;
  std::optional<std::string> toc_exclude;
  std::vector<std::filesystem::path> font_paths;  // --font-path folders, in order
  std::vector<std::filesystem::path> asset_dirs;  // folders the style and document may read from
  bool endnotes = false;
  std::optional<long long> notes_group;
  bool no_figure_caption = false;
  std::optional<std::string> bleed;
  std::optional<std::string> pdf_standard;
  std::optional<std::string> bib, bib_style;
  bool bib_full = false;
  bool no_remote_images = false;
};

// A picture or other problem the PDF was written without.
struct PdfExportWarning {
  std::string src, reason, detail;
};

struct PdfExportResult {
  std::uint64_t size = 0;  // bytes written to request.output
  std::vector<PdfExportWarning> warnings;
};

// Writes one PDF for one export input; throws varo::Error.
PdfExportResult pdf_export_one(const PdfExportRequest& request);

}  // namespace varo::exporting
