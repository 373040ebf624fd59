/*
 * Turns one office document, given as a path or as bytes, into Markdown and a list of picture
 * files. The path entry reads the file and passes its bytes on; the bytes entry takes the format
 * from the content and falls back on the name's extension when the content gives none. Workbooks
 * can leave early with finished Markdown, while other input is parsed into a Document and lowered
 * by render_document. That lowering runs several passes over one shared RenderContext, and they
 * must finish before blocks are rendered because rendering reads what they stored. Errors of the
 * readers are rewrapped as ConvertError at the parse step.
 */
#include "libs/parchy/convert.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/parchy/formats/sheet/xls.h"
#include "libs/parchy/formats/sheet/xlsx.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/render/tree.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace md = kiv::md;

namespace {

constexpr const char* kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// Matching by substring puts document, template and slideshow types of one family on the same
// format. The ms-excel test is needed for macro-enabled and binary workbooks, whose types do not
// contain "spreadsheetml". Unknown here is not final: detect_zip goes on to look at the main part
// itself.
DocumentFormat classify_content_type(std::string ct) {
  ct = ascii_lower(ct);
  if (ct.find("wordprocessingml") != std::string::npos) return DocumentFormat::Docx;
  if (ct.find("presentationml") != std::string::npos) return DocumentFormat::Pptx;
  if (ct.find("spreadsheetml") != std::string::npos || ct.find("ms-excel") != std::string::npos)
    return DocumentFormat::Spreadsheet;
  return DocumentFormat::Unknown;
}

// Evidence is tried from strongest to weakest: the mimetype entry, the main part named by the
// package relationships, well-known part names, the manifest, then the EPUB container. A
// DocumentError outside the inner try blocks ends the search with Unknown.
DocumentFormat detect_zip(std::string_view bytes) {
  std::optional<PackageArchive> archive;
  try {
    archive.emplace(PackageArchive::open(bytes));
    // A mimetype entry settles the matter even when its value is not recognised:
    // "application/x-unknown" next to word/document.xml still gives Unknown.
    if (auto mt = archive->read_part("mimetype")) {
      std::string text = **mt;
      if (sanitize_utf8(text) != text) return DocumentFormat::Unknown;
      return format_from_mimetype(trim(text)).value_or(DocumentFormat::Unknown);
    }
    std::optional<std::string> main;
    // A damaged relationships part must not end detection, so its error is swallowed here; main
    // stays empty and the well-known part names get their turn.
    try {
      Relationships rels = archive->read_relationships("_rels/.rels");
      if (const Relationship* r = rels.by_type(kOfficeDocument))
        if (auto res = resolve_reference_opt("", r->target)) main = res->part;
    } catch (const DocumentError&) {
    }
    if (main) {
      std::optional<XmlElement> types;
      try {
        types = archive->read_xml_part("[Content_Types].xml");
      } catch (const DocumentError&) {
      }
      constexpr const char* ctns = "http://schemas.openxmlformats.org/package/2006/content-types";
      if (types) {
        std::optional<std::string> ct;
        // Override names are absolute while main has no leading slash, so "word/document.xml" is
        // compared as "/word/document.xml". An Override for the exact part takes precedence over a
        // Default for its extension.
        for (const auto* o : types->descendants_named(ctns, "Override"))
          if (o->attr("PartName") == "/" + *main) {
            ct = o->attr("ContentType");
            break;
          }
        if (!ct) {
          auto dot = main->rfind('.');
          std::string ext = dot == std::string::npos ? *main : main->substr(dot + 1);
          for (const auto* d : types->descendants_named(ctns, "Default"))
            if (d->attr("Extension") == ext) {
              ct = d->attr("ContentType");
              break;
            }
        }
        // A general type such as application/xml classifies as Unknown and must not end the
        // search, since the root element below can still tell.
        if (ct)
          if (auto f = classify_content_type(*ct); f != DocumentFormat::Unknown) return f;
      }
      try {
        // Only the first child element is judged: both breaks leave the loop after it, whether it
        // has no namespace or a foreign one.
        if (auto tree = archive->read_xml_part(*main))
          for (const auto* root : tree->child_elements()) {
            if (!root->ns) break;
            if (*root->ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main")
              return DocumentFormat::Docx;
            if (*root->ns == "http://schemas.openxmlformats.org/presentationml/2006/main")
              return DocumentFormat::Pptx;
            if (*root->ns == "http://schemas.openxmlformats.org/spreadsheetml/2006/main")
              return DocumentFormat::Spreadsheet;
            break;
          }
      } catch (const DocumentError&) {
      }
      // Last resort for a main part whose type and root element said nothing: the folder it lies
      // in.
      if (main->rfind("word/", 0) == 0) return DocumentFormat::Docx;
      if (main->rfind("ppt/", 0) == 0) return DocumentFormat::Pptx;
      if (main->rfind("xl/", 0) == 0) return DocumentFormat::Spreadsheet;
      return DocumentFormat::Unknown;
    }
    if (archive->has_part("word/document.xml")) return DocumentFormat::Docx;
    if (archive->has_part("ppt/presentation.xml")) return DocumentFormat::Pptx;
    if (archive->has_part("xl/workbook.xml") || archive->has_part("xl/workbook.bin"))
      return DocumentFormat::Spreadsheet;
    constexpr const char* mns = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
    // The entry with full path "/" stands for the package as a whole, so its media type plays the
    // part of a mimetype entry. Without that attribute the search stops and the EPUB check below
    // still runs.
    if (auto manifest = archive->read_xml_part("META-INF/manifest.xml"))
      for (const auto* fe : manifest->descendants_named(mns, "file-entry"))
        if (fe->attr_qualified(mns, "full-path") == "/") {
          if (auto mt = fe->attr_qualified(mns, "media-type"))
            return format_from_mimetype(trim(*mt)).value_or(DocumentFormat::Unknown);
          break;
        }
    if (archive->has_part("META-INF/container.xml")) return DocumentFormat::Epub;
  } catch (const DocumentError&) {
  }
  return DocumentFormat::Unknown;
}

// The lookup is exact and case-sensitive. A type outside the table still gets a file name, with
// "bin" as its extension.
std::string image_ext(const std::string& media_type) {
  static const std::map<std::string, std::string> m = {
      {"image/png", "png"},     {"image/jpeg", "jpg"},  {"image/jpg", "jpg"},      {"image/gif", "gif"},
      {"image/webp", "webp"},   {"image/bmp", "bmp"},   {"image/x-ms-bmp", "bmp"}, {"image/tiff", "tif"},
      {"image/svg+xml", "svg"}, {"image/x-emf", "emf"}, {"image/emf", "emf"},      {"image/x-wmf", "wmf"},
      {"image/wmf", "wmf"}};
  auto it = m.find(media_type);
  return it == m.end() ? "bin" : it->second;
}

// "a.png" taken: "a-2.png", "a-3.png", ...
std::string unique_name(const std::string& name, std::set<std::string>& used) {
  // The insertion is both test and reservation: a returned name is already in the set, so later
  // calls cannot hand it out again.
  if (used.insert(name).second) return name;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (std::uint64_t n = 2;; ++n) {
    std::string cand = fmt::format("{}-{}{}", stem, n, ext);
    if (used.insert(cand).second) return cand;
  }
}

}  // namespace

namespace {

// The document's description as a quoted block before the body, one line a field ("> " on every
// line of a value, a hard break after each field), then a blank line.
std::string properties_block(const DocumentProperties& p) {
  std::vector<std::string> lines;
  if (p.title) lines.push_back(fmt::format("**标题**：{}", *p.title));
  if (p.creator) lines.push_back(fmt::format("**作者**：{}", *p.creator));
  if (p.subject) lines.push_back(fmt::format("**主题**：{}", *p.subject));
  if (p.description) lines.push_back(fmt::format("**描述**：{}", *p.description));
  if (!p.keywords.empty()) {
    std::string joined;
    for (const auto& k : p.keywords) joined += (joined.empty() ? "" : ", ") + k;
    lines.push_back("**关键词**：" + joined);
  }
  if (p.created) lines.push_back(fmt::format("**创建于**：{}", *p.created));
  if (p.modified) lines.push_back(fmt::format("**修改于**：{}", *p.modified));
  // With no field at all the block is empty text, so the Markdown starts directly with the body
  // and not with a blank line.
  if (lines.empty()) return "";
  std::string out;
  for (const auto& line : lines) {
    std::size_t start = 0;
    // Splits a value at its newlines so that each piece gets its own quote mark: "a\nb" becomes ">
    // a", newline, "> b". Without the mark the second line would depend on lazy continuation to
    // stay in the quote.
    while (true) {
      const auto nl = line.find('\n', start);
      out += "> " + line.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      out += "\n";
      start = nl + 1;
    }
    out += "  \n";
  }
  return out + "\n";
}

}  // namespace

ConvertedOffice render_document(Document doc, const ImageReencoder& reencode) {
  // Comments are never shown; the pictures only they use are not exported either.
  std::vector<Comment> comments = std::move(doc.comments);
  render::RenderContext ctx;
  render::prune_blocks(doc.blocks);
  for (auto& n : doc.notes) render::prune_blocks(n.blocks);
  // Holds the assets that a comment uses and neither the body nor a note does. If comments use 0
  // and 1 and the body uses 0, just 1 is excluded. An asset used nowhere is not in the set and is
  // still exported.
  std::set<std::size_t> excluded;
  {
    // The scans write into throwaway contexts, so pictures seen in comments leave no mark in ctx.
    render::RenderContext in_comments;
    for (const auto& c : comments) render::collect_used_assets(in_comments, c.blocks);
    if (!in_comments.used_assets.empty()) {
      render::RenderContext used;
      render::collect_used_assets(used, doc.blocks);
      for (const auto& n : doc.notes) render::collect_used_assets(used, n.blocks);
      for (std::size_t a : in_comments.used_assets)
        if (!used.used_assets.count(a)) excluded.insert(a);
    }
  }
  // The returned order is the order of the definitions below, which look up each number with at();
  // a note listed here without a number in ctx would make that call throw.
  std::vector<const Note*> notes = render::order_notes(ctx, doc.blocks, doc.notes);
  render::collect_link_anchors(ctx, doc.blocks, doc.notes);
  render::assign_heading_slugs(ctx, doc.blocks);
  render::assign_bookmark_slugs(ctx, doc.blocks, doc.notes);
  // The filter and the name pattern must stay the same as in the export loop further down, because
  // the rename map is keyed by exactly these addresses.
  for (const auto& a : doc.assets) {
    if (excluded.count(a.index) || a.media_type.rfind("image/", 0) != 0) continue;
    ctx.asset_addresses[a.index] = fmt::format("images/image_{}.{}", a.index, image_ext(a.media_type));
  }
  md::DocNodes nodes = render::render_blocks(ctx, doc.blocks);
  for (const Note* n : notes) {
    md::DocNodes kids = render::render_blocks(ctx, n->blocks);
    // A note that renders to nothing gets no definition, and the numbers of the other notes do not
    // move up to fill the gap.
    if (kids.empty()) continue;
    nodes.push_back(
        md::DocNode(md::FootnoteDefinition{std::to_string(ctx.note_numbers.at(n->id))}, std::move(kids)));
  }
  ConvertedOffice out;
  std::set<std::string> used_names;
  std::map<std::string, std::string> renamed;
  for (auto& a : doc.assets) {
    if (excluded.count(a.index) || a.media_type.rfind("image/", 0) != 0) continue;
    std::string name = fmt::format("image_{}.{}", a.index, image_ext(a.media_type));
    std::string webp_name = name;
    // An empty function object tests false, so a caller without a re-encoder keeps the original
    // bytes. The same holds when the re-encoder returns nothing: name and data are replaced
    // together or not at all.
    if (reencode && a.data.size() >= kReencodeMinBytes) {
      if (auto webp = reencode(a.data)) {
        webp_name = name.substr(0, name.rfind('.')) + ".webp";
        a.data = std::move(*webp);
      }
    }
    std::string final_name = unique_name(webp_name, used_names);
    // The nodes were rendered with the first address. If image_3.png became image_3.webp, the map
    // sends "images/image_3.png" to "images/image_3.webp"; unchanged names need no entry.
    if (final_name != name)
      renamed[fmt::format("{}/{}", "images", name)] = fmt::format("{}/{}", "images", final_name);
    out.images.push_back(ExtractedImage{"images/" + final_name, std::move(a.data)});
  }
  // Must run before the nodes move into the root and are written, or the Markdown would link to
  // files that were exported under another name.
  render::finish_images(nodes, renamed);
  md::DocNode root(md::Document{}, std::move(nodes));
  md::MdWriteOptions opts;
  opts.bullet = 0;
  opts.emphasis_underscore = 0;
  opts.escape_dollar = 1;
  opts.cjk_mode = 1;
  // The properties are read here before the next line moves the title out of them; swapping the
  // two would lose the title line.
  out.markdown = properties_block(doc.properties) + md::doc_md_write(root, opts);
  out.title = std::move(doc.properties.title);
  return out;
}

DocumentFormat detect_format(std::string_view bytes) {
  if (bytes.substr(0, 5) == "{\\rtf") return DocumentFormat::Rtf;
  if (has_cfb_signature(bytes)) {
    try {
      CompoundFile cf = CompoundFile::open(bytes);
      // An encrypted package in this container has none of these entries and ends as Unknown,
      // which lets the file extension choose the reader that then reports the encryption.
      for (const auto& e : cf.root_entries()) {
        if (e.name == "WordDocument") return DocumentFormat::Doc;
        if (e.name == "PowerPoint Document") return DocumentFormat::Ppt;
        if (e.name == "Workbook" || e.name == "Book") return DocumentFormat::Spreadsheet;
      }
    } catch (const std::runtime_error&) {
    }
    return DocumentFormat::Unknown;
  }
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return detect_zip(bytes);
  // The whole marker must lie within the first 1024 bytes: after 1019 other bytes it ends exactly
  // at the limit and is found, after 1020 it is not.
  auto p = bytes.substr(0, 1024).find("%PDF-");
  if (p != std::string_view::npos) return DocumentFormat::Pdf;
  return DocumentFormat::Unknown;
}

DocumentFormat format_from_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".docx" is Unknown, as is a name
  // without a dot.
  if (dot == std::string::npos || dot == 0) return DocumentFormat::Unknown;
  std::string ext = name.substr(dot + 1);
  if (sanitize_utf8(ext) != ext) return DocumentFormat::Unknown;
  ext = ascii_lower(ext);
  static const std::map<std::string, DocumentFormat> m = {
      {"doc", DocumentFormat::Doc},          {"docx", DocumentFormat::Docx},
      {"docm", DocumentFormat::Docx},        {"odt", DocumentFormat::Odt},
      {"pdf", DocumentFormat::Pdf},          {"pptx", DocumentFormat::Pptx},
      {"pptm", DocumentFormat::Pptx},        {"ppsx", DocumentFormat::Pptx},
      {"ppsm", DocumentFormat::Pptx},        {"ppt", DocumentFormat::Ppt},
      {"pps", DocumentFormat::Ppt},          {"pot", DocumentFormat::Ppt},
      {"rtf", DocumentFormat::Rtf},          {"epub", DocumentFormat::Epub},
      {"xlsx", DocumentFormat::Spreadsheet}, {"xlsm", DocumentFormat::Spreadsheet},
      {"xlsb", DocumentFormat::Spreadsheet}, {"xls", DocumentFormat::Spreadsheet},
      {"ods", DocumentFormat::Ods},          {"odp", DocumentFormat::Odp},
      {"csv", DocumentFormat::Csv}};
  auto it = m.find(ext);
  return it == m.end() ? DocumentFormat::Unknown : it->second;
}

ConvertedOffice parchy_convert_bytes(std::string_view bytes, const std::filesystem::path& name,
                                     const ImageReencoder& reencode) {
  DocumentFormat f = detect_format(bytes);
  // CSV has no signature to detect, so this fallback is its way in. A recognised signature is not
  // overruled by the name.
  if (f == DocumentFormat::Unknown) f = format_from_extension(name);
  if (f == DocumentFormat::Unknown) throw ConvertError("无法识别的文档格式", ConvertError::Defect::None);
  Document doc;
  try {
    // Workbooks stream: their Markdown is written row by row instead of through the document model.
    if (f == DocumentFormat::Spreadsheet && has_cfb_signature(bytes))
      return ConvertedOffice{xls_markdown(open_workbook_container(bytes)), {}, {}};
    // An empty result means the workbook was not streamed, and it then takes the ordinary way
    // through parse_document. Both early returns carry no images and no title.
    if (f == DocumentFormat::Spreadsheet)
      if (auto md = xlsx_markdown_bytes(bytes)) return ConvertedOffice{std::move(*md), {}, {}};
    doc = parse_document(bytes, f);
  } catch (const DocumentError& e) {
    // Kinds other than Encrypted and Malformed, such as a missing part, are reported with no
    // defect; the message still tells them apart.
    ConvertError::Defect d = e.kind() == DocumentError::Kind::Encrypted   ? ConvertError::Defect::Encrypted
                             : e.kind() == DocumentError::Kind::Malformed ? ConvertError::Defect::Corrupt
                                                                          : ConvertError::Defect::None;
    throw ConvertError(fmt::format("解析失败: {}", e.message()), d);
  }
  return render_document(std::move(doc), reencode);
}

ConvertedOffice parchy_convert(const std::filesystem::path& path, const ImageReencoder& reencode) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw ConvertError(fmt::format("读取失败: {}", ec.message()), ConvertError::Defect::None);
  // A file of exactly the limit is accepted. The check comes before the buffer is allocated, so an
  // oversized file costs no memory.
  if (size > kMaxInputBytes)
    throw ConvertError(fmt::format("读取失败: 文件过大（{} 字节，上限 {} 字节）", size, kMaxInputBytes),
                       ConvertError::Defect::None);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConvertError(fmt::format("读取失败: {}", std::strerror(errno)), ConvertError::Defect::None);
  std::string bytes(size, '\0');
  in.read(bytes.data(), std::streamsize(size));
  // Reaching the end early is no error: the file may have shrunk since its size was taken, and the
  // buffer is then cut to the bytes really read.
  if (!in && !in.eof())
    throw ConvertError(fmt::format("读取失败: {}", std::strerror(errno)), ConvertError::Defect::None);
  bytes.resize(std::size_t(in.gcount()));
  return parchy_convert_bytes(bytes, path, reencode);
}

}  // namespace parchy
