#include "core/serve/book_routes.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <memory>

#include "core/error/error.h"
#include "core/export/images.h"
#include "core/export/package.h"
#include "core/lint/unicode.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace {

using json = nlohmann::json;

struct Chapter {
  std::string title, content;
};
struct Book {
  std::string title;
  std::optional<std::string> subtitle;
  std::string author = "AI 策展";
  std::string language = "zh-CN";
  std::vector<Chapter> chapters;
};

std::optional<Response> book_read(const json& b, Book& out) {
  auto text = [&](const json& o, const char* key, bool required, std::string& to) -> std::optional<Response> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
      if (required) return json_shape_refusal(std::string("missing field `") + key + "`");
      return std::nullopt;
    }
    if (!it->is_string()) return json_shape_refusal(std::string(key) + ": invalid type, expected a string");
    to = it->get<std::string>();
    return std::nullopt;
  };
  if (!b.is_object()) return json_shape_refusal("invalid type: expected struct EpubRequest");
  if (auto r = text(b, "title", true, out.title)) return r;
  std::string sub;
  if (auto r = text(b, "subtitle", false, sub)) return r;
  if (b.contains("subtitle") && b["subtitle"].is_string()) out.subtitle = sub;
  if (auto r = text(b, "author", false, out.author)) return r;
  if (auto r = text(b, "language", false, out.language)) return r;
  auto chapters = b.find("chapters");
  if (chapters == b.end() || !chapters->is_array()) return json_shape_refusal("missing field `chapters`");
  for (const auto& c : *chapters) {
    if (!c.is_object()) return json_shape_refusal("chapters: invalid type, expected struct ChapterInput");
    Chapter ch;
    if (auto r = text(c, "title", true, ch.title)) return r;
    if (auto r = text(c, "content_md", true, ch.content)) return r;
    out.chapters.push_back(std::move(ch));
  }
  return std::nullopt;
}

std::string book_bytes(const Book& b) {
  std::string body;
  if (b.subtitle && !trim_ws(*b.subtitle).empty()) body += "*" + *b.subtitle + "*\n\n";
  for (const auto& c : b.chapters) body += "# " + c.title + "\n\n" + c.content + "\n\n";
  // Pictures may only come from the book's own (empty) folder: a chapter
  // cannot pull files of this computer into the book.
  platform::TempDir dir(std::filesystem::path{}, "varo-epub-");
  exporting::ImageStore store(dir.path() / "book.md", true, false);
  return exporting::epub_build(body, {b.title, b.author, b.language}, std::nullopt, {false, 6},
                               std::move(store))
      .bytes;
}

}  // namespace

std::string book_disposition(std::string_view title) {
  std::string name;
  size_t chars = 0;
  for (size_t i = 0; i < title.size() && chars < 200; ++chars) {
    size_t len = 1;
    const char32_t c = lint::decode_at(title, i, &len);
    if (!len) len = 1;
    const bool unsafe = c == '"' || c == '*' || c == '.' || c == '/' || c == ':' || c == '<' || c == '>' ||
                        c == '?' || c == '\\' || c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    name += unsafe ? std::string("_") : std::string(title.substr(i, len));
    i += len;
  }
  name = std::string(trim_ws(name));
  if (name.empty()) name = "output";
  std::string encoded;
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

Answer epub_route(const json& body, const Request&, ServiceState& s) {
  auto book = std::make_shared<Book>();
  if (auto refused = book_read(body, *book)) return std::move(*refused);
  return AfterPermits{s.heavy.get(), 1, [book] {
                        std::string bytes;
                        try {
                          bytes = book_bytes(*book);
                        } catch (const Error& e) {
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
