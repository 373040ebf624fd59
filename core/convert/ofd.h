// OFD documents (the Chinese fixed-layout format, a ZIP package of XML
// parts): every page's positioned characters and line work, reflowed into
// Markdown page by page, with the page pictures and the seal pictures of
// electronic signatures as assets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convert/document_dispatch.h"
#include "core/convert/fixed_layout.h"

namespace varo {

class BoundedZip;

// Throws a document error.
ReaderOutput ofd_to_markdown(const std::filesystem::path& path);

struct OfdBox {
  float x = 0, y = 0, width = 0, height = 0;
};

struct OfdChar {
  std::string text;  // one character
  bool size_known = false;
  float size = 0;
  float x = 0, y = 0;
};

// What one content part (page, template or annotation) holds.
struct OfdPageContent {
  std::vector<OfdChar> chars;
  std::vector<std::string> image_refs;
  std::vector<FixedRect> rects;
  std::uint64_t skipped_text_codes = 0;  // drawn through glyph subset mappings
  std::vector<std::string> template_refs;
  std::optional<OfdBox> page_box;
};

// Never fails: an XML error ends the walk with what was gathered.
OfdPageContent ofd_page_content(std::string_view part);

// Numbers of a text cut at commas and white space; unparsable pieces skipped.
std::vector<float> ofd_numbers(std::string_view text);
std::optional<OfdBox> ofd_box(std::string_view text);
// (e, f) of a six-number matrix.
std::optional<std::pair<float, float>> ofd_matrix_offset(std::string_view text);
// Advance list of DeltaX / DeltaY, "g n v" repeating v n times.
std::vector<float> ofd_delta_list(std::string_view text);

// A package location resolved against a folder: no leading "/", no empty,
// "." or ".." segment. None (with the reason in `error`) when it escapes the
// package root or resolves to nothing.
std::optional<std::string> ofd_resolve_path(std::string_view base, std::string_view location,
                                            std::string* error = nullptr);
std::string ofd_parent_dir(std::string_view path);
// A picture file name unique within `used` (then recorded there).
std::string ofd_file_name_unique(std::string_view path, std::set<std::string>& used);

// Signatures of one document body: how many, and the seal pictures per
// page reference.
struct OfdSignatures {
  std::uint64_t count = 0;
  std::map<std::string, std::vector<std::string>> seals;
};
void ofd_collect_signatures(BoundedZip& zip, const std::vector<std::string>& signature_paths,
                            const std::vector<std::string>& signature_list_paths, OfdSignatures& out);
// The PNG image embedded in a signed value, from its signature through IEND.
std::optional<std::string> ofd_seal_png(std::string_view signed_value);

}  // namespace varo
