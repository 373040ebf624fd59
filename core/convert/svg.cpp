/*
 * Extracts the readable text of an SVG file as Markdown paragraphs. The file is size-checked, read
 * and parsed, then a recursive reader walks the tree and gathers title, description and text
 * elements. The description comes first, followed by the texts in document order; the title goes
 * out separately and becomes body text only when there is nothing else. Files that are not SVG,
 * are cut short, nest too deeply or hold no text raise an error.
 */
#include "core/convert/svg.h"

#include <fmt/format.h>

#include <optional>
#include <pugixml.hpp>
#include <system_error>

#include "core/convert/doc_nodes.h"
#include "core/convert/read_text.h"
#include "core/convert/xml_errors.h"
#include "core/items/text_util.h"
#include "core/library/text.h"

namespace varo {

namespace {

// Equals 256 times 1048576, so the error message prints 256 as the limit.
constexpr std::uint64_t kMaxSvgBytes = 268'435'456;

std::string_view local(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Tells characters from scripts written without spaces between words, chiefly CJK and full-width
// forms, for which joined lines get no space.
bool wide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Blank text becomes nullopt, so a title of white space counts as absent and a later one can still
// be taken.
std::optional<std::string> normalize_space(std::string_view s) {
  std::string out = items::collapse_whitespace(s);
  if (out.empty()) return std::nullopt;
  return out;
}

// Character references decoded where they are valid; anything else (an
// HTML name such as &nbsp;) stays as written.
std::string decode_references(std::string_view s) {
  // Decodes in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again. When a reference
  // is not recognized only the "&" is copied and scanning resumes right after it, so in "a & b
  // &lt;" the second one is still decoded.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const auto semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s[i++];
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    std::optional<char32_t> cp;
    if (ref == "amp")
      cp = '&';
    else if (ref == "lt")
      cp = '<';
    else if (ref == "gt")
      cp = '>';
    else if (ref == "quot")
      cp = '"';
    else if (ref == "apos")
      cp = '\'';
    else if (ref.size() > 2 && (ref[1] == 'x' || ref[1] == 'X') && ref[0] == '#') {
      std::uint32_t v = 0;
      // At most eight hex digits after "#x" fit into 32 bits. Longer input may wrap v, but ok is
      // false by then and the value is discarded.
      bool ok = ref.size() <= 10;
      for (char c : ref.substr(2)) {
        const int d = std::isxdigit(static_cast<unsigned char>(c))
                          ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10)
                          : -1;
        if (d < 0)
          ok = false;
        else
          v = v * 16 + static_cast<std::uint32_t>(d);
      }
      if (ok) cp = v;
    } else if (ref.size() > 1 && ref[0] == '#') {
      std::uint32_t v = 0;
      bool ok = ref.size() <= 9;
      for (char c : ref.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
          ok = false;
        else
          v = v * 10 + static_cast<std::uint32_t>(c - '0');
      }
      if (ok) cp = v;
    }
    // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode, so such
    // references stay as written.
    if (cp && *cp <= 0x10FFFF && !(*cp >= 0xD800 && *cp < 0xE000)) {
      items::utf8_append(out, *cp);
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Holds the results and the walk's state. Only one capture runs at a time: title and description
// gather in captured, while a text element fills line, which moves into lines at each break and
// ends up joined in texts.
struct Reader {
  std::optional<std::string> title, desc;
  std::vector<std::string> texts;
  enum class Capture { None, Title, Desc, Text } capture = Capture::None;
  std::string captured;
  std::vector<std::string> lines;
  std::string line;

  void end_line() {
    if (!items::trim_ws(line).empty()) lines.push_back(line);
    line.clear();
  }

  // Text met while nothing is being captured is dropped.
  void append(std::string_view text) {
    if (capture == Capture::Text)
      line += text;
    else if (capture != Capture::None)
      captured += text;
  }

  // Closes the last line, then joins the lines into one paragraph, skipping blank ones and leaving
  // both buffers empty for the next text element.
  void finish_text() {
    lines.push_back(std::move(line));
    line.clear();
    std::string text;
    for (const auto& l : lines) {
      auto p = normalize_space(l);
      if (!p) continue;
      if (!text.empty()) {
        // Steps back over UTF-8 continuation bytes to the lead byte of the last character. In a
        // six-byte text ending in a three-byte character, back goes from 6 to 4 and then to 3.
        std::size_t i = 0, back = text.size();
        while (back > 0 && (static_cast<unsigned char>(text[back - 1]) & 0xC0) == 0x80) --back;
        if (back > 0) --back;
        std::size_t j = back;
        const char32_t last = items::utf8_next(text, j);
        const char32_t first = items::utf8_next(*p, i);
        // One wide neighbour is enough to suppress the space: "Hello" and "world" get one, two
        // lines of Chinese do not.
        if (!wide(last) && !wide(first)) text += ' ';
      }
      text += *p;
    }
    lines.clear();
    if (!text.empty()) texts.push_back(std::move(text));
  }

  void walk(const pugi::xml_node& node, std::size_t depth) {
    for (const auto& child : node.children()) {
      if (child.type() == pugi::node_pcdata) {
        append(decode_references(child.value()));
        continue;
      }
      if (child.type() == pugi::node_cdata) {
        // CDATA is literal by definition, so references in it are not decoded.
        append(library::utf8_lossy(child.value()));
        continue;
      }
      if (child.type() != pugi::node_element) continue;
      const std::string_view name = local(child.name());
      const std::size_t d = depth + 1;
      // Written empty: a tag that starts and ends nothing.
      if (!child.first_child()) continue;
      if (name == "style" || name == "script" || name == "metadata" || name == "clipPath" || name == "mask")
        continue;
      bool started = false;
      if (capture == Capture::None) {
        // The root has depth 1, so only its direct children qualify. A title deeper in the
        // drawing, for instance on a group, is passed over.
        if (name == "title" && d == 2 && !title) {
          capture = Capture::Title;
          started = true;
        } else if (name == "desc" && d == 2 && !desc) {
          capture = Capture::Desc;
          started = true;
        } else if (name == "text") {
          capture = Capture::Text;
          started = true;
        }
        captured.clear();
      } else if (capture == Capture::Text && name == "tspan") {
        for (const auto& a : child.attributes()) {
          const std::string_view an = local(a.name());
          // The mere presence of y or dy starts a new line, whatever its value; a tspan with
          // neither continues the current one.
          if (an == "y" || an == "dy") {
            end_line();
            break;
          }
        }
      }
      walk(child, d);
      // Only the element that began the capture ends it, so elements nested inside leave it
      // running.
      if (!started) continue;
      if (capture == Capture::Title) title = normalize_space(captured);
      if (capture == Capture::Desc) desc = normalize_space(captured);
      if (capture == Capture::Text) finish_text();
      capture = Capture::None;
    }
  }
};

}  // namespace

ReaderOutput svg_to_markdown(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded into memory.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw document_error(fmt::format("读取 SVG 失败: {}", ec.message()));
  if (size > kMaxSvgBytes)
    throw document_error(
        fmt::format("这张 SVG 图有 {}MB，超出 {}MB 的上限。", size / 1'048'576, kMaxSvgBytes / 1'048'576));
  const std::string text = document_text(path, "读取 SVG 失败");

  pugi::xml_document doc;
  // Escapes are left undecoded by the parser because the walk decodes them itself. With both
  // active, "&amp;lt;" would be decoded twice and end up as "<".
  const unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_escapes;
  const auto res = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  const pugi::xml_node root = doc.document_element();
  // Tested before the parse result, since pugixml keeps the tree built up to an error. A broken
  // file with another root is thus reported as not being SVG.
  if (root && local(root.name()) != "svg") throw document_error("不是 SVG 图：最外层不是 <svg>。");
  if (!res) {
    if (xml_stopped_open(res, text.size()))
      throw document_error("这张 SVG 图不完整（文件被截断了），没有转。");
    if (res.status == pugi::status_no_document_element)
      throw document_error("不是 SVG 图：最外层不是 <svg>。");
    throw document_error(fmt::format("SVG 解析失败: {}", xml_error_text(res)));
  }
  if (!root) throw document_error("不是 SVG 图：最外层不是 <svg>。");
  // Bounds the recursion of the walk, so it has to run first.
  if (xml_nests_deeper(doc))
    throw document_error(fmt::format("这张 SVG 图的元素嵌套超过 {} 层，没有转。", kMaxXmlNesting));
  Reader r;
  // The root is visited like any element, at depth 1.
  r.walk(doc, 0);
  kiv::md::DocNodes nodes;
  if (r.desc) nodes.push_back(paragraph_text_node(*r.desc));
  for (auto& t : r.texts) nodes.push_back(paragraph_text_node(std::move(t)));
  if (nodes.empty()) {
    // The title alone still makes a document; without it there is nothing to output.
    if (!r.title) throw document_error("这张 SVG 图里没有文字（只有图形），没有可转的内容。");
    nodes.push_back(paragraph_text_node(*r.title));
  }
  ReaderOutput out;
  out.markdown = doc_nodes_render(std::move(nodes));
  out.title = r.title;
  out.format = "svg";
  return out;
}

}  // namespace varo
