// The images of a Markdown body, found before the reader lays it out so the
// page keeps its place while they load. Our own scanner: the reference
// definition written last wins, and images in code, math, HTML and front
// matter are not images.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::records {

struct ImageRef {
  enum class Kind : unsigned char { Inline, Reference };
  Kind kind = Kind::Inline;
  // The destination of an inline image; the normalised identifier of a
  // reference image.
  std::string text;
  bool operator==(const ImageRef&) const = default;
};
// Identifier to destination; a later definition replaces an earlier one.
using ImageDefinitions = std::map<std::string, std::string>;

// Appends every image of the body in document order, and its link
// reference definitions to `defs`. A reference image is one whose
// identifier some definition of the body names.
void markdown_image_refs(std::string_view body, std::vector<ImageRef>& out, ImageDefinitions& defs);

// One link reference definition of a body: its byte range, its normalised
// label, its source line without trailing blanks, and whether it stands
// directly in the document (not inside a quote or a list).
struct RefDefinition {
  size_t start = 0, end = 0;
  std::string label;
  std::string source;
  bool top_level = true;
};
std::vector<RefDefinition> ref_definitions_collect(std::string_view body);

// How a reference label is matched: white space collapsed, case folded.
std::string normalize_label(std::string_view label);

// The sources the reader measures: bodies of at most 4 MiB, references
// resolved, repeats dropped, at most 500; `out_of_time` (optional) stops the
// walk early.
inline constexpr size_t kImageBodyLimit = 4u << 20;
inline constexpr size_t kImageCountLimit = 500;
std::vector<std::string> body_image_sources(std::string_view body,
                                            const std::function<bool()>& out_of_time = {});

}  // namespace varo_desktop::records
