/*
 * Turns a saved web page on disk into one compressed HTML string that carries its own stylesheets
 * and pictures. The bytes are read under a size limit, decoded to text, cleaned of active and
 * hidden elements, and parsed again; local files that the cleaned page still uses are then written
 * into it before compression. Checking and packing share the same read, decode and clean steps, so
 * both refuse a page for the same reasons up to that point. Expected failures come back as a
 * Missing value in place of a result.
 */
#include "core/import/zotero/snap.h"

#include <gumbo.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/library/files.h"
#include "core/web/html_charset.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "core/web/snapshot_links.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::zotero {

namespace {

bool is_space(char c) { return html_space(c); }

std::string lower(std::string_view s) { return ascii_lower(s); }

// Drops whitespace everywhere, not just at the ends, and lowercases the rest, so " Java Script:x"
// becomes "javascript:x" and "display : none" matches "display:none".
std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!is_space(c)) out += c;
  return lower(out);
}

std::optional<std::string> attr(const GumboNode* n, const char* name) {
  return library::element_attr(n, name);
}

// Each rfind with position 0 is a prefix test. A data: URL is matched only for text/html, so
// data:image/png passes.
bool dangerous_url(std::string_view v) {
  const std::string s = squeeze(v);
  return s.rfind("javascript:", 0) == 0 || s.rfind("vbscript:", 0) == 0 || s.rfind("data:text/html", 0) == 0;
}

// Active content and what tracks a reader: never kept.
bool always_removed(const GumboNode* n) {
  // Reads the element member of the node's union, so the caller must pass an element or template
  // node.
  switch (n->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_TEMPLATE:
      return true;
    case GUMBO_TAG_META: {
      auto eq = attr(n, "http-equiv");
      return eq && lower(*eq) == "refresh";
    }
    case GUMBO_TAG_LINK: {
      // Only stylesheets and icons are kept; preloads, prefetches and the
      // like only make a reader's browser call out.
      const std::string rel = lower(attr(n, "rel").value_or(""));
      // A link with no rel counts as an empty rel and is removed. Searching for "icon" as a
      // substring also keeps "shortcut icon" and "apple-touch-icon".
      return !library::rel_has_stylesheet(rel) && rel.find("icon") == std::string::npos;
    }
    case GUMBO_TAG_IMG: {
      auto w = attr(n, "width"), h = attr(n, "height");
      auto tiny = [](const std::optional<std::string>& v) {
        if (!v) return false;
        const std::string s = squeeze(*v);
        return s == "0" || s == "1" || s == "0px" || s == "1px";
      };
      // Both sides must be 0 or 1 for a picture to count as a tracking pixel. A 1 by 200 rule line
      // stays, and so does a picture with either size missing.
      return tiny(w) && tiny(h);
    }
    default:
      return false;
  }
}

// What the page's author hid from readers.
bool hidden(const GumboNode* n) {
  // The root elements are exempt because skipping one would drop the whole page with it.
  if (n->v.element.tag == GUMBO_TAG_HTML || n->v.element.tag == GUMBO_TAG_BODY) return false;
  // The presence of the attribute is enough, whatever its value, while aria-hidden below needs the
  // value "true". Only inline styles are looked at; hiding done by a stylesheet rule is not seen
  // here.
  if (attr(n, "hidden")) return true;
  if (auto a = attr(n, "aria-hidden"); a && lower(*a) == "true") return true;
  if (auto st = attr(n, "style")) {
    const std::string s = squeeze(*st);
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos)
      return true;
  }
  return false;
}

bool attr_removed(const GumboNode*, std::string_view attr_name, std::string_view value) {
  const std::string name = lower(attr_name);
  // Matches event handlers such as onclick by prefix; the length test leaves an attribute named
  // just "on" alone.
  if (name.size() > 2 && name.compare(0, 2, "on") == 0) return true;
  if (name == "srcdoc" || name == "ping" || name == "nonce" || name == "integrity") return true;
  if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "xlink:href" ||
      name == "data" || name == "poster")
    return dangerous_url(value);
  return false;
}

// Has three outcomes: nullopt when the file can't be read, an empty string with too_big set when
// it is over the limit, and the bytes otherwise. An empty file also gives an empty string, so
// too_big must be tested to tell them apart. The flag is only ever set here, so the caller has to
// start it at false.
std::optional<std::string> read_at_most(const fs::path& p, uint64_t limit, bool& too_big) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  if (size > limit) {
    too_big = true;
    return std::string();
  }
  try {
    return platform::read_file(p);
  } catch (...) {
    // The caller reports a snapshot it cannot read.
    return std::nullopt;
  }
}

std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One byte left over gives two characters and two pads: "M" is 0x4D, v is 0x4D0000, the indexes
  // are 19 and 16, and the result is "TQ==". Two bytes left over give three characters and one
  // pad.
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The local stylesheet or picture an element uses, when it has one.
std::optional<fs::path> local_resource(const fs::path& folder, const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  std::optional<std::string> ref;
  if (n->v.element.tag == GUMBO_TAG_LINK && library::rel_has_stylesheet(attr(n, "rel").value_or("")))
    ref = attr(n, "href");
  else if (n->v.element.tag == GUMBO_TAG_IMG)
    ref = attr(n, "src");
  if (!ref) return std::nullopt;
  auto found = library::snapshot_resource_path(folder, *ref);
  if (!found || !found->second) return std::nullopt;
  // A picture whose extension has no known image type can't be given a data URL, so it is treated
  // as having no local file and keeps its src.
  if (n->v.element.tag == GUMBO_TAG_IMG && !library::image_mime_by_ext(found->first)) return std::nullopt;
  return found->first;
}

// Visits a parent before its children, in document order. Text and comment nodes are passed over.
void each_element(const GumboNode* n, const std::function<void(const GumboNode*)>& f) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
  f(n);
  for (unsigned i = 0; i < n->v.element.children.length; ++i)
    each_element(static_cast<const GumboNode*>(n->v.element.children.data[i]), f);
}

struct Decoded {
  CleanedPage page;
  DecodedHtml text;
};

std::variant<Decoded, Missing> decode_and_clean(const fs::path& html,
                                                const std::optional<std::string>& charset) {
  auto bytes = snapshot_read(html);
  if (auto* m = std::get_if<Missing>(&bytes)) return *m;
  Decoded d;
  // A charset given by the caller is handed to the detection along with the bytes; the result also
  // records the encoding used and whether there was a conflict or loss.
  d.text = html_charset_detect(std::get<std::string>(bytes),
                               charset ? std::optional<std::string_view>(*charset) : std::nullopt, false);
  auto cleaned = snapshot_clean(d.text.text);
  if (!cleaned) return Missing::SnapshotRefused;
  d.page = std::move(*cleaned);
  // A snapshot is never packed half: a stylesheet or picture still in the
  // cloud stops it.
  auto doc = library::html_parse_text(d.page.html);
  bool placeholder = false;
  const fs::path folder = html.parent_path();
  if (doc->root())
    each_element(doc->root(), [&](const GumboNode* n) {
      if (auto p = local_resource(folder, n); p && library::is_cloud_placeholder(*p)) placeholder = true;
    });
  if (placeholder) return Missing::Placeholder;
  return d;
}

}  // namespace

std::optional<CleanedPage> snapshot_clean(std::string_view html) {
  auto parsed = library::snapshot_html_parse(html);
  auto* doc = std::get_if<std::unique_ptr<meta::HtmlDoc>>(&parsed);
  if (!doc) return std::nullopt;
  CleanedPage page;
  // Writing the page with no hooks gives the visible amount before cleaning, measured the same way
  // as the later counts.
  page.visible_before = html_page_write(**doc, {}).visible;
  // Comments go too: conditional comments can carry scripts.
  auto clean = [&](bool gentle) {
    HtmlWriteHooks hooks;
    // The gentle pass keeps hidden elements but still drops everything always_removed names.
    hooks.skip = [gentle](const GumboNode* n) { return always_removed(n) || (!gentle && hidden(n)); };
    hooks.drop_attr = attr_removed;
    hooks.keep_comments = false;
    return html_page_write(**doc, hooks);
  };
  HtmlWritten w = clean(false);
  // Falls back when more than a fiftieth (2%) of the visible amount was lost, a sign that the
  // hidden test took real content. With 1000 before, 980 after is kept (20 * 50 is not above
  // 1000), and 979 triggers the gentle pass. The min stops the unsigned subtraction from wrapping
  // if the cleaned count is the larger.
  if (page.visible_before > 0 &&
      (page.visible_before - std::min<uint64_t>(w.visible, page.visible_before)) * 50 > page.visible_before) {
    w = clean(true);
    page.fell_back = true;
  }
  page.visible_after = w.visible;
  page.html = std::move(w.html);
  return page;
}

std::variant<std::string, Missing> snapshot_read(const fs::path& html) {
  if (library::is_cloud_placeholder(html)) return Missing::Placeholder;
  std::error_code ec;
  const auto size = fs::file_size(html, ec);
  if (ec) return Missing::SnapshotUnreadable;
  if (size > kSnapshotFileLimit) return Missing::SnapshotRefused;
  try {
    std::string bytes = platform::read_file(html);
    // Checked again because the file may have grown between the size query and the read.
    if (bytes.size() > kSnapshotFileLimit) return Missing::SnapshotRefused;
    return bytes;
  } catch (...) {
    // Reported as an unreadable snapshot.
    return Missing::SnapshotUnreadable;
  }
}

// Runs the shared steps and discards the page. Passing does not promise that packing succeeds,
// since that also has to read the linked files and compress.
std::optional<Missing> snapshot_check(const fs::path& html, const std::optional<std::string>& charset) {
  auto d = decode_and_clean(html, charset);
  if (auto* m = std::get_if<Missing>(&d)) return *m;
  return std::nullopt;
}

std::variant<PackedSnapshot, Missing> snapshot_pack(const fs::path& html,
                                                    const std::optional<std::string>& charset) {
  auto decoded = decode_and_clean(html, charset);
  if (auto* m = std::get_if<Missing>(&decoded)) return *m;
  const Decoded& d = std::get<Decoded>(decoded);
  PackedSnapshot out;
  auto doc = library::html_parse_text(d.page.html);
  const fs::path folder = html.parent_path();
  // One budget is shared by all stylesheets and pictures in document order. A file larger than
  // what remains is left as a link, and a smaller one after it may still fit.
  uint64_t budget = kSnapshotInlineBudget;
  std::optional<Missing> failure;
  // Keyed by node address, so the entries only match nodes of this doc. The same parse must be
  // passed to html_page_write below and must outlive both maps.
  std::map<const GumboNode*, std::string> styles, images;
  if (doc->root())
    each_element(doc->root(), [&](const GumboNode* n) {
      // The walk can't be broken off, so after the first failure the remaining visits return at
      // once and that first reason is the one reported.
      if (failure) return;
      auto p = local_resource(folder, n);
      if (!p) return;
      bool too_big = false;
      auto bytes = read_at_most(*p, budget, too_big);
      if (!bytes) {
        failure = library::is_cloud_placeholder(*p) ? Missing::Placeholder : Missing::SnapshotUnreadable;
        return;
      }
      const bool img = n->v.element.tag == GUMBO_TAG_IMG;
      if (too_big) {
        if (img) ++out.tallies.images_skipped;
        return;
      }
      budget -= bytes->size();
      ++out.tallies.inlined;
      if (img) {
        images[n] = "data:" + *library::image_mime_by_ext(*p) + ";base64," + base64(*bytes);
        return;
      }
      // Read as UTF-8 with bad sequences replaced; a closing style tag in
      // it must not end the element early.
      const std::string css = textkit::utf8_bytes_replaced(*bytes);
      std::string safe;
      for (size_t i = 0; i < css.size(); ++i) {
        // Seven characters is the length of "</style". On a match in any letter case "</" is
        // written as "<\/", and the extra ++i steps past the slash, so "</STYLE>" comes out as
        // "<\/STYLE>".
        if (css[i] == '<' && css.size() - i >= 7 && css[i + 1] == '/' &&
            lower(std::string_view(css).substr(i + 2, 5)) == "style") {
          safe += "<\\/";
          ++i;
          continue;
        }
        safe += css[i];
      }
      styles[n] = "<style>" + safe + "</style>";
    });
  if (failure) return *failure;
  HtmlWriteHooks hooks;
  hooks.keep_comments = false;
  // Swaps each inlined stylesheet link for its style element in the same place, which keeps the
  // cascade order.
  hooks.replace = [&](const GumboNode* n) -> std::optional<std::string> {
    auto s = styles.find(n);
    if (s == styles.end()) return std::nullopt;
    return s->second;
  };
  // A browser may choose a srcset candidate over src, which would bypass the inlined picture.
  // Pictures that were not inlined keep theirs.
  hooks.drop_attr = [&](const GumboNode* n, std::string_view name, std::string_view) {
    return images.count(n) && lower(name) == "srcset";
  };
  hooks.attr_value = [&](const GumboNode* n, std::string_view name) -> std::optional<std::string> {
    auto i = images.find(n);
    if (i == images.end() || lower(name) != "src") return std::nullopt;
    return i->second;
  };
  const std::string page = html_page_write(*doc, hooks).html;
  // The bound is the largest size the compressed output can reach, so the buffer is big enough; it
  // is cut to the real length afterwards.
  std::string packed(ZSTD_compressBound(page.size()), '\0');
  const size_t n = ZSTD_compress(packed.data(), packed.size(), page.data(), page.size(), kSnapshotZstdLevel);
  if (ZSTD_isError(n)) return Missing::SnapshotRefused;
  packed.resize(n);
  out.packed = std::move(packed);
  out.tallies.fell_back = d.page.fell_back ? 1 : 0;
  out.tallies.charset_conflicts = d.text.conflict ? 1 : 0;
  out.tallies.charset_dirty = d.text.lossy ? 1 : 0;
  out.tallies.packed_bytes = out.packed.size();
  out.notes = nlohmann::json{{"fell_back", d.page.fell_back},
                             {"encoding", d.text.encoding},
                             {"visible_before", d.page.visible_before},
                             {"visible_after", d.page.visible_after}};
  return out;
}

}  // namespace varo::zotero
