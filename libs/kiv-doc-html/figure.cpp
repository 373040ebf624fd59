/*
 * Turns an image's events into HTML and local picture files into data URIs. HtmlWriter picks the
 * kind of output at the image's start, gathers the inner events as plain alt text while the image
 * is open, and writes the markup when the depth count returns to zero. Footnote references inside
 * an image are set aside as finished HTML with their byte offsets, so that a caption can take them
 * back in place after escaping. resolve_image_src uses no writer state and returns the reference
 * as written when a file can't be embedded.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/kiv-doc-html/html_writer.h"
#include "libs/textkit/utf8.h"

namespace kiv::html {

namespace {

// A run of blanks at either end is kept as one space, not trimmed: "  a   b " gives " a b ".
// Non-breaking spaces pass through untouched.
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

std::string encode_cp(char32_t c) {
  std::string out;
  textkit::utf8_append(out, c);
  return out;
}

// The loop tests i + 2 < size, since size - 2 would wrap on short input. "abc" packs to 0x616263,
// indices 24, 22, 9 and 35, giving YWJj; a lone "a" gives YQ==.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts, bytes from 0x80 up could sign-extend and push v >> 18 past the
    // 64-character table.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

void HtmlWriter::image_start(const Event& e) {
  image_depth_ = 1;
  alt_.clear();
  positions_.clear();
  fragments_.clear();
  FigurePlanEntry entry;
  // Taken before the source is judged, so a rejected image uses up its entry too and later images
  // stay matched with theirs.
  if (!plan_.empty()) {
    entry = plan_.front();
    plan_.pop_front();
  }
  // With a resolver set, its answer alone decides and nullopt rejects the image; url_is_safe is
  // asked here only when there is none.
  std::optional<std::string> src =
      resolver_ ? resolver_(e.destination) : std::optional<std::string>(e.destination);
  if (resolver_ == nullptr && !url_is_safe(e.destination)) src.reset();
  if (!src) {
    pending_ = Pending::rejected;
    return;
  }
  pending_src_ = html_escape_attr(*src);
  if (entry.figure && !in_cell_) {
    pending_ = Pending::figure;
    pending_caption_ = entry.caption;
  } else {
    pending_ = Pending::inline_image;
  }
}

void HtmlWriter::image_event(const Event& e) {
  switch (e.kind) {
    case Event::Start:
      // A nested image only deepens the count: its text joins the outer alt text and its own
      // source is not used.
      if (e.tag == Tag::image) ++image_depth_;
      break;
    case Event::End:
      if (e.tag == Tag::image && --image_depth_ == 0) image_finish();
      break;
    case Event::Text:
    case Event::Code:
    case Event::InlineMath:
    case Event::DisplayMath:
      alt_ += e.text;
      break;
    case Event::SoftBreak:
    case Event::HardBreak:
      alt_ += ' ';
      break;
    case Event::FootnoteReference:
      // The two lists must grow together, since image_finish pairs them by order. alt_ itself gets
      // nothing for the reference.
      fragments_.push_back(footnote_ref_html(e.text));
      positions_.push_back(alt_.size());
      break;
    default:
      break;
  }
}

void HtmlWriter::image_finish() {
  std::optional<std::string> placeholder;
  // Finds a private-use character absent from the alt text, to mark where references go. If all
  // are taken there is no mark, and the fragments follow the image instead.
  for (char32_t c = 0xF8FF; c >= 0xE000 && !placeholder; --c)
    if (alt_.find(encode_cp(c)) == std::string::npos) placeholder = encode_cp(c);
  std::string caption = alt_;
  if (placeholder && !positions_.empty()) {
    caption.clear();
    std::size_t prev = 0;
    for (std::size_t p : positions_) {
      caption += alt_.substr(prev, p - prev) + *placeholder;
      prev = p;
    }
    caption += alt_.substr(prev);
  }
  // Marks are swapped for fragments after escaping, because escaping the fragments would turn
  // their tags into visible text.
  auto with_fragments = [&](const std::string& text) {
    std::string esc = html_escape_text(text);
    if (!placeholder) return esc;
    std::string out;
    for (std::size_t i = 0; i < esc.size();) {
      if (esc.compare(i, placeholder->size(), *placeholder) == 0) {
        if (!fragments_.empty()) {
          out += fragments_.front();
          fragments_.pop_front();
        }
        i += placeholder->size();
      } else {
        out += esc[i++];
      }
    }
    return out;
  };
  switch (pending_) {
    case Pending::none:
      break;
    case Pending::rejected:
      out_ += with_fragments(caption);
      break;
    case Pending::inline_image: {
      std::string alt = html_escape_attr(collapse(alt_));
      if (!theme_)
        out_ += open_tag("img", " src=\"" + pending_src_ + "\" alt=\"" + alt + "\"");
      else
        out_ += "<img src=\"" + pending_src_ + "\" alt=\"" + alt +
                "\" style=\"max-width:100%;height:auto;vertical-align:middle;\">";
      break;
    }
    case Pending::figure: {
      close_raw_all();
      bool para = !para_starts_.empty();
      if (para) {
        std::string open = open_tag("p");
        std::size_t start = para_starts_.back();
        // If out_ ends with the bare opening tag, that tag is cut off; otherwise the text before
        // the figure gets its own closed paragraph.
        if (out_.size() == start + open.size() && out_.compare(start, open.size(), open) == 0)
          out_.resize(start);
        else
          out_ += "</p>\n";
      }
      std::string alt = pending_caption_ ? html_escape_attr(collapse(alt_)) : "";
      out_ += open_tag("figure") + open_tag("img", " src=\"" + pending_src_ + "\" alt=\"" + alt + "\"");
      if (pending_caption_)
        out_ += open_tag("figcaption") + with_fragments(collapse(caption)) + "</figcaption>";
      out_ += "</figure>\n";
      if (para) {
        // The new start lets a second figure right after this one find its opening tag still bare
        // and cut it.
        para_starts_.back() = out_.size();
        out_ += open_tag("p");
      }
      break;
    }
  }
  // Whatever no caption took is written here, so references in an inline image's alt text appear
  // right after the img.
  for (const auto& f : fragments_) out_ += f;
  fragments_.clear();
  pending_ = Pending::none;
}

std::optional<std::string> resolve_image_src(const std::string& ref, const std::string& base, bool confined) {
  if (!url_is_safe(ref)) return std::nullopt;
  std::string lower;
  for (char c : ref) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ref.empty() || lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
      lower.rfind("data:", 0) == 0 || ref.rfind("//", 0) == 0 || ref[0] == '#')
    return ref;
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".svg", "image/svg+xml"}, {".bmp", "image/bmp"},   {".avif", "image/avif"}};
  std::filesystem::path rel(ref);
  std::string ext = rel.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto type = types.find(ext);
  if (type == types.end()) return ref;
  std::filesystem::path file = rel.is_absolute() ? rel : std::filesystem::path(base) / rel;
  std::error_code ec;
  auto canon = std::filesystem::weakly_canonical(file, ec);
  if (ec) return ref;
  // Both paths are canonical before they are compared, so ".." parts and links are resolved first.
  // With base /d, "../x.png" becomes /x.png, whose relative path starts with ".." and is returned
  // unread.
  if (confined) {
    auto root = std::filesystem::weakly_canonical(base, ec);
    auto r = canon.lexically_relative(root);
    if (ec || r.empty() || *r.begin() == "..") return ref;
  }
  // A missing file sets ec and falls back here as well; sizes from 1 byte to 20 MiB are embedded.
  auto size = std::filesystem::file_size(canon, ec);
  if (ec || size < 1 || size > 20971520) return ref;
  std::ifstream in(canon, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return "data:" + type->second + ";base64," + base64(ss.str());
}

}  // namespace kiv::html
