// Small operations on OOXML markup that the word-processing and presentation readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy::ns {
inline constexpr const char* w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* m = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr const char* mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr const char* wp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr const char* a = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* pic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr const char* c = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr const char* dgm = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
inline constexpr const char* v = "urn:schemas-microsoft-com:vml";
inline constexpr const char* o = "urn:schemas-microsoft-com:office:office";
inline constexpr const char* wps = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr const char* wpg = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
inline constexpr const char* p = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* a14 = "http://schemas.microsoft.com/office/drawing/2010/main";
inline constexpr const char* x = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* rel_base =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
}  // namespace parchy::ns

namespace parchy {

// Tri-state run flags: 0 off, 1 on, 2 unset. `code` marks inline code (a code character style or a
// monospace font), which the Markdown lowering writes as a code span.
struct RunStyle {
  std::uint8_t bold = 2, italic = 2, strike = 2, code = 2;
  bool operator==(const RunStyle&) const = default;
  std::uint32_t bits() const {
    return (bold == 1 ? kStrong : 0) | (italic == 1 ? kEmphasis : 0) | (strike == 1 ? kStrike : 0) |
           (code == 1 ? kCode : 0);
  }
};

// Whether a font family is a fixed-pitch programming or terminal font (Consolas, Courier New, Menlo,
// "Source Code Pro", "DejaVu Sans Mono", ...).
bool monospace_font(std::string_view family);
// Whether a character style name is one that word processors and converters give inline code
// ("Verbatim Char", "HTML Code", "Source Code Char", "Inline Code", ...).
bool code_style_name(std::string_view name);

// Attribute flag of DrawingML: absent 2, "1"/"true"/"on" 1, anything else 0.
std::uint8_t ooxml_flag_read(const XmlElement& e, std::string_view attr);
RunStyle run_style_read(const XmlElement& rpr);
// Own flags over inherited ones; flags unset on both sides become off.
RunStyle run_style_resolve(RunStyle own, RunStyle inherited);
// Relationship target to a link: external targets classified, internal ones kept as written.
Inline run_link_target(bool external, const std::string& target, std::vector<Inline> children);
// The chosen branch of an mc:AlternateContent, by the supported namespace URIs.
const XmlElement* mc_choose(const XmlElement& alternate, const std::vector<std::string_view>& supported);
std::optional<std::string> alt_text_clean(const std::optional<std::string>& descr);
std::vector<std::string> omml_to_latex_list(const XmlElement& e);

std::string media_type_for_path(std::string_view path);

struct PartRead {
  std::string path;
  PartBytes bytes;
};
// The part behind a relationship of `source`; nothing for unknown, external, unresolvable or missing
// targets. Only resource limits are thrown.
std::optional<PartRead> relationship_part_read(PackageArchive& archive, const Relationships& rels,
                                               std::string_view source, const std::string& id);

struct ImageRef {
  std::string url;                   // outside address
  std::optional<std::size_t> asset;  // stored picture
  bool present() const { return asset.has_value() || !url.empty(); }
};
// An external picture keeps its web address (http and https only: file and UNC targets are dropped,
// nothing is ever fetched); an internal one is stored in the asset store.
ImageRef relationship_image(PackageArchive& archive, const Relationships& rels, std::string_view source,
                            AssetStore& assets, const std::string& id);
bool is_web_address(std::string_view url);

}  // namespace parchy
