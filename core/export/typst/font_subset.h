// Fonts cut down to the characters a document uses. typst 0.10 subsets
// TrueType outlines itself but embeds a CFF-flavoured font whole, and a CJK
// face of that kind is megabytes: a three-line note came out at 1.5 MB.
// The faces a document names are subset here instead, under a family name
// of their own (typst prefers the system's face of a family to one of the
// same name in a font folder), and the source names those families.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varo::typst {

// The family a subset of `family` is written under.
std::string subset_family_name(std::string_view family);

struct FontSubsets {
  std::string source;     // the source, naming the subset families where it named the originals
  std::size_t faces = 0;  // faces written to the folder
};

// For every family a `font:` argument of `source` names whose faces (found
// in `font_dirs`, searched recursively) are CFF-flavoured, writes each face
// cut down to the characters of `source` (and the ASCII letters, digits and
// punctuation) into `out_dir` under `subset_family_name`, and renames the
// family in those arguments. A face that cannot be subset is left out: the
// source then names the full family as before.
FontSubsets font_subsets_write(const std::string& source, const std::vector<std::filesystem::path>& font_dirs,
                               const std::filesystem::path& out_dir);

}  // namespace varo::typst
