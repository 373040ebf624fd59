/*
 * Turns a Safari web archive or an MHTML message into Markdown plus picture assets. Each of the
 * two readers reduces its container to one decoded HTML string and a list of embedded resources,
 * with the strings the page may use to refer to them. Both then share one path that names the
 * pictures, rewrites the references in the HTML and runs the local HTML converter. Input that
 * lacks the expected structure ends in a document_error.
 */
#include "core/convert/web_archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/convert/html_local.h"
#include "core/convert/mime.h"
#include "core/convert/plist.h"
#include "core/items/text_util.h"

namespace varo {

namespace {

// One embedded resource. Any of the keys may appear in the page as a reference to it, and the
// first one also supplies the asset's file name.
struct Subresource {
  std::vector<std::string> keys;
  std::string media_type;
  std::string bytes;
};

// ASCII only and independent of the locale, so each byte of a multibyte character fails the test:
// a three-byte character in a stem becomes three underscores.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Writes the index in private-use digits between two \x01 bytes; 12 becomes U+F0031 U+F0032. A
// later key made of plain digits thus cannot match inside a placeholder, and the closing byte
// keeps index 1 from matching the start of index 12.
std::string placeholder(std::size_t i) {
  std::string out = "\x01";
  for (const char d : std::to_string(i)) items::utf8_append(out, 0xF0030 + static_cast<char32_t>(d - '0'));
  return out + "\x01";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without moving pos, and the loop would not end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // A hit moves pos past a non-empty pattern, so zero here means there was no hit and the text can
  // stay as it is.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

// Turns the image subresources into assets and points the page's references
// at them, then converts the page.
ReaderOutput page_with_pictures(std::string page, std::vector<Subresource> subs, const char* label) {
  ReaderOutput out;
  out.format = label;
  std::set<std::string> used;
  std::map<std::string, std::string> refs;  // key -> asset path
  for (auto& s : subs) {
    // Stylesheets, scripts and empty bodies are dropped here, so their references in the page stay
    // unchanged.
    if (!s.media_type.starts_with("image/") || s.bytes.empty()) continue;
    std::erase_if(s.keys, [](const std::string& k) { return k.empty(); });
    if (s.keys.empty()) continue;
    std::string name = subresource_asset_name(s.keys.front(), s.media_type, used);
    DocAsset asset = asset_webp_name(name, std::move(s.bytes));
    // Only the original name was recorded in used. If the conversion changed it, the new name has
    // to be made unique as well, or two assets could share one path.
    if (asset.name != name) asset.name = asset_name_unique(asset.name, used);
    asset.name = "images/" + asset.name;
    for (const auto& k : s.keys) refs[k] = asset.name;
    out.assets.push_back(std::move(asset));
  }
  // The references are replaced while the page is still HTML, so the converter already sees the
  // asset paths.
  references_replace(page, refs);
  out.markdown = html_local_to_markdown(page);
  return out;
}

std::string media_type_of(const mime::Part& p) {
  return p.subtype.empty() ? p.type : fmt::format("{}/{}", p.type, p.subtype);
}

// Collects the non-multipart parts in message order. The pointers refer into the parsed message,
// which must outlive the list.
void leaves(const mime::Part& p, std::vector<const mime::Part*>& out) {
  if (p.multipart()) {
    for (const auto& c : p.children) leaves(c, out);
  } else {
    out.push_back(&p);
  }
}

}  // namespace

void references_replace(std::string& text, const std::map<std::string, std::string>& refs) {
  std::vector<std::pair<std::string, std::string>> ordered(refs.begin(), refs.end());
  // With the keys "a.png" and "a.png.big", the longer one has to go first; otherwise its
  // occurrences would turn into a placeholder followed by ".big".
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
  });
  // Two passes, so that a key that begins a longer key cannot break it and
  // an inserted path is never matched again.
  for (std::size_t i = 0; i < ordered.size(); ++i) replace_all(text, ordered[i].first, placeholder(i));
  for (std::size_t i = 0; i < ordered.size(); ++i) replace_all(text, placeholder(i), ordered[i].second);
}

// Takes a base name from the key, splits off or derives an extension, cleans the stem and adds a
// number if the name is taken. "cid:chart@mail" with image/png gives "chart.png".
std::string subresource_asset_name(std::string_view key, std::string_view media_type,
                                   std::set<std::string>& used) {
  std::string source;
  if (key.starts_with("cid:")) {
    const std::string_view rest = key.substr(4);
    source = std::string(rest.substr(0, rest.find('@')));
  } else {
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= key.size()) {
      const auto slash = key.find('/', pos);
      const std::string_view seg =
          key.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
      if (!seg.empty()) last = seg;
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
    }
    source = std::string(last.substr(0, last.find_first_of("?#")));
  }
  if (source.empty()) source = "image";
  std::string stem = source, ext;
  const auto dot = source.rfind('.');
  // A leading or final dot does not start an extension: ".hidden" is all stem, and its extension
  // comes from the media type.
  if (dot != std::string::npos && dot != 0 && dot + 1 != source.size()) {
    const std::string candidate = source.substr(dot + 1);
    if (candidate.size() <= 8 && std::all_of(candidate.begin(), candidate.end(), alnum)) {
      ext = candidate;
      stem = source.substr(0, dot);
    }
  }
  if (ext.empty()) {
    static const std::pair<const char*, const char*> table[] = {
        {"image/png", "png"},   {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/gif", "gif"},
        {"image/webp", "webp"}, {"image/bmp", "bmp"},  {"image/tiff", "tiff"}, {"image/svg+xml", "svg"}};
    ext = "bin";
    for (const auto& [type, e] : table)
      if (media_type == type) ext = e;
  }
  for (char& c : stem)
    if (!alnum(c) && c != '-') c = '_';
  if (stem.empty()) stem = "image";
  std::string name = fmt::format("{}.{}", stem, ext);
  // Numbering starts at 2, giving a.png, a-2.png, a-3.png.
  for (std::uint64_t n = 2; used.count(name); ++n) name = fmt::format("{}-{}.{}", stem, n, ext);
  used.insert(name);
  return name;
}

ReaderOutput webarchive_to_markdown(std::string_view bytes) {
  plist::Value root;
  try {
    root = plist::parse(bytes);
  } catch (const std::runtime_error& e) {
    throw document_error(fmt::format("webarchive 不是合法 plist: {}", e.what()));
  }
  if (root.kind != plist::Value::Kind::Dict) throw document_error("webarchive 顶层不是字典");
  const plist::Value* main = root.find("WebMainResource");
  if (!main || main->kind != plist::Value::Kind::Dict)
    throw document_error("webarchive 缺少 WebMainResource");
  const std::string* data = main->data("WebResourceData");
  if (!data) throw document_error("WebMainResource 无可读 HTML");
  const std::string* enc = main->string("WebResourceTextEncodingName");
  std::string page = html_bytes_decode(*data, enc ? std::optional<std::string_view>(*enc) : std::nullopt);
  std::vector<Subresource> subs;
  if (const plist::Value* list = root.find("WebSubresources");
      list && list->kind == plist::Value::Kind::Array) {
    for (const auto& item : list->items) {
      const std::string* url = item.string("WebResourceURL");
      const std::string* type = item.string("WebResourceMIMEType");
      const std::string* bytes_of = item.data("WebResourceData");
      // An entry without an address, a type or data is skipped and does not fail the archive.
      if (!url || !type || !bytes_of) continue;
      subs.push_back({{*url}, *type, *bytes_of});
    }
  }
  return page_with_pictures(std::move(page), std::move(subs), "webarchive");
}

ReaderOutput mhtml_to_markdown(std::string_view bytes) {
  const auto msg = mime::parse(bytes);
  if (!msg) throw document_error("MHTML 解析失败：不是合法的 MIME 文档");
  std::vector<const mime::Part*> parts;
  leaves(*msg, parts);
  const mime::Part* page_part = nullptr;
  // The first HTML leaf is the page. Further text parts, HTML frames included, are ignored below.
  for (const auto* p : parts)
    if (p->has_type && p->type == "text" && p->subtype == "html") {
      page_part = p;
      break;
    }
  if (!page_part) throw document_error("MHTML 里没有 HTML 页面");
  const auto cs = page_part->type_params.find("charset");
  std::string page = html_bytes_decode(page_part->content, cs == page_part->type_params.end()
                                                               ? std::nullopt
                                                               : std::optional<std::string_view>(cs->second));
  std::string base;
  if (const std::string* loc = page_part->header("Content-Location")) {
    const std::string_view l = items::trim_ws(*loc);
    if (const auto slash = l.rfind('/'); slash != std::string_view::npos)
      base = std::string(l.substr(0, slash + 1));
  }
  std::vector<Subresource> subs;
  for (const auto* p : parts) {
    if (p == page_part || (p->has_type && p->type == "text") || !p->has_type) continue;
    Subresource s;
    if (const std::string* loc = p->header("Content-Location")) {
      const std::string l(items::trim_ws(*loc));
      s.keys.push_back(l);
      if (!base.empty() && l.starts_with(base) && l.size() > base.size())
        s.keys.push_back(l.substr(base.size()));
    }
    if (const std::string* cid = p->header("Content-ID")) {
      std::string_view id = items::trim_ws(*cid);
      // The header writes the identifier in angle brackets while HTML refers to it by a cid:
      // address, so "<chart@mail>" becomes "cid:chart@mail".
      if (id.starts_with('<')) id.remove_prefix(1);
      if (id.ends_with('>')) id.remove_suffix(1);
      id = items::trim_ws(id);
      if (!id.empty()) s.keys.push_back(fmt::format("cid:{}", id));
    }
    s.media_type = media_type_of(*p);
    s.bytes = p->content;
    subs.push_back(std::move(s));
  }
  return page_with_pictures(std::move(page), std::move(subs), "mhtml");
}

}  // namespace varo
