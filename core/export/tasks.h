// One Markdown input exported into one output: the common frame of the
// export tools (read, empty check, render or package, write).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/export/html_export.h"
#include "core/export/pdf_mode.h"

namespace varo::exporting {

enum class ExportMode { Pdf, Html, Wechat, Docx, Epub, Zip, Folder };

struct ExportOptions {
  std::optional<std::string> css;      // html, epub
  std::optional<long long> toc_depth;  // html, epub
  bool toc = false;                    // html
  std::optional<WechatStyle> wechat;   // wechat; none: the default palette
  bool server_export = false;
  // The person running the program lets web pictures come from this computer.
  bool allow_loopback = false;
  PdfExportRequest pdf;  // pdf: everything but input and output
  // docx: the bibliography file, its citation style and "list every entry"
  std::optional<std::filesystem::path> bib;
  std::optional<std::string> bib_style;
  bool bib_full = false;
  // html: the page saved when the note was clipped, not the Markdown
  bool original_page = false;
};

struct ExportResult {
  std::filesystem::path output;
  std::uint64_t size = 0;
  std::vector<ExportWarning> warnings;
};

using ProgressSink = std::function<void(const std::string& source, const std::string& message)>;

// Exports `input` into `output` (a file, or for the folder mode a folder
// that exists and is filled with its ".list" journal left to the caller).
// Throws varo::Error; nothing usable is left at `output` on failure.
ExportResult export_markdown(ExportMode mode, const std::filesystem::path& input,
                             const std::filesystem::path& output, const ExportOptions& options,
                             const ProgressSink& progress = {});

// The folder export when the caller gives no folder: a new folder beside the
// input, named by its stem (made unique).
ExportResult md2md_folder_write(const std::string& text, const std::filesystem::path& input,
                                const std::optional<std::filesystem::path>& output);

struct MarkdownCopy {
  std::filesystem::path output;
  std::uint64_t picture_bytes = 0;
  std::vector<ExportWarning> warnings;  // pictures left at their own address
};

// A self-contained copy of a Markdown document: the body into a new file
// (`output`, or "<stem>_copy.md" beside the source made unique) and its
// local pictures into "images" beside it. Nothing existing is overwritten;
// a "<stem>.list" file beside the output marks the copy while it is written.
// Throws varo::Error ("建不了 <path>"), leaving nothing of the copy behind.
MarkdownCopy markdown_copy_write(const std::filesystem::path& source,
                                 const std::optional<std::filesystem::path>& output);

}  // namespace varo::exporting
