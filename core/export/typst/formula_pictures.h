// Formulas of a Markdown text drawn as pictures, for views that show
// Markdown but cannot typeset TeX (the desktop's reader). One typst run
// draws every formula not drawn before; pictures are named by what they
// show, so a folder serves as a cache across documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::typst {

struct Formula {
  std::string tex;
  bool display = false;
  bool operator==(const Formula&) const = default;
};

// The formulas of a Markdown text, each once, in the order they first stand.
std::vector<Formula> markdown_formulas(std::string_view markdown);

struct FormulaLook {
  std::string color = "000000";       // RRGGBB
  std::string background = "ffffff";  // the page the picture is shown on
  double size_pt = 11;
};

struct FormulaPicture {
  Formula formula;
  // The picture at 96 dots per inch; one at twice that stands beside it
  // with "@2x" before the extension.
  std::optional<std::filesystem::path> picture;
  int width = 0, height = 0;  // of the picture, in pixels
  std::string error;          // why there is none, in the reader's words
};

// Throws when typst cannot be found or started, or the folder not written.
std::vector<FormulaPicture> formula_pictures(const std::vector<Formula>& formulas,
                                             const std::filesystem::path& folder, const FormulaLook& look);

// The look as six hex digits, or nothing when it is not one.
std::optional<std::string> formula_color_parse(std::string_view text);

}  // namespace varo::typst
