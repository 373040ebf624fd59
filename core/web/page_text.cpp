/*
 * Fetches a URL and turns the response body into UTF-8 text. Both public fetchers go through
 * fetch_body_text, which sends the request under one deadline and hands body and Content-Type to
 * body_decode; they differ in the Accept header and in the Markdown flag. The garbled-text check
 * has to come after decoding, because it counts the replacement characters that decoding leaves
 * behind.
 */
#include "core/web/page_text.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <algorithm>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/web/encoding.h"
#include "core/web/html_charset.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "libs/platform/clock.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

// Latin1 makes RE2 treat each byte as a character, as needed for a body whose encoding is still
// unknown. The pattern also finds the charset inside the content value of an http-equiv meta.
const re2::RE2& meta_charset() {
  static const re2::RE2 re(R"((?i)<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9_.:-]+))",
                           re2::RE2::Latin1);
  if (!re.ok()) throw std::logic_error("META_CHARSET 正则");
  return re;
}

// Starts after the first ";", so the media type itself is never read as a parameter. A charset
// with an unknown label does not end the search; the next parameter gets its turn.
const Encoding* content_type_encoding(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view piece =
        content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && ascii_lower(html_trim(piece.substr(0, eq))) == "charset") {
      // Trimmed again after the quotes are gone, since white space may have stood inside them.
      std::string v(html_trim(piece.substr(eq + 1)));
      v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == '\''; }), v.end());
      if (const Encoding* e = encoding_for_label(html_trim(v))) return e;
    }
    start = end;
  }
  return nullptr;
}

}  // namespace

// The first source that yields an encoding wins, in the order of the steps below. An empty body
// counts as ASCII and is taken as UTF-8.
std::string body_decode(std::string_view body, std::string_view content_type) {
  const Encoding* enc = bom_sniff(body);
  // Bytes that are valid UTF-8 beyond ASCII are UTF-8 whatever is declared:
  // a legacy decoding of them is mojibake that no later test catches.
  if (!enc && bytes_valid_utf8_beyond_ascii(body)) enc = encoding_utf8();
  if (!enc) enc = content_type_encoding(content_type);
  if (!enc) {
    std::string label;
    if (re2::RE2::PartialMatch(body.substr(0, 4096), meta_charset(), &label)) {
      enc = encoding_for_label(label);
      // The pattern could only match with the letters in adjacent bytes, which UTF-16 never has,
      // so such a declaration cannot be true.
      if (enc == encoding_utf16le() || enc == encoding_utf16be()) enc = encoding_utf8();
    }
  }
  // Also reached when the meta names an unknown label.
  if (!enc) {
    const bool ascii =
        std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    enc = ascii ? encoding_utf8() : encoding_for_label("gb18030");
  }
  return decode_bom_aware(enc, body).text;
}

void garbled_text_check(std::string_view text, const std::string& url) {
  if (text.size() < 64) return;
  std::size_t chars = 0, replacements = 0, controls = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = textkit::utf8_step(text, i);
    // U+FFFD in UTF-8; near the end substr just returns a shorter piece.
    if (text.substr(i, 3) == "\xEF\xBF\xBD") ++replacements;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ++controls;
    ++chars;
    i += len;
  }
  // The first test was on bytes: 30 ideographs are 90 bytes but too few characters to judge.
  if (chars < 64) return;
  const double r = 100.0 * double(replacements) / double(chars), k = 100.0 * double(controls) / double(chars);
  // Each share is tested alone and must exceed the limit: 3 % of one and 3 % of the other pass.
  if (r > 5.0 || k > 5.0)
    throw Error::of(CoreError::of(CoreError::Variant::Http,
                                  fmt::format("响应内容疑似乱码或非文本：{}。替换字符占 {:.1f}%，控制字符占 "
                                              "{:.1f}%。可能是服务端强推了压缩响应。"
                                              "也可能 Content-Type 与实际内容不符，或返回的是二进制文件",
                                              url, r, k)));
}

FetchedText fetch_body_text(const FetchContext& context, const std::string& url, const std::string& accept,
                            const std::string& user_agent,
                            const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  platform::Clock& clock = context.clock ? *context.clock : platform::system_clock();
  // Fixed once, before sending, on the steady clock, so that changes of the wall clock do not move
  // it.
  const auto deadline = clock.steady_now() + context.total_timeout;
  HopResponse r = fetch_send(deadline, context, url, accept, user_agent, extra_headers);
  FetchedText out;
  out.final_url = r.url;
  out.content_type = r.content_type;
  out.text = body_decode(r.body, r.content_type);
  return out;
}

FetchedText fetch_text(const FetchContext& context, const std::string& url, const std::string& user_agent,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  FetchedText t = fetch_body_text(context, url, kAcceptHtml, user_agent, extra_headers);
  garbled_text_check(t.text, t.final_url);
  return t;
}

FetchedText fetch_page_negotiated(const FetchContext& context, const std::string& url,
                                  const std::string& user_agent,
                                  const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  FetchedText t = fetch_body_text(context, url, kAcceptMarkdownFirst, user_agent, extra_headers);
  // A substring test, so parameters such as "; charset=utf-8" do no harm. The ".md" ending is
  // looked for, in lower case, on the requested address, not on the final one.
  t.markdown = t.content_type.find("text/markdown") != std::string::npos ||
               (t.content_type.find("text/plain") != std::string::npos && url.ends_with(".md"));
  if (t.markdown) spdlog::info("内容协商成功，服务端返回 Markdown: {}", url);
  garbled_text_check(t.text, t.final_url);
  return t;
}

}  // namespace varo
