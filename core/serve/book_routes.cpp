/*
 * Answers a request for a topic's e-book. epub_route parses the body at once, so a malformed one
 * is refused before a permit is asked for, and leaves the build to a callback tied to the heavy
 * gate; book_disposition then names the download.
 */
#include "core/serve/book_routes.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <memory>

#include "core/error/error.h"
#include "core/knowledge/curated_epub.h"
#include "core/lint/unicode.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace {

using json = nlohmann::json;

}  // namespace

std::string book_disposition(std::string_view title) {
  std::string name;
  size_t chars = 0;
  for (size_t i = 0; i < title.size() && chars < 200; ++chars) {
    size_t len = 1;
    const char32_t c = lint::decode_at(title, i, &len);
    // At least one byte is consumed per round, or the loop would stay on the same spot.
    if (!len) len = 1;
    const bool unsafe = c == '"' || c == '*' || c == '.' || c == '/' || c == ':' || c == '<' || c == '>' ||
                        c == '?' || c == '\\' || c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    name += unsafe ? std::string("_") : std::string(title.substr(i, len));
    i += len;
  }
  // Trimmed after the replacement: a title of spaces becomes "output", while "///" stays "___".
  name = std::string(trim_ws(name));
  if (name.empty()) name = "output";
  std::string encoded;
  // Works on the UTF-8 bytes: "A/B 测" becomes "A_B 测" and then "A_B%20%E6%B5%8B". The 0x80 test
  // keeps high bytes encoded even where the locale calls them letters.
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) {
      encoded += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return "attachment; filename=\"book.epub\"; filename*=UTF-8''" + encoded + ".epub";
}

// A curated topic as an e-book (the same book `kb` makes), answered as the file.
Answer epub_route(const json& body, const Request&, ServiceState& s) {
  // Shared with the callback, which needs the parsed book after this function has returned.
  auto book = std::make_shared<knowledge::EpubRequest>();
  try {
    *book = knowledge::epub_request_parse(body.dump());
  } catch (const Error& e) {
    return json_shape_refusal(e.message());
  }
  return AfterPermits{s.heavy.get(), 1, [book] {
                        std::string bytes;
                        try {
                          bytes = knowledge::curated_epub_build(*book);
                        } catch (const Error& e) {
                          // Both kinds of exception leave as EPUB_FAILED with their own message.
                          throw Error::of(api_error("EPUB_FAILED", e.message()));
                        } catch (const std::exception& e) {
                          throw Error::of(api_error("EPUB_FAILED", e.what()));
                        }
                        Response r{200, "application/epub+zip", {}, std::move(bytes)};
                        r.headers.emplace_back("Content-Disposition", book_disposition(book->title));
                        return r;
                      }};
}

}  // namespace varo::serve
