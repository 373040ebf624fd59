// A page's text over HTTP: the request (HTML first, or Markdown first with
// the server's answer told apart), the body decoded by the byte-order mark,
// the declared character set, the page's meta declaration and the bytes, and
// a refusal of bodies that read as garbled or binary.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/web/fetch_send.h"

namespace varo {

struct FetchedText {
  std::string text;
  std::string final_url;
  std::string content_type;
  bool markdown = false;  // the negotiated fetch got Markdown
};

inline constexpr const char* kAcceptHtml = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char* kAcceptMarkdownFirst =
    "text/markdown,text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Never fails; undecodable bytes become U+FFFD.
std::string body_decode(std::string_view body, std::string_view content_type);

// Throws varo::Error (HTTP-message kind) when more than 5 % of the characters
// of a text of 64 bytes or more are replacement or control characters.
void garbled_text_check(std::string_view text, const std::string& url);

// The request and decoding, within the context's total time-out.
FetchedText fetch_body_text(const FetchContext& context, const std::string& url, const std::string& accept,
                            const std::string& user_agent,
                            const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

// HTML first, then the garbled-text test.
FetchedText fetch_text(const FetchContext& context, const std::string& url, const std::string& user_agent,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers = {});
// Markdown first: the flag is set for text/markdown, or text/plain for an
// address ending in ".md".
FetchedText fetch_page_negotiated(const FetchContext& context, const std::string& url,
                                  const std::string& user_agent,
                                  const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

}  // namespace varo
