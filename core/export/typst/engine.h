// The typst compile: the typst program runs as a child process with a time
// limit in a private work folder that holds the document, its images and
// its bibliography file; fonts come from the given folders, the data root's
// "fonts" folder and the system.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo::typst {

struct EngineSettings {
  std::vector<std::filesystem::path> asset_dirs;
  std::optional<std::string> pdf_standard;
  std::vector<std::filesystem::path> font_dirs;
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

struct EngineOutput {
  std::string pdf;
  std::vector<std::string> font_warnings;
};

// The typst program: $VARO_TYPST when set; else "typst" beside the running
// program; else the npm install under a "tools/node_modules" folder of the
// program's folder or one of its parents. None when none exists.
std::optional<std::filesystem::path> typst_program();

// The `--pdf-standard` value checked: the canonical name ("a-2b", "a-3b",
// "ua-1", "pdf-1.7"); throws varo::Error for an unknown value.
std::string pdf_standard_parse(const std::string& value);

// Compiles `source` as "main.typ" with `files` (virtual path -> bytes) and
// the optional bibliography file (virtual name, bytes). Throws varo::Error
// ("PDF 排版失败: …" and the like).
EngineOutput md2pdf_engine(
    const EngineSettings& settings, const std::string& source, std::map<std::string, std::string> files,
    const std::optional<std::pair<std::string, std::string>>& bibliography = std::nullopt);

// Font files (ttf, ttc, otf, otc in any case) under `dir`, recursively.
std::size_t font_dir_scan(std::vector<std::filesystem::path>& found, const std::filesystem::path& dir);
// The folders typst is given: the font folders (a folder without any font is
// warned about), then the data root's "fonts" folder when it has fonts.
std::vector<std::filesystem::path> font_search_dirs(const std::vector<std::filesystem::path>& font_dirs);
// The family names typst can use with these font folders, sorted.
std::vector<std::string> font_families_discover(const std::vector<std::filesystem::path>& font_dirs);

struct FontStack {
  // Entries in source order; none for an entry that is no plain string.
  std::vector<std::optional<std::string>> entries;
  // Where each plain-string entry stands in the source, its quotes included
  // (offset, length); none for the others.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;
};
// Every `font:` argument given to text (set rules, calls, std.text, text.with).
std::vector<FontStack> font_stacks_collect(const std::string& source);
// The warnings for font names typst does not know.
std::vector<std::string> font_stack_warnings(const std::vector<FontStack>& stacks,
                                             const std::vector<std::string>& families);
// The PDF with its text layer naming unified ideographs where typst wrote
// compatibility ideographs or radicals, and without creation and change
// dates; unchanged when nothing needs it.
std::string pdf_text_layer_unify(const std::string& pdf);
// Builds "{prefix}: [error] … at main.typ:L:C near `…`" from typst's short
// diagnostics.
std::string typst_diagnostics_message(const std::string& prefix, const std::string& diagnostics,
                                      const std::string& source);

}  // namespace varo::typst
