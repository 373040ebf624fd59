/*
 * Reads a forum topic into a title and content HTML, and fills bibliographic records without
 * replacing what they hold. `extract` tries the page as JSON first and falls back to reading it as
 * HTML, where up to 30 replies are appended to the topic body. The setters normalise a value
 * through `meta_field_value`, which relies on the white space and UTF-8 helpers at the top.
 * `after_hook` uses those setters, so values found earlier win over its own.
 */
#include "core/web/forum_topic.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "core/items/item_types.h"
#include "core/items/url_parts.h"
#include "core/meta/html_doc.h"
#include "core/web/page_html.h"
#include "core/web/redirect_loop.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

// The two byte limits apply to normalised text, not to the raw input. The reply limit counts
// elements as selected, so a blank reply uses up one of the 30 places.
constexpr std::size_t kAbstractBytes = 16384, kFieldBytes = 4096, kMaxReplies = 30;

// The code point starting at `i` and its length (a stray byte counts alone).
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  return {c.cp, c.len};
}

// The Unicode White_Space set, which includes the no-break space (0xA0) and the ideographic space
// (0x3000) that web pages often contain.
bool white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Words joined by single spaces, nothing before the first or after the last.
std::string collapse_space(std::string_view s) {
  std::string out;
  // A space is owed, not written, until the next word arrives. That drops trailing space, and
  // testing `out` drops leading space: "  a \n b " gives "a b".
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = code_point(s, i);
    if (white_space(c)) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      // The original bytes are copied rather than re-encoded, so a stray byte passes through
      // unchanged.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// At most `limit` bytes, cut where a character starts.
std::string_view cut_at(std::string_view s, std::size_t limit) {
  // The result is a view into `s`, so the caller must keep the underlying string alive while using
  // it.
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  // Moves back to the start of the character that straddles the limit. With three-byte characters
  // and a limit of 16384, the cut falls at 16383.
  end = textkit::utf8_char_start(s, end);
  return s.substr(0, end);
}

// Counts code points, not bytes, and returns the whole text when it is shorter than `count`.
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < count && i < s.size(); ++k) i += code_point(s, i).second;
  return std::string(s.substr(0, i));
}

}  // namespace

// Works on bytes, which suits UTF-8 because '<' and '>' do not occur inside a multi-byte
// character.
std::string strip_tags(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    const auto close = text.find('>', i);
    if (close == std::string_view::npos) break;
    // The space keeps words apart where only a tag divided them: "a<br>b" becomes "a b", not "ab".
    out += ' ';
    i = close + 1;
  }
  return collapse_space(out);
}

std::optional<std::string> meta_field_value(std::string_view field, std::string_view text) {
  const bool abstract = field == "abstract";
  const std::string clean = abstract ? strip_tags(text) : collapse_space(text);
  // `clean` is a named local because `cut_at` returns a view into it. The second collapse removes
  // the space that can be left at the end when the cut falls right after a word.
  std::string cut = collapse_space(cut_at(clean, abstract ? kAbstractBytes : kFieldBytes));
  if (cut.empty()) return std::nullopt;
  return cut;
}

void meta_set_type(BiblioDraft& record, std::string_view type_name) {
  // An unknown name leaves the type empty, so a later call with a known one can still set it.
  if (record.type.empty() && items::item_type_by_zotero(type_name)) record.type = std::string(type_name);
}

void meta_set_field(BiblioDraft& record, const std::string& field, const std::optional<std::string>& value) {
  if (!value || record.fields.count(field)) return;
  // A value that normalises to nothing is not stored, which leaves the field open for a later
  // source.
  if (auto v = meta_field_value(field, *value)) record.fields.emplace(field, std::move(*v));
}

bool ForumTopicAdapter::matches(const std::string& url) const { return url_host_matches(url, domain_); }

void ForumTopicAdapter::after_hook(const std::string& url, BiblioDraft& record) const {
  auto parts = items::url_parse(url);
  // Only the path is tested here; the host is the business of `matches`.
  if (!parts || parts->path.rfind("/t/", 0) != 0) return;
  meta_set_type(record, "forumPost");
  meta_set_field(record, "container-title", std::string("V2EX"));
}

std::optional<std::pair<std::string, std::string>> ForumTopicAdapter::extract(std::string_view page) const {
  // The forum's JSON answer: {"result": {...}} or a list of topics.
  const std::string_view lead = page.substr(std::min(page.size(), page.find_first_not_of(" \t\r\n\f\v")));
  // `lead` is empty for a blank page, as `std::min` turns npos into the page size. JSON that does
  // not parse, or holds no usable topic, does not end the method: the page is then read as HTML.
  if (!lead.empty() && (lead[0] == '{' || lead[0] == '[')) {
    try {
      const auto j = nlohmann::json::parse(page);
      // Points into `j`, so it is valid only inside this block; the strings are copied out before
      // the return.
      const nlohmann::json* topic = nullptr;
      if (j.is_object() && j.contains("result"))
        topic = &j["result"];
      else if (j.is_array() && !j.empty())
        topic = &j[0];
      // The `contains` tests must come first, because `[]` on a const JSON object requires the key
      // to exist. The title is required, whereas a missing `content_rendered` just leaves the
      // content empty.
      if (topic && topic->is_object() && topic->contains("title") && (*topic)["title"].is_string()) {
        std::string title = (*topic)["title"].get<std::string>();
        std::string content;
        if (topic->contains("content_rendered") && (*topic)["content_rendered"].is_string())
          content = (*topic)["content_rendered"].get<std::string>();
        if (!title.empty() || !content.empty()) return std::pair{std::move(title), std::move(content)};
      }
    } catch (const nlohmann::json::exception& e) {
      spdlog::warn("[{}] JSON 解析失败（前 200 字符）: {} — {}", name(), first_chars(page, 200), e.what());
    }
  }
  // Scripts and styles are removed before parsing, so that markup quoted inside them cannot be
  // taken for a title or body.
  const meta::HtmlDoc doc(strip_script_style(page));
  std::string title = first_selector_text(doc, {"h1", ".topic_content h1", "head title"});
  std::string content;
  for (const char* selector : {".topic_content", ".markdown_body", "#Main .cell .topic_content"})
    if (const auto* el = doc.first(selector)) {
      std::string inner = html_inner(el);
      // Fewer than 10 bytes of inner HTML count as no body, and the next selector is tried: "tiny"
      // has 4.
      if (inner.size() >= 10) {
        content = std::move(inner);
        break;
      }
    }
  // Replies and authors are two separate lists matched by position, so both use the same limit. A
  // reply beyond the end of `authors` gets an empty name.
  const auto replies = doc.select(".reply_content", kMaxReplies);
  const auto authors = doc.select(".dark", kMaxReplies);
  std::string shown;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string inner = html_inner(replies[i]);
    // Skipping here leaves `i` in step with `authors`, so the following replies keep their own
    // names.
    if (html_trim(inner).empty()) continue;
    // The author's name is page text: written escaped, so that it cannot add markup of its own.
    const std::string author =
        i < authors.size() ? html_escape_text(html_trim(meta::html_text(authors[i]))) : std::string();
    shown += fmt::format("<p><strong>{}</strong>: {}</p>\n", author, inner);
  }
  // The heading is added only when a reply was shown; replies count as content even if no topic
  // body was found.
  if (!shown.empty()) content += "\n<h2>回复</h2>\n" + shown;
  if (title.empty() && content.empty()) return std::nullopt;
  return std::pair{std::move(title), std::move(content)};
}

}  // namespace varo
