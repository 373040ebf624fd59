/*
 * Builds an EPUB 3 book in memory from a title, some metadata and Markdown chapters, and reads
 * such a request from JSON. Each chapter passes through entity_marks, then markdown_to_xhtml, then
 * chapter_page; the marks must come first because they are written as inline HTML that the
 * Markdown renderer carries through. The build then derives the navigation page, the package
 * document and the zip entries from the same chapter list, and these must agree on file names and
 * ids. Nothing is kept between calls.
 */
#include "core/knowledge/curated_epub.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/export/package.h"
#include "core/text/sha256.h"

namespace varo::knowledge {

namespace {

using exporting::xml_text_escape;

// The mark.entity rules style the elements written by entity_marks, so the class name has to stay
// the same in both places.
const char* const kStylesheet = R"(
body {
    font-family: "Source Han Serif SC", "Noto Serif CJK SC", serif;
    font-size: 17px;
    line-height: 1.8;
    max-width: 680px;
    margin: 0 auto;
    padding: 1em;
    color: #333;
}
h1 { font-size: 1.5em; margin-top: 2em; margin-bottom: 0.8em; }
h2 { font-size: 1.3em; margin-top: 1.5em; margin-bottom: 0.6em; }
h3 { font-size: 1.15em; margin-top: 1.2em; margin-bottom: 0.5em; }
blockquote {
    border-left: 3px solid #65a3a0;
    background: #f8f8f8;
    padding: 0.5em 1em;
    margin: 1em 0;
    font-style: italic;
}
mark.entity {
    background-color: rgba(101, 163, 160, 0.1);
    padding: 0 2px;
    border-radius: 2px;
    cursor: pointer;
}
mark.entity:hover {
    background-color: rgba(101, 163, 160, 0.25);
}
)";

// The arguments go into the page as they are: title and author must already be escaped, and
// subtitle_par is either a complete paragraph element or empty.
std::string cover_page(const std::string& title, const std::string& subtitle_par, const std::string& author) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
         "<head>\n"
         "  <title>" +
         title +
         "</title>\n"
         "  <link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/>\n"
         "</head>\n"
         "<body style=\"text-align:center;padding-top:30%\">\n"
         "  <h1 style=\"font-size:2em\">" +
         title + "</h1>\n" + subtitle_par + "  <p style=\"margin-top:2em;color:#999\">" + author +
         "</p>\n"
         "</body>\n"
         "</html>\n";
}

// Expects an escaped title and a finished XHTML fragment. The title appears twice, in the head and
// as the h1 above the text.
std::string chapter_page(const std::string& title, const std::string& html) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
         "<head>\n"
         "  <title>" +
         title +
         "</title>\n"
         "  <link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/>\n"
         "</head>\n"
         "<body>\n"
         "<h1>" +
         title + "</h1>\n" + html +
         "</body>\n"
         "</html>\n";
}

// cmark writes a few boolean attributes without a value; XHTML needs one.
void xhtml_attributes(std::string& html) {
  for (const char* name : {" data-footnote-ref", " data-footnotes", " data-footnote-backref"}) {
    const std::string bare = name;
    for (size_t at = 0; (at = html.find(bare, at)) != std::string::npos;) {
      const size_t end = at + bare.size();
      // Only a bare name is followed by '>' or a blank. A longer name such as
      // data-footnote-backref-idx, or one that already has a value, is left alone. For example,
      // "<section data-footnotes>" becomes "<section data-footnotes="">".
      if (end < html.size() && (html[end] == '>' || html[end] == ' ')) {
        html.insert(end, "=\"\"");
        // Steps over the three inserted characters, so the search goes on behind the new value.
        at = end + 3;
      } else {
        at = end;
      }
    }
  }
}

// The package metadata wants the time of modification in UTC, to the second and with a closing Z.
// The 20 characters and the terminator fit the buffer, and gmtime_r fills the caller's struct
// instead of a shared one.
std::string utc_stamp() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

std::string entity_marks(const std::string& markdown) {
  // A name is one or more characters other than ']', so "[[]]" stays as plain text. The pattern is
  // compiled once, on the first call.
  static const RE2 re("\\[\\[([^\\]]+)\\]\\]");
  const re2::StringPiece in(markdown);
  re2::StringPiece group[2];
  std::string out;
  size_t pos = 0;
  while (pos < markdown.size() && re.Match(in, pos, markdown.size(), RE2::UNANCHORED, group, 2)) {
    // The groups point into the markdown string itself, so subtracting the pointers gives the
    // offset. In "a [[b]] c" the match starts at 2 and the next search at 7.
    const size_t start = static_cast<size_t>(group[0].data() - markdown.data());
    out.append(markdown, pos, start - pos);
    const std::string n = xml_text_escape(std::string(group[1].data(), group[1].size()));
    out += "<mark class=\"entity\" data-card=\"" + n + "\">" + n + "</mark>";
    pos = start + group[0].size();
  }
  // Copies what follows the last match, or the whole text when there was none.
  out.append(markdown, pos, std::string::npos);
  return out;
}

std::string markdown_to_xhtml(const std::string& markdown) {
  // Must run before the lookup by name below; extensions that are not registered are not found,
  // and tables would stay plain text.
  cmark_gfm_core_extensions_ensure_registered();
  // Without the UNSAFE option cmark leaves raw HTML out of its output, and the entity marks would
  // vanish from the chapters.
  const int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options),
                                                                     &cmark_parser_free);
  for (const char* ext : {"table", "strikethrough"})
    if (auto* e = cmark_find_syntax_extension(ext)) cmark_parser_attach_syntax_extension(parser.get(), e);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // Declared after the parser and therefore freed before it. The parser must outlive the rendering
  // too, because it owns the extension list passed there.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()),
                                                              &cmark_node_free);
  // The renderer needs the extensions again to write their nodes. The buffer it returns belongs to
  // the caller and is released with free once it has been copied.
  char* raw = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string html = raw ? raw : "";
  std::free(raw);
  xhtml_attributes(html);
  return html;
}

std::string curated_epub_build(const EpubRequest& r) {
  const std::string title = xml_text_escape(r.title);
  // A missing subtitle leaves no trace on the cover, while one that is present but empty still
  // gives an empty paragraph.
  const std::string subtitle_par = r.subtitle
                                       ? "  <p style=\"font-size:1.1em;color:#666;margin-top:0.5em\">" +
                                             xml_text_escape(*r.subtitle) + "</p>\n"
                                       : std::string();
  std::vector<std::string> pages;
  for (const auto& c : r.chapters)
    pages.push_back(chapter_page(xml_text_escape(c.title), markdown_to_xhtml(entity_marks(c.markdown))));

  // The navigation document doubles as the inline table of contents after
  // the cover. Its entries are escaped: a raw title could break the book.
  std::string toc_items = "      <li><a href=\"cover.xhtml\">封面</a></li>\n";
  // Links count from 1, so chapters[0] is chapter_1.xhtml. The manifest and the zip entries below
  // build the same name from the same index.
  for (size_t i = 0; i < r.chapters.size(); ++i)
    toc_items += fmt::format("      <li><a href=\"chapter_{}.xhtml\">{}</a></li>\n", i + 1,
                             xml_text_escape(r.chapters[i].title));
  std::string landmarks =
      "      <li><a epub:type=\"cover\" href=\"cover.xhtml\">封面</a></li>\n"
      "      <li><a epub:type=\"toc\" href=\"toc.xhtml\">目录</a></li>\n";
  // Without chapters there is no chapter_1.xhtml, and this entry would point at nothing.
  if (!r.chapters.empty())
    landmarks += "      <li><a epub:type=\"bodymatter\" href=\"chapter_1.xhtml\">正文</a></li>\n";
  const std::string toc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head>\n  <title>目录</title>\n  <link rel=\"stylesheet\" type=\"text/css\" "
      "href=\"stylesheet.css\"/>\n"
      "</head>\n<body>\n"
      "  <nav epub:type=\"toc\" id=\"toc\">\n    <h1>目录</h1>\n    <ol>\n" +
      toc_items +
      "    </ol>\n  </nav>\n"
      "  <nav epub:type=\"landmarks\" hidden=\"hidden\">\n    <ol>\n" +
      landmarks + "    </ol>\n  </nav>\n</body>\n</html>\n";

  // The identifier depends on the raw title and the chapters alone, so building the same content
  // again gives the same book id. A new author, subtitle or language does not change it.
  std::string seed = r.title;
  for (const auto& c : r.chapters) seed += '\n' + c.title + '\n' + c.markdown;
  const std::string h = sha256_hex(seed);
  // Shapes 32 hex digits of the hash as 8-4-4-4-12. Digits 12 and 16 are skipped, and the fixed 4
  // and a take their places as the version and variant of a UUID.
  const std::string uid = fmt::format("urn:uuid:{}-{}-4{}-a{}-{}", h.substr(0, 8), h.substr(8, 4),
                                      h.substr(13, 3), h.substr(17, 3), h.substr(20, 12));
  // EPUB 3 finds the navigation document by properties="nav", so exactly one item carries it.
  std::string manifest =
      "    <item id=\"css\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n"
      "    <item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "    <item id=\"toc\" href=\"toc.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  // The spine sets the reading order: cover, contents, then the chapters as given. Each idref must
  // match an id in the manifest.
  std::string spine = "    <itemref idref=\"cover\"/>\n    <itemref idref=\"toc\"/>\n";
  for (size_t i = 0; i < r.chapters.size(); ++i) {
    manifest += fmt::format(
        "    <item id=\"chapter_{0}\" href=\"chapter_{0}.xhtml\" media-type=\"application/xhtml+xml\"/>\n",
        i + 1);
    spine += fmt::format("    <itemref idref=\"chapter_{}\"/>\n", i + 1);
  }
  const std::string lang = xml_text_escape(r.language);
  // unique-identifier names the id of the dc:identifier element, so the two "bookid" strings must
  // change together.
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\" "
      "xml:lang=\"" +
      lang +
      "\">\n  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"bookid\">" +
      uid + "</dc:identifier>\n    <dc:title>" + title + "</dc:title>\n    <dc:creator>" +
      xml_text_escape(r.author) + "</dc:creator>\n    <dc:language>" + lang +
      "</dc:language>\n    <meta property=\"dcterms:modified\">" + utc_stamp() +
      "</meta>\n  </metadata>\n  <manifest>\n" + manifest + "  </manifest>\n  <spine>\n" + spine +
      "  </spine>\n</package>\n";

  std::vector<exporting::ZipEntry> parts;
  // The EPUB container format requires mimetype to be the first entry and stored uncompressed, so
  // nothing may be pushed ahead of it.
  parts.push_back({"mimetype", "application/epub+zip", true});
  // Readers start from this file; its full-path must equal the name of the package entry pushed
  // next.
  parts.push_back(
      {"META-INF/container.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n  <rootfiles>\n    <rootfile "
       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n  </rootfiles>\n"
       "</container>\n"});
  parts.push_back({"OEBPS/content.opf", opf});
  parts.push_back({"OEBPS/stylesheet.css", kStylesheet});
  parts.push_back({"OEBPS/cover.xhtml", cover_page(title, subtitle_par, xml_text_escape(r.author))});
  parts.push_back({"OEBPS/toc.xhtml", toc});
  // The pages are moved out and are empty-handed from here on, so nothing may read them after this
  // loop.
  for (size_t i = 0; i < pages.size(); ++i)
    parts.push_back({fmt::format("OEBPS/chapter_{}.xhtml", i + 1), std::move(pages[i])});
  try {
    return exporting::zip_build(parts);
  } catch (const Error& e) {
    throw e.with("EPUB 生成失败");
  }
}

EpubRequest epub_request_parse(const std::string& text) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // turns into the module's own error.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("EPUB 请求不是合法的 JSON 对象");
  // Only builds the error; each caller throws it with the name of the member at fault.
  const auto bad = [](const char* m) { return Error(fmt::format("EPUB 请求的 {} 缺少或格式不对", m)); };
  EpubRequest r;
  if (!j.contains("title") || !j["title"].is_string()) throw bad("title");
  r.title = j["title"].get<std::string>();
  // A missing subtitle and a null one mean the same; any other value that is not a string is
  // refused.
  if (j.contains("subtitle") && !j["subtitle"].is_null()) {
    if (!j["subtitle"].is_string()) throw bad("subtitle");
    r.subtitle = j["subtitle"].get<std::string>();
  }
  // Both are optional and keep the defaults of EpubRequest when absent. Unlike the subtitle, a
  // null here is an error.
  for (auto [key, slot] : {std::pair{"author", &r.author}, std::pair{"language", &r.language}})
    if (j.contains(key)) {
      if (!j[key].is_string()) throw bad(key);
      *slot = j[key].get<std::string>();
    }
  // The array is required but may be empty, which gives a book of cover and contents only.
  if (!j.contains("chapters") || !j["chapters"].is_array()) throw bad("chapters");
  for (const auto& c : j["chapters"]) {
    // A chapter is {"title", "content_md"} or the pair [title, Markdown].
    if (c.is_array() && c.size() == 2 && c[0].is_string() && c[1].is_string()) {
      r.chapters.push_back({c[0].get<std::string>(), c[1].get<std::string>()});
      continue;
    }
    // An array that is not a pair of strings also ends up here and fails the object test, so one
    // bad chapter refuses the whole request.
    if (!c.is_object() || !c.contains("title") || !c["title"].is_string() || !c.contains("content_md") ||
        !c["content_md"].is_string())
      throw bad("chapters");
    r.chapters.push_back({c["title"].get<std::string>(), c["content_md"].get<std::string>()});
  }
  return r;
}

}  // namespace varo::knowledge
