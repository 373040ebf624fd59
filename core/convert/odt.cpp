/*
 * Turns the bytes of an .odt package into Markdown and a list of picture assets. The entry names
 * are collected first, then pictures, formula objects, metadata and named styles are gathered into
 * lookup tables, and only then is content.xml rendered, because the renderer finds everything by
 * archive path, folder or style name. A content.xml that can't be read ends the conversion with a
 * document error, while unreadable pictures, formulas, metadata or styles are left out. The style
 * and metadata readers and the content renderer share one traversal, odt_walk, and differ in the
 * callback they give it.
 */
#include "core/convert/odt.h"

#include <fmt/format.h>

#include <charconv>
#include <pugixml.hpp>
#include <set>

#include "core/convert/mathml.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "libs/parchy/package/archive.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

// Compares whole segments between slashes, so "a/../b" matches and "a..b/c" does not. The last
// segment is tested before the end of the path is noticed, so a trailing ".." counts too.
bool has_dotdot_segment(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// Entry text, or the failure message in `why`.
std::optional<std::string> odt_read_entry_text(parchy::PackageArchive& zip, const std::string& name,
                                               std::string& why) {
  std::optional<parchy::PartBytes> bytes;
  try {
    bytes = zip.read_entry(name);
  } catch (const std::exception& e) {
    why = fmt::format("读取 {} 失败: {}", name, e.what());
    return std::nullopt;
  }
  // Both layers are tested, the optional and the part inside it, because the code below
  // dereferences twice.
  if (!bytes || !*bytes) {
    why = fmt::format("ODT 缺少 {}: {}", name, "找不到这个文件");
    return std::nullopt;
  }
  if (!library::is_valid_utf8(**bytes)) {
    why = fmt::format("读取 {} 失败: {}", name, "不是有效的 UTF-8 文本");
    return std::nullopt;
  }
  // The caller gets its own string, which stays valid after the archive is reset.
  return std::string(**bytes);
}

}  // namespace

// The result points into `name`, so it lives no longer than the node or attribute it came from.
std::string_view odt_local(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The prefix is ignored and document order decides between attributes with the same local name.
// Null means absent; an attribute that is present but empty gives "". The pointer belongs to the
// parsed document.
const char* odt_attr(const pugi::xml_node& element, std::string_view local_name) {
  for (const auto& a : element.attributes())
    if (odt_local(a.name()) == local_name) return a.value();
  return nullptr;
}

// The root itself gets no event. The callback must leave the tree as it is, since the next step is
// taken from the node just reported.
void odt_walk(const pugi::xml_node& root, const std::function<void(OdtEvent, const pugi::xml_node&)>& on) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      if (n.first_child()) {
        on(OdtEvent::Start, n);
        n = n.first_child();
        continue;
      }
      on(OdtEvent::SelfClose, n);
    } else if (n.type() == pugi::node_pcdata) {
      on(OdtEvent::Text, n);
    }
    // Climbs until a node has a sibling, closing each element left behind. For <a><b/></a><c/> the
    // events are Start a, SelfClose b, End a, SelfClose c; the climb from c then reaches the root
    // and stops.
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (!n || n == root) return;
      on(OdtEvent::End, n);
    }
    if (n) n = n.next_sibling();
  }
}

std::optional<std::string> odt_text_style_name(const pugi::xml_node& element) {
  const char* family = odt_attr(element, "family");
  if (!family || std::string_view(family) != "text") return std::nullopt;
  const char* name = odt_attr(element, "name");
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> odt_parent_style_name(const pugi::xml_node& element) {
  const char* parent = odt_attr(element, "parent-style-name");
  // An empty parent counts as none, so the inheritance chain followed by the renderer ends here.
  if (!parent || !*parent) return std::nullopt;
  return std::string(parent);
}

// Properties that are absent or have an unknown weight or style word leave the flag as it was. An
// unset flag is what lets a parent style decide later.
void odt_apply_text_properties(const pugi::xml_node& element, OdtTextStyle& style) {
  for (const auto& a : element.attributes()) {
    const std::string_view name = odt_local(a.name());
    const std::string_view v = a.value();
    if (name == "font-weight") {
      if (v == "bold") {
        style.bold = true;
      } else if (v == "normal") {
        style.bold = false;
      } else if (!v.empty() && items::is_ascii_digits(v)) {
        // Numeric weights from 700 up are bold; "400" sets the flag to false instead of leaving it
        // unset. A number too large for the type leaves w at 0, so the range error itself is taken
        // as bold.
        unsigned long long w = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), w);
        style.bold = r.ec == std::errc::result_out_of_range || w >= 700;
      }
    } else if (name == "font-style") {
      if (v == "italic" || v == "oblique") {
        style.italic = true;
      } else if (v == "normal") {
        style.italic = false;
      }
    } else if (name == "text-line-through-style") {
      style.strike = v != "none";
    }
  }
}

OdtStyleMap odt_read_styles(std::string_view styles_xml) {
  OdtStyleMap map;
  pugi::xml_document doc;
  // A fault ends the walk: what was parsed before it is still in the tree.
  doc.load_buffer(styles_xml.data(), styles_xml.size(), pugi::parse_default, pugi::encoding_utf8);
  // The style between its Start and End. It stays empty for styles of other families, so their
  // text-properties are ignored.
  std::optional<std::pair<std::string, OdtTextStyle>> slot;
  odt_walk(doc, [&](OdtEvent ev, const pugi::xml_node& n) {
    if (ev == OdtEvent::Text) return;
    const std::string_view name = odt_local(n.name());
    if (name == "style") {
      if (ev == OdtEvent::Start) {
        if (auto s = odt_text_style_name(n))
          slot.emplace(*s, OdtTextStyle{odt_parent_style_name(n), {}, {}, {}});
      } else if (ev == OdtEvent::SelfClose) {
        // A childless style sets no flags but is still stored, as its parent link may be part of a
        // chain.
        if (auto s = odt_text_style_name(n)) map[*s] = OdtTextStyle{odt_parent_style_name(n), {}, {}, {}};
      } else if (slot) {
        // Assignment by name: a later style with the same name replaces the earlier one.
        map[slot->first] = std::move(slot->second);
        slot.reset();
      }
    } else if (name == "text-properties" && ev != OdtEvent::End && slot) {
      odt_apply_text_properties(n, slot->second);
    }
  });
  return map;
}

OdtMetadata odt_read_metadata(std::string_view meta_xml) {
  OdtMetadata out;
  pugi::xml_document doc;
  if (!doc.load_buffer(meta_xml.data(), meta_xml.size(), pugi::parse_default, pugi::encoding_utf8))
    return out;
  std::optional<std::string> title, subject, creator, description, created, date;
  std::vector<std::string> keywords;
  odt_walk(doc, [&](OdtEvent ev, const pugi::xml_node& n) {
    if (ev != OdtEvent::Text) return;
    const std::string text(items::trim_ws(n.value()));
    if (text.empty()) return;
    // The direct parent decides the field, by its full local name, so "initial-creator" is not
    // taken for "creator". A repeated field keeps its last text, while keywords add up.
    const std::string_view top = odt_local(n.parent().name());
    if (top == "title") {
      title = text;
    } else if (top == "subject") {
      subject = text;
    } else if (top == "creator") {
      creator = text;
    } else if (top == "description") {
      description = text;
    } else if (top == "keyword") {
      keywords.push_back(text);
    } else if (top == "creation-date") {
      created = text;
    } else if (top == "date") {
      date = text;
    }
  });
  std::vector<std::string> lines;
  if (title) lines.push_back(fmt::format("**标题**：{}", *title));
  if (creator) lines.push_back(fmt::format("**作者**：{}", *creator));
  if (subject) lines.push_back(fmt::format("**主题**：{}", *subject));
  if (description) lines.push_back(fmt::format("**描述**：{}", *description));
  if (!keywords.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < keywords.size(); ++i) joined += (i ? ", " : "") + keywords[i];
    lines.push_back(fmt::format("**关键词**：{}", joined));
  }
  if (created) lines.push_back(fmt::format("**创建于**：{}", *created));
  if (date) lines.push_back(fmt::format("**修改于**：{}", *date));
  if (lines.empty()) return out;
  // A value may contain newlines, and each physical line needs its own "> " to stay in the quote:
  // "x", newline, "y" gives "> x" and "> y". The two spaces at the end force a Markdown line break
  // between fields.
  for (const auto& line : lines) {
    std::size_t start = 0;
    while (true) {
      const auto nl = line.find('\n', start);
      out.block += "> " + line.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      out.block += "\n";
      start = nl + 1;
    }
    out.block += "  \n";
  }
  // Without this blank line the first body paragraph would be read as a continuation of the quote.
  out.block += "\n";
  out.title = title;
  return out;
}

ReaderOutput odt_bytes_to_markdown(std::string_view bytes) {
  std::optional<parchy::PackageArchive> zip;
  try {
    zip.emplace(parchy::PackageArchive::open(bytes));
  } catch (const std::exception& e) {
    throw document_error(fmt::format("ODT 不是合法 ZIP: {}", e.what()));
  }
  std::vector<std::string> names;
  try {
    const std::uint64_t count = zip->entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string name = zip->entry_name(i);
      if (!name.empty()) names.push_back(std::move(name));
    }
  } catch (const std::exception&) {
    // Entries past an unreadable directory record are left out.
  }

  ReaderOutput out;
  OdtPictureMap pictures;
  std::set<std::string> used;
  for (const auto& name : names) {
    // Folder entries and paths with ".." segments are never turned into assets.
    if (!name.starts_with("Pictures/") || name.ends_with("/") || has_dotdot_segment(name)) continue;
    std::string data;
    try {
      auto part = zip->read_entry(name);
      if (!part || !*part || (*part)->empty()) continue;
      data = **part;
    } catch (const std::exception&) {
      continue;
    }
    // The prefix test guarantees a slash. Dropping the folders can make names collide, as with
    // Pictures/a/x.png and Pictures/b/x.png, hence the shared `used` set.
    const auto slash = name.rfind('/');
    const std::string file = asset_name_unique(name.substr(slash + 1), used);
    DocAsset asset = asset_webp_name(file, std::move(data));
    // The name has already been registered in its first form; only a name changed by the
    // conversion has to go through `used` again.
    if (asset.name != file) asset.name = asset_name_unique(asset.name, used);
    asset.name = fmt::format("{}/{}", "images", asset.name);
    // Keyed by the full archive path, because that is what an image reference in content.xml
    // resolves to.
    pictures[name] = asset.name;
    out.assets.push_back(std::move(asset));
  }

  OdtFormulaMap formulas;
  for (const auto& name : names) {
    // The leading slash keeps the main content.xml out. "Object 1/content.xml" gives the folder
    // "Object 1", the key the renderer looks up.
    if (!name.ends_with("/content.xml")) continue;
    const std::string folder = name.substr(0, name.size() - std::string_view("/content.xml").size());
    if (has_dotdot_segment(folder)) continue;
    std::string why;
    const auto text = odt_read_entry_text(*zip, name, why);
    if (!text) continue;
    std::string formula = mathml_object_text(*text);
    // An object without formula text is not stored, so references to it produce no output.
    if (!formula.empty()) formulas[folder] = std::move(formula);
  }

  std::string why;
  OdtMetadata meta;
  if (const auto m = odt_read_entry_text(*zip, "meta.xml", why)) meta = odt_read_metadata(*m);
  OdtStyleMap styles;
  // Named styles have to be loaded before rendering, since the automatic styles in content.xml can
  // name them as parents.
  if (const auto s = odt_read_entry_text(*zip, "styles.xml", why)) styles = odt_read_styles(*s);
  auto content = odt_read_entry_text(*zip, "content.xml", why);
  // `why` may hold a message from an earlier optional part, but a failed read of content.xml has
  // just overwritten it.
  if (!content) throw document_error(why);
  zip.reset();  // drops the archive's copies of every part read
  const std::string body = odt_render_content(std::move(*content), pictures, formulas, styles);

  out.markdown = meta.block + body;
  out.title = meta.title;
  out.format = "odt";
  return out;
}

ReaderOutput odt_to_markdown(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("读取 ODT 失败: {}", e.code().message()));
  }
  // Stays outside the try, so that the message about reading the file is used for the read alone.
  return odt_bytes_to_markdown(bytes);
}

}  // namespace varo
