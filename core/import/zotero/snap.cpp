#include "core/import/zotero/snap.h"

#include <gumbo.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/library/files.h"
#include "core/library/snapshot_links.h"
#include "core/web/html_charset.h"
#include "libs/platform/files.h"

namespace varo::zotero {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!is_space(c)) out += c;
  return lower(out);
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<' && !attribute)
      out += "&lt;";
    else if (c == '>' && !attribute)
      out += "&gt;";
    else if (c == '"' && attribute)
      out += "&quot;";
    else
      out += c;
  }
}

bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool raw_text(GumboTag t) {
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_XMP || t == GUMBO_TAG_NOSCRIPT ||
         t == GUMBO_TAG_IFRAME || t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES || t == GUMBO_TAG_PLAINTEXT;
}

uint64_t visible_chars(std::string_view text) {
  uint64_t n = 0;
  for (unsigned char c : text)
    if (!is_space(static_cast<char>(c)) && (c & 0xC0) != 0x80) ++n;
  return n;
}

// Writing a parsed page back as HTML, with elements left out, attributes
// dropped or rewritten and whole elements replaced.
struct Writer {
  std::function<bool(const GumboNode*)> skip;
  std::function<bool(const GumboNode*, const GumboAttribute*)> drop_attr;
  std::function<std::optional<std::string>(const GumboNode*)> replace;
  std::function<std::optional<std::string>(const GumboNode*, const GumboAttribute*)> attr_value;
  std::string out;
  uint64_t visible = 0;

  void node(const GumboNode* n, bool raw, bool hidden_text) {
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (raw) {
          out += n->v.text.text;
        } else {
          escape_into(out, n->v.text.text, false);
          if (!hidden_text) visible += visible_chars(n->v.text.text);
        }
        return;
      case GUMBO_NODE_COMMENT:
        return;  // comments are not kept: conditional comments can carry scripts
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        return;
    }
    if (skip && skip(n)) return;
    if (replace)
      if (auto r = replace(n)) {
        out += *r;
        return;
      }
    const GumboElement& el = n->v.element;
    std::string name;
    if (el.tag == GUMBO_TAG_UNKNOWN) {
      GumboStringPiece piece = el.original_tag;
      gumbo_tag_from_original_text(&piece);
      name = lower(std::string_view(piece.data, piece.length));
    } else {
      name = gumbo_normalized_tagname(el.tag);
    }
    if (name.empty()) name = "span";
    out += '<';
    out += name;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      if (drop_attr && drop_attr(n, a)) continue;
      std::optional<std::string> v = attr_value ? attr_value(n, a) : std::nullopt;
      out += ' ';
      out += a->name;
      out += "=\"";
      escape_into(out, v ? std::string_view(*v) : std::string_view(a->value), true);
      out += '"';
    }
    out += '>';
    if (is_void(el.tag)) return;
    const bool r = raw_text(el.tag);
    const bool h = hidden_text || el.tag == GUMBO_TAG_TITLE || el.tag == GUMBO_TAG_HEAD;
    for (unsigned i = 0; i < el.children.length; ++i)
      node(static_cast<const GumboNode*>(el.children.data[i]), r, h);
    out += "</";
    out += name;
    out += '>';
  }

  void document(const meta::HtmlDoc& doc) {
    const GumboNode* root = doc.root();
    if (!root) return;
    const GumboNode* d = root->parent;
    if (d && d->type == GUMBO_NODE_DOCUMENT && d->v.document.has_doctype) out += "<!DOCTYPE html>";
    node(root, false, false);
  }
};

std::optional<std::string> attr(const GumboNode* n, const char* name) { return library::element_attr(n, name); }

bool dangerous_url(std::string_view v) {
  const std::string s = squeeze(v);
  return s.rfind("javascript:", 0) == 0 || s.rfind("vbscript:", 0) == 0 || s.rfind("data:text/html", 0) == 0;
}

// Active content and what tracks a reader: never kept.
bool always_removed(const GumboNode* n) {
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
      return !library::rel_has_stylesheet(rel) && rel.find("icon") == std::string::npos;
    }
    case GUMBO_TAG_IMG: {
      auto w = attr(n, "width"), h = attr(n, "height");
      auto tiny = [](const std::optional<std::string>& v) {
        if (!v) return false;
        const std::string s = squeeze(*v);
        return s == "0" || s == "1" || s == "0px" || s == "1px";
      };
      return tiny(w) && tiny(h);
    }
    default:
      return false;
  }
}

// What the page's author hid from readers.
bool hidden(const GumboNode* n) {
  if (n->v.element.tag == GUMBO_TAG_HTML || n->v.element.tag == GUMBO_TAG_BODY) return false;
  if (attr(n, "hidden")) return true;
  if (auto a = attr(n, "aria-hidden"); a && lower(*a) == "true") return true;
  if (auto st = attr(n, "style")) {
    const std::string s = squeeze(*st);
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos)
      return true;
  }
  return false;
}

bool attr_removed(const GumboNode*, const GumboAttribute* a) {
  const std::string name = lower(a->name);
  if (name.size() > 2 && name.compare(0, 2, "on") == 0) return true;
  if (name == "srcdoc" || name == "ping" || name == "nonce" || name == "integrity") return true;
  if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "xlink:href" ||
      name == "data" || name == "poster")
    return dangerous_url(a->value);
  return false;
}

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
  if (n->v.element.tag == GUMBO_TAG_IMG && !library::image_mime_by_ext(found->first)) return std::nullopt;
  return found->first;
}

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

std::variant<Decoded, Missing> decode_and_clean(const fs::path& html, const std::optional<std::string>& charset) {
  auto bytes = snapshot_read(html);
  if (auto* m = std::get_if<Missing>(&bytes)) return *m;
  Decoded d;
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
  Writer plain;
  plain.skip = [](const GumboNode*) { return false; };
  plain.document(**doc);
  CleanedPage page;
  page.visible_before = plain.visible;

  auto clean = [&](bool gentle) {
    Writer w;
    w.skip = [gentle](const GumboNode* n) { return always_removed(n) || (!gentle && hidden(n)); };
    w.drop_attr = attr_removed;
    w.document(**doc);
    return w;
  };
  Writer w = clean(false);
  if (page.visible_before > 0 && (page.visible_before - std::min(w.visible, page.visible_before)) * 50 >
                                     page.visible_before) {
    w = clean(true);
    page.fell_back = true;
  }
  page.visible_after = w.visible;
  page.html = std::move(w.out);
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
    if (bytes.size() > kSnapshotFileLimit) return Missing::SnapshotRefused;
    return bytes;
  } catch (...) {
    return Missing::SnapshotUnreadable;
  }
}

std::optional<Missing> snapshot_check(const fs::path& html, const std::optional<std::string>& charset) {
  auto d = decode_and_clean(html, charset);
  if (auto* m = std::get_if<Missing>(&d)) return *m;
  return std::nullopt;
}

std::variant<PackedSnapshot, Missing> snapshot_pack(const fs::path& html, const std::optional<std::string>& charset) {
  auto decoded = decode_and_clean(html, charset);
  if (auto* m = std::get_if<Missing>(&decoded)) return *m;
  const Decoded& d = std::get<Decoded>(decoded);
  PackedSnapshot out;
  auto doc = library::html_parse_text(d.page.html);
  const fs::path folder = html.parent_path();
  uint64_t budget = kSnapshotInlineBudget;
  std::optional<Missing> failure;
  std::map<const GumboNode*, std::string> styles, images;
  if (doc->root())
    each_element(doc->root(), [&](const GumboNode* n) {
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
      std::string css;
      for (size_t i = 0; i < bytes->size();) {
        const unsigned char c = (*bytes)[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes->size();
        for (size_t k = 1; ok && k < len; ++k) ok = ((*bytes)[i + k] & 0xC0) == 0x80;
        if (ok) {
          css.append(*bytes, i, len);
          i += len;
        } else {
          css += "\xEF\xBF\xBD";
          ++i;
        }
      }
      std::string safe;
      for (size_t i = 0; i < css.size(); ++i) {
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
  Writer w;
  w.replace = [&](const GumboNode* n) -> std::optional<std::string> {
    auto s = styles.find(n);
    if (s == styles.end()) return std::nullopt;
    return s->second;
  };
  w.drop_attr = [&](const GumboNode* n, const GumboAttribute* a) {
    return images.count(n) && lower(a->name) == "srcset";
  };
  w.attr_value = [&](const GumboNode* n, const GumboAttribute* a) -> std::optional<std::string> {
    auto i = images.find(n);
    if (i == images.end() || lower(a->name) != "src") return std::nullopt;
    return i->second;
  };
  w.document(*doc);
  std::string packed(ZSTD_compressBound(w.out.size()), '\0');
  const size_t n = ZSTD_compress(packed.data(), packed.size(), w.out.data(), w.out.size(), kSnapshotZstdLevel);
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
