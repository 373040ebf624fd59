/*
 * Finds the pictures a Markdown text refers to, loads them within size limits and readies them for
 * an export. export_image_resolve gathers local files under images/ names and rewrites the text by
 * byte offset, while ImageStore keeps picture bytes in memory and remembers the outcome for each
 * source. Remote pictures reach the store through predownload, which has to run before add asks
 * for them. The folder functions record created files in a list beside the folder, percent-encoded
 * by the writer and decoded again on removal, so that removal can go by that list.
 */
#include "core/export/images.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/export/md_events.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/web/download.h"
#include "libs/kiv-doc-md/md_reader.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::exporting {

namespace fs = std::filesystem;
namespace md = kiv::md;

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// from 0x80 up can be when char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trim_blank(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// An empty string is not a number here. The size test in wiki_embeds_convert relies on this to
// tell 300x200 from x200.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. For %20 the digits give 2 * 16 + 0 =
    // 32, a space.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Escapes can spell arbitrary bytes, so the result is checked as a whole and dropped if it is
  // not UTF-8.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Where an image's own URL text sits in the source: after its alt text.
void collect_refs(const md::DocNode& n, std::string_view src, ImageRefs& refs,
                  std::set<std::string>& ref_dests) {
  if (auto* im = std::get_if<md::Image>(&n.kind)) {
    if (im->style == md::kInline) {
      if (!im->url.empty()) {
        // The search starts behind the opening two characters and behind the last child, so alt
        // text that repeats the URL is not taken for it. In ![a.png](a.png) the alt ends at 7 and
        // the URL is found at 9.
        size_t from = n.span.start + 2;
        for (const auto& c : n.children) from = std::max<size_t>(from, c.span.end);
        size_t end = std::min<size_t>(n.span.end, src.size());
        size_t at = from < end ? src.substr(0, end).find(im->url, from) : std::string_view::npos;
        if (at != std::string_view::npos && !n.span.is_zero())
          refs.located.push_back({im->url, at, at + im->url.size()});
        else
          refs.unlocated.push_back(im->url);
      }
    } else if (!im->url.empty()) {
      // A reference-style image has its URL in a definition elsewhere, so the destination is set
      // aside for locate_definitions. The set keeps one entry for several images sharing it.
      ref_dests.insert(im->url);
    }
  }
  for (const auto& c : n.children) collect_refs(c, src, refs, ref_dests);
}

// Link reference definitions "[label]: destination" at the start of a line.
void locate_definitions(std::string_view src, const std::set<std::string>& dests, ImageRefs& refs) {
  std::set<std::string> found;
  size_t i = 0;
  bool in_fence = false;
  while (i < src.size()) {
    size_t nl = src.find('\n', i);
    size_t e = nl == std::string_view::npos ? src.size() : nl;
    std::string_view line = src.substr(i, e - i);
    size_t lead = line.find_first_not_of(' ');
    if (lead != std::string_view::npos && lead <= 3 &&
        (line.substr(lead, 3) == "```" || line.substr(lead, 3) == "~~~"))
      in_fence = !in_fence;
    if (!in_fence && lead != std::string_view::npos && lead <= 3 && line[lead] == '[') {
      size_t k = lead + 1;
      while (k < line.size()) {
        // An escaped bracket inside the label must not end it, so a backslash and the punctuation
        // after it are skipped together.
        if (line[k] == '\\' && k + 1 < line.size() && std::ispunct(static_cast<unsigned char>(line[k + 1]))) {
          k += 2;
          continue;
        }
        if (line[k] == ']' && k + 1 < line.size() && line[k + 1] == ':') break;
        ++k;
      }
      // k stops short of the line's end only if a closing bracket followed by a colon was found.
      if (k < line.size()) {
        std::string_view rest = line.substr(k + 2);
        for (const auto& d : dests) {
          size_t at = rest.find(d);
          if (at == std::string_view::npos) continue;
          // Turns the match into an offset in the whole text. For "[p]: a.png" starting at 100, k
          // is 2, the rest begins at 4 and the URL is 1 into it, giving 105.
          size_t start = i + k + 2 + at;
          refs.located.push_back({d, start, start + d.size()});
          found.insert(d);
          break;
        }
      }
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  // Destinations that no definition line spelled out literally go to the unlocated list, so that
  // they are not lost silently.
  for (const auto& d : dests)
    if (!found.count(d)) refs.unlocated.push_back(d);
}

std::string package_name(const fs::path& p) {
  std::string n = p.filename().string();
  std::string out;
  for (size_t i = 0; i < n.size();) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    if (c < 0x80) {
      // Replaces control characters, blanks and characters that have a meaning in Markdown links
      // or in file paths. "my (1).png" becomes "my--1-.png".
      if (c < 0x20 || c == 0x7F || std::isspace(c) || std::strchr("()<>[]\\:*?|/\"", c))
        out += '-';
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = textkit::utf8_step(n, i);
    std::string ch = n.substr(i, len);
    // U+0080..U+009F and the Unicode blanks count as control or space.
    bool ctl = len == 2 && c == 0xC2 && static_cast<unsigned char>(n[i + 1]) <= 0x9F;
    // The byte range E2 80 80 to E2 80 8A covers U+2000 to U+200A, the run of fixed-width spaces.
    bool space = ch == "\u00A0" || ch == "\u3000" || ch == "\u2028" || ch == "\u2029" ||
                 (len == 3 && c == 0xE2 && static_cast<unsigned char>(n[i + 1]) == 0x80 &&
                  static_cast<unsigned char>(n[i + 2]) <= 0x8A);
    out += (ctl || space) ? std::string("-") : ch;
    i += len;
  }
  // A leading dot would make a hidden file, so ".png" becomes "image.png". An empty name becomes
  // "image".
  if (out.empty() || out[0] == '.') out = "image" + out;
  return out;
}

// Decides by content, so a file with the wrong extension still gets its real type.
std::optional<std::pair<std::string, std::string>> sniff_format(std::string_view b) {
  auto has = [&](size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  if (has(0, "\x89PNG\r\n\x1a\n")) return std::pair{"png", "image/png"};
  if (has(0, "\xFF\xD8\xFF")) return std::pair{"jpeg", "image/jpeg"};
  if (has(0, "GIF87a") || has(0, "GIF89a")) return std::pair{"gif", "image/gif"};
  // RIFF is a container used for other data too, so the form type at offset 8 has to match as
  // well.
  if (has(0, "RIFF") && has(8, "WEBP")) return std::pair{"webp", "image/webp"};
  // These signatures contain a zero byte. The explicit length keeps it, where a plain literal
  // would be cut off there.
  if (has(0, std::string_view("II*\0", 4)) || has(0, std::string_view("MM\0*", 4)))
    return std::pair{"tiff", "image/tiff"};
  if (has(0, "BM")) return std::pair{"bmp", "image/bmp"};
  // SVG is text without a fixed signature, so the first 1024 bytes are examined after any byte
  // order mark and leading blanks. The svg tag has to open within that stretch; a longer prologue
  // leaves the format unrecognised.
  std::string head = control_chars_blanked(utf8_prefix(b.substr(0, 1024), 1024));
  while (starts(head, "\xEF\xBB\xBF")) head.erase(0, 3);
  size_t s = head.find_first_not_of(" \t\r\n");
  head = s == std::string::npos ? "" : head.substr(s);
  if ((starts(head, "<?xml") || starts(head, "<svg") || starts(head, "<!--")) &&
      head.find("<svg") != std::string::npos)
    return std::pair{"svg", "image/svg+xml"};
  return std::nullopt;
}

// An SVG that readers accept as a document of its own: well-formed XML whose
// root is an `svg` element of the SVG namespace, without the lower-cased
// attribute names that HTML pages leave in inline drawings.
bool svg_well_formed(const std::string& bytes) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration))
    return false;
  pugi::xml_node root = doc.document_element();
  std::string name = root.name();
  if (name != "svg" && name != "svg:svg") return false;
  if (std::string(root.attribute("xmlns").value()) != "http://www.w3.org/2000/svg") return false;
  bool bad = false;
  struct Walker : pugi::xml_tree_walker {
    // A local struct cannot use the enclosing function's variables, so the walker reports through
    // a pointer.
    bool* bad;
    bool for_each(pugi::xml_node& n) override {
      for (auto a : n.attributes()) {
        std::string an = a.name();
        if (an == "viewbox" || an == "preserveaspectratio") *bad = true;
        if (an == "id" && !is_ncname(a.value())) *bad = true;
      }
      // Returning false ends the traversal at the first bad attribute.
      return !*bad;
    }
  } w;
  w.bad = &bad;
  // traverse visits the descendants but not the node it is called on, so the root is checked by
  // hand first.
  w.for_each(root);
  if (!bad) root.traverse(w);
  if (bad) return false;
  // Every "#id" and "url(#id)" inside must name an element of the drawing.
  std::set<std::string> ids, wanted;
  auto scan = [&](pugi::xml_node n) {
    for (auto a : n.attributes()) {
      std::string an = a.name(), v = a.value();
      if (an == "id") ids.insert(v);
      if ((an == "href" || an == "xlink:href") && v.rfind('#', 0) == 0) wanted.insert(v.substr(1));
      // One value can hold several references. In "fill:url(#g1)" at is 5 and close is 12, so 12 -
      // 5 - 5 = 2 characters from position 10 give "g1".
      for (size_t at = v.find("url(#"); at != std::string::npos; at = v.find("url(#", at + 5)) {
        size_t close = v.find(')', at);
        if (close != std::string::npos) wanted.insert(v.substr(at + 5, close - at - 5));
      }
    }
  };
  // The path below selects descendants, so the root is scanned separately. Names are compared
  // after the whole drawing has been scanned, because a reference may come before its target.
  scan(root);
  for (auto n : root.select_nodes(".//*")) scan(n.node());
  for (const auto& x : wanted)
    if (!ids.count(x)) return false;
  return true;
}

}  // namespace

std::string wiki_embeds_convert(std::string_view text) {
  // Text without an embed is returned at once, which spares it the line scan.
  if (text.find("![[") == std::string_view::npos) return std::string(text);
  std::string out;
  bool changed = false;
  char fence_char = 0;
  size_t fence_len = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    size_t e = nl == std::string_view::npos ? text.size() : nl + 1;
    // whole keeps the line ending and line does not. The difference is put back after conversion,
    // so files with CRLF endings keep them.
    std::string_view whole = text.substr(i, e - i);
    std::string_view line = whole;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    i = e;
    size_t lead = line.find_first_not_of(' ');
    // Counts how often c repeats from the first non-blank position. It reads lead, so callers have
    // to rule out npos first.
    auto run_at = [&](char c) {
      size_t n = 0;
      while (lead + n < line.size() && line[lead + n] == c) ++n;
      return n;
    };
    if (fence_char) {
      // A fence is closed by its own character, in a run at least as long as the opening one, with
      // nothing but blanks after it. Three backticks do not close a fence of four.
      if (lead != std::string_view::npos && lead <= 3 && run_at(fence_char) >= fence_len &&
          line.find_first_not_of(" \t", lead + run_at(fence_char)) == std::string_view::npos)
        fence_char = 0;
      out += whole;
      continue;
    }
    if (lead != std::string_view::npos && lead <= 3 && (line[lead] == '`' || line[lead] == '~') &&
        run_at(line[lead]) >= 3) {
      fence_char = line[lead];
      // The length is remembered because a shorter run inside the block is content. Embeds within
      // a fence are sample text and stay as written.
      fence_len = run_at(fence_char);
      out += whole;
      continue;
    }
    if (line.find("![[") == std::string_view::npos) {
      out += whole;
      continue;
    }
    std::string conv;
    size_t p = 0;
    while (p < line.size()) {
      size_t o = line.find("![[", p);
      if (o == std::string_view::npos) break;
      size_t c = line.find("]]", o + 3);
      // An embed has to close on its own line. Otherwise the loop ends and the rest of the line is
      // copied unchanged below.
      if (c == std::string_view::npos) break;
      conv.append(line.substr(p, o - p));
      std::string inner(line.substr(o + 3, c - o - 3));
      std::string target, alt;
      size_t bar = inner.find('|');
      if (bar == std::string::npos) {
        target = trim_blank(inner);
      } else {
        target = trim_blank(inner.substr(0, bar));
        alt = trim_blank(inner.substr(bar + 1));
      }
      // An embed of a note rather than a picture stays as it is. The target will stand between
      // angle brackets, which allows spaces in it but rules out angle brackets and line breaks.
      bool ok = !target.empty() && image_mime_from_ext(target) &&
                target.find_first_of("<>\r\n") == std::string::npos;
      if (!ok) {
        conv.append(line.substr(o, c + 2 - o));
      } else {
        // Text after the bar may be a display size rather than a description. For "300x200" x is 3
        // and both halves are digits, so the alt text is dropped. Text with square brackets is
        // dropped too, as it could end the label early.
        size_t x = alt.find_first_of("xX");
        if (all_digits(alt) ||
            (x != std::string::npos && all_digits(alt.substr(0, x)) && all_digits(alt.substr(x + 1))) ||
            alt.find_first_of("[]\r\n") != std::string::npos)
          alt.clear();
        conv += "![" + alt + "](<" + target + ">)";
        changed = true;
      }
      p = c + 2;
    }
    conv.append(line.substr(p));
    // Puts back the line ending that was stripped from line.
    conv.append(whole.substr(line.size()));
    out += conv;
  }
  return changed ? out : std::string(text);
}

ImageRefs image_refs_find(std::string_view text) {
  ImageRefs refs;
  std::set<std::string> dests;
  for (const auto& n : md::doc_md_parse(text)) collect_refs(n, text, refs, dests);
  // Definitions are scanned for only when a reference-style image was seen.
  if (!dests.empty()) locate_definitions(text, dests, refs);
  // Inline images and definitions come from two passes, so sorting brings them into source order.
  // The offsets hold for exactly this text, and edits built from them must be applied to the same
  // string.
  std::stable_sort(refs.located.begin(), refs.located.end(),
                   [](const ImageRefSpan& a, const ImageRefSpan& b) { return a.start < b.start; });
  return refs;
}

bool image_ref_is_nonlocal(std::string_view url) {
  // An empty URL counts as nonlocal, which keeps it away from the file lookups.
  return url.empty() || starts(url, "http://") || starts(url, "https://") || starts(url, "data:") ||
         starts(url, "//") || starts(url, "#");
}

std::optional<std::string> image_mime_from_ext(std::string_view url) {
  // Cuts the query and fragment first, then looks for the dot in the last path segment alone.
  // "a/b.PNG?v=2" gives png, while "v1.2/pic" has no extension.
  size_t cut = url.find_first_of("?#");
  std::string_view path = url.substr(0, cut);
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  static const std::map<std::string, std::string> m = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"bmp", "image/bmp"},   {"avif", "image/avif"},
      {"heic", "image/heic"}, {"heif", "image/heif"},   {"tiff", "image/tiff"}, {"tif", "image/tiff"}};
  auto it = m.find(lower(std::string(last.substr(dot + 1))));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> image_file_read_limited(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Sized by the file, so a picture costs its own bytes and not the limit.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // One byte more than needed is requested, so a file above the limit shows itself by filling the
  // extra byte. If the size cannot be read, the buffer takes the full limit plus one.
  size_t want =
      ec ? kImageFileMax + 1 : static_cast<size_t>(std::min<std::uintmax_t>(size, kImageFileMax) + 1);
  std::string buf(want, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  auto got = static_cast<size_t>(in.gcount());
  // Empty and oversized files give the same result as unreadable ones. Callers that need to tell
  // them apart check the size themselves.
  if (got == 0 || got > kImageFileMax) return std::nullopt;
  buf.resize(got);
  buf.shrink_to_fit();
  return buf;
}

std::string text_edits_apply(std::string_view text, std::vector<TextEdit> edits) {
  if (edits.empty()) return std::string(text);
  // Edits may come in any order, but they must lie within the text and must not overlap: e.start -
  // at is unsigned and would wrap. Edits with the same start keep their given order.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
  std::string out;
  size_t at = 0;
  for (const auto& e : edits) {
    // Offsets refer to the original text, so earlier replacements do not shift later ones.
    // Replacing 1 to 3 of "abcdef" with "X" copies "a", adds "X" and goes on at "d".
    out.append(text.substr(at, e.start - at));
    out += e.text;
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

std::optional<fs::path> image_path_resolve(std::string_view url, const std::optional<fs::path>& base,
                                           bool strict) {
  fs::path p{std::string(url)};
  // Strict mode accepts just relative paths to existing files below the base. Both sides are made
  // canonical first, so ".." and symbolic links are resolved before the comparison.
  if (strict) {
    if (p.is_absolute() || !base) return std::nullopt;
    std::error_code ec;
    fs::path cb = fs::canonical(*base, ec);
    if (ec) return std::nullopt;
    fs::path cj = fs::canonical(*base / p, ec);
    if (ec) return std::nullopt;
    auto bi = cb.begin(), ji = cj.begin();
    // Comparing by path component rather than by text keeps /a/bc from passing as a path below
    // /a/b.
    for (; bi != cb.end(); ++bi, ++ji)
      if (ji == cj.end() || *bi != *ji) return std::nullopt;
    return cj;
  }
  // Outside strict mode the path is put together without checking that anything exists there.
  if (p.is_absolute() || !base) return p;
  return *base / p;
}

std::optional<fs::path> image_path_canonical(const std::optional<fs::path>& base, std::string_view url) {
  auto p = image_path_resolve(url, base, false);
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(*p, ec);
  if (ec) return std::nullopt;
  return c;
}

ExportImages export_image_resolve(std::string_view text, const std::optional<fs::path>& base) {
  ExportImages out;
  // The offsets found below belong to the converted text, so the edits at the end are applied to
  // conv and not to the caller's text.
  std::string conv = wiki_embeds_convert(text);
  ImageRefs refs = image_refs_find(conv);
  std::set<std::string> reported;
  for (const auto& u : refs.unlocated)
    if (!image_ref_is_nonlocal(u) && reported.insert(u).second)
      out.problems.push_back({u, "格式不支持", "图片地址的写法认不出，没改"});
  std::map<std::string, std::optional<std::string>> by_url;  // URL text -> packaged name (none: failed)
  std::map<std::string, std::string> by_path;                // canonical path -> name
  std::set<std::string> names;
  std::uint64_t total = 0;
  std::vector<TextEdit> edits;
  for (const auto& r : refs.located) {
    if (image_ref_is_nonlocal(r.url)) continue;
    // A repeated URL reuses its first outcome. After a success it just gets another edit; after a
    // failure it is left alone, as the problem has been recorded already.
    auto seen = by_url.find(r.url);
    if (seen != by_url.end()) {
      if (seen->second) edits.push_back({r.start, r.end, "images/" + *seen->second});
      continue;
    }
    auto fail = [&](const char* reason, const char* detail) {
      by_url[r.url] = std::nullopt;
      out.problems.push_back({r.url, reason, detail});
    };
    if (!image_mime_from_ext(r.url)) {
      fail("格式不支持", "不是认得的图片格式");
      continue;
    }
    // The spelling as written is tried first, so a file whose name really contains "%20" is found
    // before the decoded form. URLs with an encoded slash, backslash or dot are not decoded,
    // because that would add path separators or dots to the path.
    std::vector<std::string> cands = {r.url};
    std::string lu = lower(r.url);
    if (lu.find("%2f") == std::string::npos && lu.find("%5c") == std::string::npos &&
        lu.find("%2e") == std::string::npos)
      if (auto d = percent_decode(r.url); d && *d != r.url) cands.push_back(*d);
    std::optional<fs::path> canon;
    for (const auto& c : cands)
      if ((canon = image_path_canonical(base, c))) break;
    if (!canon) {
      fail("找不到文件", "不存在");
      continue;
    }
    // Different spellings such as "a.png" and "./a.png" lead to one canonical path, so the file is
    // packed once and both references get the same name.
    if (auto p = by_path.find(canon->string()); p != by_path.end()) {
      by_url[r.url] = p->second;
      edits.push_back({r.start, r.end, "images/" + p->second});
      continue;
    }
    auto bytes = image_file_read_limited(*canon);
    if (!bytes) {
      // The reader gives one answer for all failures, so the size is looked up again to choose
      // between unreadable and too large.
      std::error_code ec;
      auto sz = fs::file_size(*canon, ec);
      if (ec || sz <= kImageFileMax)
        fail("找不到文件", "读不出或是空文件");
      else
        fail("文件太大", "单张图片超过 20 MB");
      continue;
    }
    std::string name = package_name(*canon);
    // Files from different folders can share a name. A second pic.png becomes pic-2.png, a third
    // pic-3.png, with the number placed before the extension.
    if (names.count(name)) {
      std::string b = name, ext;
      size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0) {
        b = name.substr(0, dot);
        ext = name.substr(dot);
      }
      for (unsigned n = 2;; ++n) {
        std::string c = b + "-" + std::to_string(n) + ext;
        if (!names.count(c)) {
          name = c;
          break;
        }
      }
    }
    // The total is checked before a name or path is recorded, so a refused picture reserves
    // nothing and a smaller one after it can still fit.
    if (total + bytes->size() > kImagePackageMax) {
      fail("文件太大", "整包图片合计超过 1 GB");
      continue;
    }
    // The size has to be added before the bytes are moved into the result below.
    total += bytes->size();
    names.insert(name);
    by_path[canon->string()] = name;
    by_url[r.url] = name;
    out.images.push_back({name, std::move(*bytes)});
    edits.push_back({r.start, r.end, "images/" + name});
  }
  out.markdown = text_edits_apply(conv, std::move(edits));
  return out;
}

// ---- journaled folders ----

fs::path list_sidecar_path(const fs::path& folder) {
  // A path with a trailing slash has no file name, so it is shortened until one appears. Both
  // "out" and "out/" give "out.list" beside the folder.
  fs::path f = folder;
  while (!f.empty() && !f.has_filename()) f = f.parent_path();
  return f.parent_path() / (f.filename().string() + ".list");
}

void listed_file_write(const fs::path& folder, const std::string& relative, std::string_view bytes,
                       const fs::path& journal) {
  fs::path full = folder / relative;
  // The x mode makes the open fail if the file exists. Nothing is overwritten, and the list names
  // just files that this function created.
  std::FILE* f = std::fopen(full.c_str(), "wbx");
  if (!f) throw Error(std::strerror(errno)).wrap("建不了 " + full.string());
  std::string line;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : relative) {
    // Escaping control characters keeps a line break in a name from splitting the entry, and
    // escaping the percent sign itself makes decoding unambiguous: "%" is 0x25 and becomes "%25".
    if (c < 0x20 || c == 0x7F || c == '%' || c >= 0x80) {
      line += '%';
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  // A file this call created is not left half-written when it fails; every
  // failure reads as the file that could not be made.
  auto fail = [&](std::string cause) {
    if (f) std::fclose(f);
    std::error_code ec;
    fs::remove(full, ec);  // the error thrown below is the one that matters
    return Error(std::move(cause)).wrap("建不了 " + full.string());
  };
  // The journal names the file on disk before the file gets any content.
  try {
    platform::append_synced(journal, line);
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  // If this or a later step fails, the file is removed but its line stays in the list. Removal
  // copes with that by accepting entries whose file is gone.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    throw fail(std::strerror(errno));
  if (std::fflush(f) != 0) throw fail(std::strerror(errno));
  int closed = std::fclose(f);
  // fclose gives up the stream even when it reports an error, so the pointer is cleared before
  // fail could close it a second time.
  f = nullptr;
  if (closed != 0) throw fail(std::strerror(errno));
}

// A list that does not exist counts as removed.
void list_sidecar_remove(const fs::path& folder) {
  std::error_code ec;
  fs::remove(list_sidecar_path(folder), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error(ec.message()).wrap("删不掉 " + list_sidecar_path(folder).string());
}

bool listed_folder_remove(const fs::path& folder) {
  std::error_code ec;
  auto st = fs::symlink_status(folder, ec);
  // Used when there is no real directory to empty. It drops the list and returns true if nothing
  // is left at the path.
  auto journal_only = [&] {
    try {
      list_sidecar_remove(folder);
    } catch (const Error&) {
    }
    return !fs::exists(fs::symlink_status(folder, ec));
  };
  // A symbolic link in place of the folder is not followed, so whatever it points to is left
  // alone.
  if (ec || !fs::exists(st) || fs::is_symlink(st) || !fs::is_directory(st)) return journal_only();
  auto real_dir = [&](const fs::path& p) {
    std::error_code e;
    auto s = fs::symlink_status(p, e);
    return !e && fs::is_directory(s) && !fs::is_symlink(s);
  };
  // The images directory is tried even when the list is missing or names nothing in it.
  std::vector<fs::path> dirs = {"images"};
  if (auto text = [&]() -> std::optional<std::string> {
        std::ifstream in(list_sidecar_path(folder), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
      }()) {
    size_t i = 0;
    while (i < text->size()) {
      size_t nl = text->find('\n', i);
      std::string line = text->substr(i, nl == std::string::npos ? std::string::npos : nl - i);
      i = nl == std::string::npos ? text->size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto dec = percent_decode(line);
      if (!dec || dec->empty()) continue;
      fs::path rel(*dec);
      // Accepts plain relative paths alone: no root, no dot or dot-dot component, and no empty one
      // such as a trailing slash leaves.
      bool plain = !rel.has_root_path();
      for (const auto& c : rel)
        if (c == "." || c == ".." || c.empty()) plain = false;
      if (!plain) continue;
      std::vector<fs::path> parents;
      for (fs::path p = rel.parent_path(); !p.empty(); p = p.parent_path()) parents.push_back(p);
      // Each parent has to be a real directory, because a symbolic link on the way would move the
      // deletion outside the folder.
      if (!std::all_of(parents.begin(), parents.end(),
                       [&](const fs::path& p) { return real_dir(folder / p); }))
        continue;
      std::error_code e;
      fs::remove(folder / rel, e);
      // A file that is already gone still has its parents queued for removal. After other errors
      // the entry is given up.
      if (e && e != std::errc::no_such_file_or_directory) continue;
      dirs.insert(dirs.end(), parents.begin(), parents.end());
    }
  }
  try {
    list_sidecar_remove(folder);
  } catch (const Error&) {
  }
  // unique drops neighbours alone, so the paths are sorted by name first and then by depth.
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  // Deeper directories come first, "a/b" before "a", so that a parent is empty by the time its
  // turn comes.
  std::stable_sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& d : dirs)
    if (real_dir(folder / d)) fs::remove(folder / d, ec);
  return fs::remove(folder, ec) && !ec;
}

// ---- image store ----

ImageStore::ImageStore(const fs::path& input, bool server, bool no_svg)
    : strict_(server), no_svg_(no_svg), server_(server) {
  // A bare file name has an empty parent path, so the current directory stands in for it.
  if (input.has_parent_path())
    base_ = input.parent_path();
  else
    base_ = fs::path(".");
  // The limits are 200 * 1024 * 1024 and 1024 * 1024 * 1024 bytes, matching the two messages
  // below.
  budget_ = server ? 209715200ULL : 1073741824ULL;
  budget_message_ = server ? "整份导出的图片合计超过 200 MB" : "整份导出的图片合计超过 1 GB";
  remote_message_ = server ? "服务端导出不下载远程图片" : "远程图片超过 500 张，后面的没下载";
}

void ImageStore::predownload(std::string_view markdown, bool allow_loopback) {
  std::vector<std::string> urls;
  std::set<std::string> seen;
  for (const auto& e : md_events(markdown)) {
    if (e.kind != kiv::html::Event::Start || e.tag != kiv::html::Tag::image) continue;
    const std::string& u = e.destination;
    // Duplicates are dropped while document order is kept, so the limit below favours the pictures
    // that come first.
    if ((starts(u, "http://") || starts(u, "https://")) && seen.insert(u).second) urls.push_back(u);
  }
  // With a limit of 0 a server export puts all remote URLs into skipped_ and returns before any
  // thread starts.
  const size_t limit = server_ ? 0 : 500;
  for (size_t i = limit; i < urls.size(); ++i) skipped_.insert(urls[i]);
  if (urls.size() > limit) urls.resize(limit);
  if (urls.empty()) return;
  platform::TempDir work;
  std::mutex mu;
  std::uint64_t total = 0;
  std::atomic<size_t> next{0};
  // Each worker takes the next index from the atomic counter, so no URL is fetched twice.
  // Downloading and reading happen outside the lock, which is what lets the workers run side by
  // side.
  auto worker = [&] {
    for (size_t i; (i = next++) < urls.size();) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (budget_exhausted_) return;
      }
      fs::path file = work.path() / std::to_string(i);
      try {
        download_to_file(urls[i], file, kImageFileMax, 0, allow_loopback);
      } catch (const std::exception&) {
        continue;  // reported when the writer meets the picture
      }
      auto bytes = image_file_read_limited(file);
      std::error_code ec;
      fs::remove(file, ec);
      if (!bytes) continue;
      std::lock_guard<std::mutex> lock(mu);
      // The budget counts pictures in the order they finish, not in document order. The first one
      // that does not fit sets the flag, and the workers stop when they next check it.
      if (total + bytes->size() > budget_) {
        budget_exhausted_ = true;
        return;
      }
      total += bytes->size();
      downloaded_[urls[i]] = std::move(*bytes);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min<size_t>(4, urls.size()); ++t) threads.emplace_back(worker);
  // The threads use locals of this function by reference, so they have to be joined before it
  // returns.
  for (auto& t : threads) t.join();
}

std::pair<bool, size_t> ImageStore::refuse(const std::string& key, const std::string& url, std::string reason,
                                           std::string detail) {
  problems_.push_back({url, std::move(reason), std::move(detail)});
  // Remembering the refusal under the key means that a repeated picture returns early in add and
  // its problem is listed once.
  outcomes_[key] = {false, 0};
  return {false, 0};
}

std::pair<bool, size_t> ImageStore::add(const std::string& url) {
  // Local pictures are keyed by canonical path, so different spellings share one stored item.
  // Other URLs, and paths that cannot be resolved, serve as their own key.
  std::string key = url;
  bool local = !image_ref_is_nonlocal(url);
  if (local)
    if (auto p = image_path_resolve(url, base_, strict_)) {
      std::error_code ec;
      auto c = fs::canonical(*p, ec);
      if (!ec) key = c.string();
    }
  if (auto it = outcomes_.find(key); it != outcomes_.end()) return it->second;
  std::string bytes;
  if (starts(url, "http://") || starts(url, "https://")) {
    if (server_ || skipped_.count(url)) return refuse(key, url, "下载不到", remote_message_);
    auto d = downloaded_.find(url);
    // Downloads were attempted earlier, so a missing entry means failure. The exhausted flag
    // decides whether the budget or the download is given as the reason.
    if (d == downloaded_.end())
      return budget_exhausted_ ? refuse(key, url, "文件太大", budget_message_)
                               : refuse(key, url, "下载不到", "远程图片下载失败");
    // The bytes can be moved out because the outcome is stored under the same URL before this
    // function returns, and a later call does not get this far.
    bytes = std::move(d->second);
    downloaded_.erase(d);
  } else if (starts(url, "data:")) {
    std::string_view rest = std::string_view(url).substr(5);
    size_t comma = rest.find(',');
    std::optional<std::string> dec;
    // The marker has to stand directly before the comma, and the length test keeps comma - 7 from
    // wrapping. The longest text let through is 27962028 characters, the base64 length of 20 MiB:
    // 20971520 / 3 rounds up to 6990507 groups of 4.
    if (comma != std::string_view::npos && rest.substr(0, comma).size() >= 7 &&
        rest.substr(comma - 7, 7) == ";base64" && rest.size() - comma - 1 < 27962029)
      dec = base64_text_decode(trim_ws(rest.substr(comma + 1)));
    if (!dec || dec->empty()) return refuse(key, url, "格式不支持", "内嵌图片数据读不出");
    bytes = std::move(*dec);
  } else if (starts(url, "//")) {
    return refuse(key, url, "下载不到", "缺 http(s): 开头的网址");
  } else if (!local) {
    return refuse(key, url, "格式不支持", "不是图片地址");
  } else {
    auto p = image_path_resolve(url, base_, strict_);
    std::error_code ec;
    if (!p || !fs::exists(*p, ec)) return refuse(key, url, "找不到文件", "不存在或不在允许的目录内");
    auto sz = fs::file_size(*p, ec);
    if (ec) return refuse(key, url, "找不到文件", "文件不存在或打不开");
    if (sz > kImageFileMax) return refuse(key, url, "文件太大", "单张超过 20 MB");
    if (sz == 0) return refuse(key, url, "找不到文件", "文件为空");
    auto b = image_file_read_limited(*p);
    if (!b) return refuse(key, url, "找不到文件", "文件读不出");
    bytes = std::move(*b);
  }
  // The bytes decide the format and with it the stored extension, whatever the URL or the data
  // header claims.
  auto fmt = sniff_format(bytes);
  if (!fmt) return refuse(key, url, "格式不支持", "不是认得的图片格式");
  StoredImage item;
  item.ext = fmt->first;
  item.mime = fmt->second;
  if (item.ext != "svg") item.size = image_dimensions(bytes);
  if (item.ext == "svg" && no_svg_) return refuse(key, url, "格式不支持", "放不进 SVG");
  if (item.ext == "svg" && !svg_well_formed(bytes))
    return refuse(key, url, "格式不支持", "SVG 不是规范的 SVG 文档");
  if (item.ext == "webp" || item.ext == "tiff" || item.ext == "bmp") {
    // Checked before decoding, so an oversized picture costs no pixel memory. At 4 bytes a pixel,
    // 4096 by 4096 is exactly 67108864 and passes. The 64-bit cast keeps the product from
    // overflowing.
    if (item.size && (item.size->first > 20000 || item.size->second > 20000 ||
                      std::uint64_t(item.size->first) * item.size->second * 4 > 67108864ULL))
      return refuse(key, url, "格式不支持", "图片解码失败或超过尺寸上限");
    auto raster = image_decode(bytes);
    if (!raster) return refuse(key, url, "格式不支持", "图片解码失败或超过尺寸上限");
    auto png = png_encode(raster->pixels.data(), raster->width, raster->height, raster->alpha);
    if (!png) return refuse(key, url, "格式不支持", "图片转 PNG 失败");
    // From here on the item is a PNG, so extension, type and size are all replaced together with
    // the bytes.
    bytes = std::move(*png);
    item.ext = "png";
    item.mime = "image/png";
    item.size = std::pair{raster->width, raster->height};
  }
  // The budget counts the bytes as stored, after any conversion to PNG, and not the size of the
  // source file.
  if (used_ + bytes.size() > budget_) return refuse(key, url, "文件太大", budget_message_);
  used_ += bytes.size();
  item.bytes = std::move(bytes);
  items_.push_back(std::move(item));
  // The index is the item's position in items_. It is cached so that later uses of the same
  // picture point to the same item.
  outcomes_[key] = {true, items_.size() - 1};
  return {true, items_.size() - 1};
}

std::string image_asset_name(size_t index, std::string_view ext) {
  // Indices count from 0 and names from 1, so index 0 with "png" gives images/img1.png.
  return "images/img" + std::to_string(index + 1) + "." + std::string(ext);
}

std::optional<std::string> png_encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      bool alpha) {
  png_image img;
  // libpng's simplified interface expects a zeroed structure with the version filled in before
  // use.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call has no buffer and just works out the size; the second writes the data. A row
  // stride of 0 means tightly packed rows, so pixels must hold width * height * 4 bytes with alpha
  // or * 3 without.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, nullptr)) return std::nullopt;
  // The second call sets size to the number of bytes written, so the string is cut to that length.
  out.resize(size);
  return out;
}

}  // namespace varo::exporting
