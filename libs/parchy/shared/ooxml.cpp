/*
 * Reads the pieces of OOXML that need a rule of their own: run flags, names that mean inline code,
 * alternate content, equations and pictures behind relationships. Run flags keep an unset state
 * when read, and run_style_resolve later settles them against inherited ones. For a picture,
 * relationship_image keeps the web address of an external target; for an internal one it has
 * relationship_part_read resolve the path and fetch the bytes, then adds them to the asset store.
 * Targets that can't be resolved or found are logged and give an empty result.
 */
#include "libs/parchy/shared/ooxml.h"

#include <spdlog/spdlog.h>

#include "libs/parchy/shared/math.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

// Absent must stay distinct from off: a "0" overrides inherited bold in run_style_resolve, while a
// missing attribute lets it through.
std::uint8_t ooxml_flag_read(const XmlElement& e, std::string_view attr) {
  auto v = e.attr(attr);
  if (!v) return 2;
  return (*v == "1" || *v == "true" || *v == "on") ? 1 : 0;
}

RunStyle run_style_read(const XmlElement& rpr) {
  RunStyle s;
  s.bold = ooxml_flag_read(rpr, "b");
  s.italic = ooxml_flag_read(rpr, "i");
  // Any other value, "noStrike" included, is an explicit off that beats inherited strike. `code`
  // isn't read here and stays unset.
  if (auto st = rpr.attr("strike")) s.strike = (*st == "sngStrike" || *st == "dblStrike") ? 1 : 0;
  return s;
}

RunStyle run_style_resolve(RunStyle own, RunStyle inh) {
  // The mask turns "unset on both sides" into off, as 2 & 1 is 0, and leaves 0 and 1 alone. Own 2
  // over inherited 1 gives 1; own 0 over inherited 1 gives 0.
  auto pick = [](std::uint8_t o, std::uint8_t i) -> std::uint8_t { return (o != 2 ? o : i) & 1; };
  return RunStyle{pick(own.bold, inh.bold), pick(own.italic, inh.italic), pick(own.strike, inh.strike),
                  pick(own.code, inh.code)};
}

namespace {
// Lower-case ASCII letters and digits only: "Source_20_Code Char" -> "source20codechar".
std::string squeeze_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Bytes outside ASCII are dropped too, so a name written wholly in another script comes out
    // empty.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}
}  // namespace

bool monospace_font(std::string_view family) {
  std::string f = squeeze_name(family);
  if (f.empty()) return false;
  // "Monotype Corsiva" and the like are display faces, not fixed-pitch ones.
  if (f.rfind("monotype", 0) == 0) return false;
  // Compared as whole names, because short ones such as "hack" or "terminal" could also sit inside
  // the name of an unrelated family.
  static const char* const whole[] = {
      "courier",      "couriernew", "consolas", "menlo", "monaco",   "lucidaconsole", "lucidasanstypewriter",
      "inconsolata",  "hack",       "ocra",     "ocrb",  "fixedsys", "terminal",      "lettergothic",
      "prestigeelite"};
  for (const char* w : whole)
    if (f == w) return true;
  // Matched anywhere in the squeezed name: "DejaVu Sans Mono" becomes "dejavusansmono" and
  // contains "mono". This is why the Monotype test has to come first.
  static const char* const parts[] = {"mono", "courier", "consol", "sourcecode", "firacode", "cascadiacode"};
  for (const char* p : parts)
    if (f.find(p) != std::string::npos) return true;
  return false;
}

bool code_style_name(std::string_view name) {
  // ODF-style names write their spaces as "_20_".
  std::string n;
  // The escapes have to go before squeezing, which would keep their digits: "Source_20_Code" must
  // become "sourcecode", not "source20code".
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 4) == "_20_") {
      // Three here and one from the loop header step over the four characters of the escape.
      i += 3;
      continue;
    }
    n += name[i];
  }
  const std::string k = squeeze_name(n);
  // Only whole names count, so a style called "Barcode" isn't taken for code.
  static const char* const names[] = {"verbatimchar",
                                      "verbatim",
                                      "code",
                                      "codechar",
                                      "inlinecode",
                                      "sourcecode",
                                      "sourcecodechar",
                                      "sourcetext",
                                      "htmlcode",
                                      "htmltypewriter",
                                      "htmlkeyboard",
                                      "htmlsample",
                                      "htmlpreformattedchar",
                                      "preformattedtext",
                                      "preformattedtextchar"};
  for (const char* c : names)
    if (k == c) return true;
  return false;
}

Inline run_link_target(bool external, const std::string& target, std::vector<Inline> children) {
  // An external "#top" therefore becomes an internal link to "top", whereas the branch below keeps
  // its target unchanged, even with a leading '#'.
  if (external) return classify_link_target(target, std::move(children));
  return Inline::link(InlineKind::LinkRelative, target, std::move(children));
}

const XmlElement* mc_choose(const XmlElement& alternate, const std::vector<std::string_view>& supported) {
  // The first Choice in document order whose namespaces are all supported wins, so later ones
  // aren't looked at even if they would fit as well.
  for (const auto* c : alternate.children_named(ns::mc, "Choice")) {
    auto req = c->attr("Requires");
    if (!req) return c;
    // The parser has already turned the prefixes into namespace URIs.
    bool ok = true;
    std::size_t i = 0;
    const std::string& v = *req;
    while (i < v.size() && ok) {
      while (i < v.size() && v[i] == ' ') ++i;
      std::size_t b = i;
      while (i < v.size() && v[i] != ' ') ++i;
      // Trailing spaces leave an empty token. Stopping here keeps it from being looked up, which
      // would reject a Choice whose real requirements were all met.
      if (b == i) break;
      std::string_view tok(v.data() + b, i - b);
      ok = std::find(supported.begin(), supported.end(), tok) != supported.end();
    }
    if (ok) return c;
  }
  return alternate.child(ns::mc, "Fallback");
}

std::optional<std::string> alt_text_clean(const std::optional<std::string>& descr) {
  // A missing description stays apart from an empty one, which comes back as an empty string.
  if (!descr) return std::nullopt;
  return clean_text(*descr);
}

std::vector<std::string> omml_to_latex_list(const XmlElement& e) {
  std::vector<std::string> out;
  for (const auto* m : e.descendants_named(ns::m, "oMath")) out.push_back(omml_to_tex(*m));
  // Without any oMath below it, the element itself is converted, and an empty result then adds no
  // entry.
  if (!out.empty()) return out;
  std::string one = omml_to_tex(e);
  if (!one.empty()) out.push_back(std::move(one));
  return out;
}

std::string media_type_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is whatever follows the last dot of the whole path. For "a.b/c" that is "b/c",
  // which matches nothing and falls through to the generic type.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = ascii_lower(path.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "emf") return "image/emf";
  if (ext == "wmf") return "image/wmf";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

std::optional<PartRead> relationship_part_read(PackageArchive& archive, const Relationships& rels,
                                               std::string_view source, const std::string& id) {
  const Relationship* rel = rels.get(id);
  if (!rel || rel->external) return std::nullopt;
  std::optional<ResolvedReference> ref;
  try {
    // A relative target is resolved against the directory of `source`, so this must be the part
    // that owns `rels`.
    ref = resolve_reference(source, rel->target);
  } catch (const DocumentError& e) {
    spdlog::warn("[parchy::package::relationships] skipping unresolvable relationship target {}: {}",
                 rel->target, e.message());
    return std::nullopt;
  }
  // Stands outside the try block on purpose of scope: an error thrown while reading reaches the
  // caller, unlike one from resolving the target.
  auto bytes = archive.read_part(ref->part);
  if (!bytes) {
    spdlog::warn("[parchy::package::relationships] relationship target {} is missing", ref->part);
    return std::nullopt;
  }
  return PartRead{ref->part, *bytes};
}

bool is_web_address(std::string_view url) {
  std::string l = ascii_lower(url.substr(0, 8));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

ImageRef relationship_image(PackageArchive& archive, const Relationships& rels, std::string_view source,
                            AssetStore& assets, const std::string& id) {
  const Relationship* rel = rels.get(id);
  // An ImageRef with neither address nor asset reports present() as false; that is how the
  // failures below reach the caller.
  if (!rel) return {};
  if (rel->external) {
    if (rel->target.empty()) return {};
    if (!is_web_address(rel->target)) {
      spdlog::debug("[parchy::package::relationships] dropping non-web external picture target {}",
                    rel->target);
      return {};
    }
    return ImageRef{rel->target, std::nullopt};
  }
  auto part = relationship_part_read(archive, rels, source, id);
  if (!part) return {};
  // The media type comes from the file extension alone; the bytes aren't inspected.
  std::size_t idx = assets.add(media_type_for_path(part->path), part->path, *part->bytes);
  return ImageRef{{}, idx};
}

}  // namespace parchy
