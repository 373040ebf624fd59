/*
 * Reads a notes export into memory, joins the notes into one HTML string and turns that into
 * Markdown. enex_to_markdown parses the XML, lets Reader walk the tree and collect notes, then
 * passes a note's content through enml_to_html. A picture and its reference meet through the MD5
 * of the bytes: the en-media element carries it as hash, md5_hex computes it from the decoded
 * resource, and both sides build a name from "enex-media/" plus the digest. references_replace
 * swaps those names for asset paths, so it has to run after the HTML is complete and before
 * pre_block_protect.
 */
#include "core/convert/enex.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <pugixml.hpp>

#include "core/convert/web_archive.h"
#include "core/convert/xml_errors.h"
#include "core/items/text_util.h"
#include "core/text/base64.h"
#include "core/text/xml_escape.h"
#include "core/web/pre_block.h"

namespace varo {

namespace {

// data_text gathers the Base64 as it arrives; data is filled from it once the element closes. The
// corrupt flag tells a failed decode from a resource that is really empty, since data is empty in
// both cases.
struct Resource {
  std::string data_text;
  std::string data;
  std::string mime;
  std::string file_name;
  bool corrupt = false;
};

struct Note {
  std::string title;
  std::string content;
  std::vector<Resource> resources;
};

// The stack holds views into the element names of the parsed document, so the pugi document must
// outlive the walk. note and resource are set while such an element is open and moved out when it
// closes.
struct Reader {
  std::vector<Note> notes;
  std::optional<Note> note;
  std::optional<Resource> resource;
  std::vector<std::string_view> stack;

  static std::string_view local(const char* name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
  }

  // Character data goes to the field its two innermost elements name.
  void route(std::string_view text) {
    // A field is picked by element and parent together, so a title that does not sit directly in a
    // note is ignored. Text is appended because one field may arrive in several nodes, such as two
    // CDATA sections in a row.
    if (!note || stack.size() < 2) return;
    const std::string_view e = stack.back(), p = stack[stack.size() - 2];
    if (e == "title" && p == "note")
      note->title += text;
    else if (e == "content" && p == "note")
      note->content += text;
    else if (resource && e == "data" && p == "resource")
      resource->data_text += text;
    else if (resource && e == "mime" && p == "resource")
      resource->mime += items::trim_ws(text);
    else if (resource && e == "file-name" && p == "resource-attributes")
      resource->file_name += items::trim_ws(text);
  }

  void walk(const pugi::xml_node& node) {
    for (const auto& child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        route(child.value());
        continue;
      }
      if (child.type() != pugi::node_element) continue;
      // An element written empty starts nothing.
      if (!child.first_child()) continue;
      const std::string_view name = local(child.name());
      if (name == "note") note.emplace();
      if (name == "resource" && note) resource.emplace();
      stack.push_back(name);
      walk(child);
      stack.pop_back();
      if (name == "note" && note) {
        notes.push_back(std::move(*note));
        note.reset();
      } else if (name == "resource" && note && resource) {
        // Decoding waits for the closing of the element, when data_text is complete. Exports fold
        // Base64 over lines, so whitespace is taken out first.
        std::string compact;
        for (char c : resource->data_text)
          if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
        if (auto bytes = base64_text_decode(compact))
          resource->data = std::move(*bytes);
        else
          resource->corrupt = true;
        note->resources.push_back(std::move(*resource));
        resource.reset();
      }
    }
  }
};

// Two lowercase digits a byte, so 32 characters for MD5. The zero padding matters: byte 0x0a must
// give "0a", or the name would no longer equal the hash written in the note.
std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// ENML's own elements as plain HTML.
std::string enml_to_html(std::string text) {
  static const RE2 prolog(R"((?is)<\?xml.*?\?>|<!DOCTYPE[^>]*>)");
  // Covers the self-closed form and the form with a separate closing tag. The optional last group
  // swallows that closing tag, which would otherwise be left behind in the HTML.
  static const RE2 media(R"((?is)<en-media\b([^>]*?)/?>(\s*</en-media>)?)");
  static const RE2 media_attr(R"((?is)\b(hash|type)\s*=\s*["']([^"']*)["'])");
  static const RE2 todo(R"((?is)<en-todo\b([^>]*?)/?>(\s*</en-todo>)?)");
  static const RE2 checked(R"((?i)\bchecked\s*=\s*["']true["'])");
  // The s flag lets the dot cross line breaks, so an encrypted block spread over lines is matched
  // whole; the lazy star ends it at the nearest closing tag.
  static const RE2 crypt(R"((?is)<en-crypt\b.*?</en-crypt>)");
  static const RE2 note_tag(R"((?is)<(/?)en-note\b[^>]*>)");

  RE2::GlobalReplace(&text, prolog, "");
  // en-media and en-todo need their attributes read: rebuilt match by match.
  auto rewrite = [&](const RE2& re, auto&& replacement) {
    // The result is built apart because input and groups are views into text, which may be
    // replaced only after the loop.
    std::string out;
    re2::StringPiece input(text);
    re2::StringPiece groups[3];
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
      const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
      out.append(text, pos, start - pos);
      out += replacement(std::string_view(groups[1].data(), groups[1].size()));
      pos = start + groups[0].size();
      // A pattern that matches nothing would hold pos in place for good, so one character is
      // copied and stepped over.
      if (groups[0].empty()) {
        if (pos < text.size()) out += text[pos];
        ++pos;
      }
    }
    if (pos < text.size()) out.append(text, pos);
    text = std::move(out);
  };
  rewrite(media, [&](std::string_view attrs) -> std::string {
    std::string hash, type;
    re2::StringPiece rest(attrs.data(), attrs.size());
    std::string name, value;
    while (RE2::FindAndConsume(&rest, media_attr, &name, &value)) {
      if (name == "hash") hash = value;
      if (name == "type") type = value;
    }
    // Media of another type leaves no trace in the body; its resource is named in the attachment
    // list that enex_to_markdown writes.
    if (type.starts_with("image/") && !hash.empty()) return fmt::format("<img src=\"enex-media/{}\"/>", hash);
    return "";
  });
  rewrite(todo, [&](std::string_view attrs) -> std::string {
    return RE2::PartialMatch(re2::StringPiece(attrs.data(), attrs.size()), checked) ? "☑ " : "☐ ";
  });
  RE2::GlobalReplace(&text, crypt, "<p>（加密内容，未转换）</p>");
  RE2::GlobalReplace(&text, note_tag, "<\\1div>");
  return text;
}

}  // namespace

ReaderOutput enex_to_markdown(std::string_view text) {
  pugi::xml_document doc;
  const auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                   pugi::encoding_utf8);
  if (!res) throw document_error(fmt::format(".enex 不是合法的 XML：{}", xml_error_text(res)));
  Reader reader;
  reader.walk(doc);
  if (reader.notes.empty()) throw document_error("这份 .enex 里没有笔记");

  std::string html;
  // Pictures of the whole export by reference name, first seen first.
  std::vector<std::pair<std::string, const Resource*>> pictures;
  // pictures keeps pointers into reader.notes, so that vector must stay unchanged until the asset
  // loop below has run.
  for (const auto& n : reader.notes) {
    const std::string title(items::trim_ws(n.title));
    html += fmt::format("<h1>{}</h1>\n", xml_escape(title.empty() ? "（无标题）" : title));
    html += enml_to_html(n.content);
    std::string attachments;
    for (const auto& r : n.resources) {
      // An image that is empty or failed to decode falls through to the attachment list, so its
      // absence is visible. Equal bytes give an equal ref, hence one asset however many notes hold
      // the picture.
      if (r.mime.starts_with("image/") && !r.data.empty()) {
        const std::string ref = "enex-media/" + md5_hex(r.data);
        if (std::none_of(pictures.begin(), pictures.end(), [&](const auto& p) { return p.first == ref; }))
          pictures.emplace_back(ref, &r);
        continue;
      }
      attachments +=
          fmt::format("<li>{}（{}{}）</li>", xml_escape(r.file_name.empty() ? "（未命名附件）" : r.file_name),
                      xml_escape(r.mime), r.corrupt ? "，数据损坏，未取出" : "");
    }
    if (!attachments.empty()) html += fmt::format("<p>附件：</p><ul>{}</ul>\n", attachments);
  }

  ReaderOutput out;
  out.format = "enex";
  std::set<std::string> used;
  std::map<std::string, std::string> refs;
  for (const auto& [ref, r] : pictures) {
    const std::string name = subresource_asset_name(ref, r->mime, used);
    DocAsset asset = asset_webp_name(name, r->data);
    // A name changed by asset_webp_name has not been checked against the used ones yet, so it goes
    // through that step itself.
    if (asset.name != name) asset.name = asset_name_unique(asset.name, used);
    asset.name = "images/" + asset.name;
    refs[ref] = asset.name;
    out.assets.push_back(std::move(asset));
  }
  references_replace(html, refs);
  out.markdown = pre_block_protect(html);
  return out;
}

}  // namespace varo
