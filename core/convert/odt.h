// OpenDocument text (.odt): the package (pictures, formula objects, metadata,
// named text styles) and the one-pass walk of content.xml into Markdown.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/document_dispatch.h"

namespace pugi {
class xml_node;
}

namespace varo {

// One character style; each flag is true, false or not set by the style.
struct OdtTextStyle {
  std::optional<std::string> parent;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> strike;
};
using OdtStyleMap = std::map<std::string, OdtTextStyle, std::less<>>;
// Archive path of a picture → its asset path ("images/...").
using OdtPictureMap = std::map<std::string, std::string, std::less<>>;
// Formula object folder ("Object 1") → formula text.
using OdtFormulaMap = std::map<std::string, std::string, std::less<>>;

// Converts the .odt file. Throws a document error.
ReaderOutput odt_to_markdown(const std::filesystem::path& path);
// The same from the package bytes.
ReaderOutput odt_bytes_to_markdown(std::string_view bytes);

// Events of a depth-first walk over a parsed part: an element with children
// gives Start and End, one without gives SelfClose; Text is character data.
// Iterative, so nesting depth costs no stack.
enum class OdtEvent { Start, SelfClose, End, Text };
void odt_walk(const pugi::xml_node& root, const std::function<void(OdtEvent, const pugi::xml_node&)>& on);
// The text after the last colon of a qualified name.
std::string_view odt_local(const char* name);
// The value of the first attribute with that local name, or null.
const char* odt_attr(const pugi::xml_node& element, std::string_view local_name);

// The name of a style element of family "text", else none.
std::optional<std::string> odt_text_style_name(const pugi::xml_node& element);
// The non-empty parent-style-name attribute.
std::optional<std::string> odt_parent_style_name(const pugi::xml_node& element);
// Updates the flags from a text-properties element.
void odt_apply_text_properties(const pugi::xml_node& element, OdtTextStyle& style);

// Reads the named character styles of styles.xml (an ill-formed part keeps
// what was read before the fault).
OdtStyleMap odt_read_styles(std::string_view styles_xml);
// The quoted metadata block of meta.xml and its title; an empty block when
// there is no metadata or the part is ill-formed.
struct OdtMetadata {
  std::string block;
  std::optional<std::string> title;
};
OdtMetadata odt_read_metadata(std::string_view meta_xml);

// The Markdown body of content.xml; the automatic character styles are added
// to `styles`. Throws a document error on ill-formed XML. The text is parsed
// in place, so it is taken by value.
std::string odt_render_content(std::string content_xml, const OdtPictureMap& pictures,
                               const OdtFormulaMap& formulas, OdtStyleMap& styles);

// The paragraph run builder: runs of text with bold, italic and strike.
class OdtRunBuilder {
 public:
  void reset();
  void set_format(bool bold, bool italic, bool strike);
  void append(std::string_view text) { pending_ += text; }
  // The paragraph as Markdown; the builder keeps no runs after it.
  std::string finish();

 private:
  struct Run {
    std::string text;
    bool bold, italic, strike;
  };
  void flush();
  std::vector<Run> runs_;
  std::string pending_;
  bool bold_ = false, italic_ = false, strike_ = false;
};

// "| a | b |" for `columns` columns (missing cells empty), appended to `out`.
void odt_table_row_render(const std::vector<std::string>& cells, std::size_t columns, std::string& out);
// Whitespace collapsed and trimmed, square brackets turned into parentheses.
std::string odt_alt_normalise(std::string_view text);

}  // namespace varo
