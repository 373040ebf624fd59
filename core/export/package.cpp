/*
 * Builds ZIP archives in memory and, on top of that, an EPUB book from Markdown. epub_build parses
 * the body into events, splits off the footnotes, settles ids, cuts chapters at level-1 headings,
 * puts the footnotes back into the chapters that cite them, and renders each chapter with a fresh
 * XhtmlRenderer. Contents lists, manifest and spine follow, and zip_build packs the parts. Order
 * matters: ids must be final before links are rewritten, and chapters must be rendered before the
 * manifest is written, because rendering adds pictures to the image store.
 */
#include "core/export/package.h"

#include <zip.h>

#include <chrono>
#include <cstring>
#include <set>

#include "core/error/error.h"
#include "core/export/md_events.h"
#include "core/items/front_matter.h"
#include "core/text/xml_escape.h"

namespace varo::exporting {

namespace {

using kiv::html::Event;
using kiv::html::Tag;

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

std::string zip_build(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw Error("ZIP 建不起来");
  // zip_close gives up the archive's hold on the source, so a second reference is taken here to
  // read the finished bytes back afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) {
    zip_source_free(src);
    throw Error(zip_error_strerror(&err)).wrap("ZIP 建不起来");
  }
  auto fail = [&](const std::string& what) {
    // The text must be copied before zip_discard, which frees z along with its error. This lambda
    // ends in a throw, so callers need no exit after it.
    std::string m = zip_strerror(z);
    zip_discard(z);
    zip_source_free(src);
    throw Error(m).wrap(what);
  };
  for (const auto& e : entries) {
    void* copy = nullptr;
    if (!e.bytes.empty()) {
      // libzip reads the data only at zip_close and releases this block with free(), which is why
      // it comes from malloc. An empty entry passes a null pointer with length 0 and leaves
      // nothing to free.
      copy = std::malloc(e.bytes.size());
      if (!copy) fail("ZIP start_file " + e.name);
      std::memcpy(copy, e.bytes.data(), e.bytes.size());
    }
    zip_source_t* s = zip_source_buffer(z, copy, e.bytes.size(), copy != nullptr);
    if (!s) {
      // Ownership moves in steps: the block is ours until the source exists, and the source is
      // ours until zip_file_add succeeds. The failure paths free just what is still held here.
      std::free(copy);
      fail("ZIP start_file " + e.name);
    }
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(s);
      fail("ZIP start_file " + e.name);
    }
    if (e.store) zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
    zip_file_set_mtime(z, zip_uint64_t(idx), 315532800 + 86400, 0);
  }
  // Compression and writing happen here, so errors in the data show up here too. A failed close
  // leaves z open, which lets fail read its message and discard it.
  if (zip_close(z) != 0) fail("ZIP finish");
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(size > 0 ? std::size_t(size) : 0);
    if (size > 0) zip_source_read(src, out.data(), zip_uint64_t(size));
    zip_source_close(src);
  }
  zip_source_free(src);
  if (out.empty()) throw Error("ZIP finish");
  return out;
}

// ---- EPUB ----

const char* const kEpubDefaultCss =
    "body { font-family: -apple-system, \"PingFang SC\", \"Microsoft YaHei\", serif; line-height: 1.7; "
    "max-width: "
    "38em; margin: 0 auto; padding: 1em; }\n"
    "h1, h2, h3 { font-weight: bold; margin-top: 1.5em; }\n"
    "h1 { font-size: 1.6em; }\n"
    "h2 { font-size: 1.3em; }\n"
    "h3 { font-size: 1.1em; }\n"
    "code { background: #f4f4f4; padding: 0.1em 0.3em; border-radius: 3px; font-family: monospace; }\n"
    "pre { background: #f4f4f4; padding: 1em; border-radius: 6px; overflow-x: auto; }\n"
    "pre code { background: none; padding: 0; }\n"
    "blockquote { border-left: 3px solid #ccc; padding-left: 1em; color: #555; margin-left: 0; }\n"
    "table { border-collapse: collapse; margin: 1em 0; }\n"
    "th, td { border: 1px solid #ccc; padding: 0.5em; }\n"
    "th { background: #f9f9f9; }\n"
    "img { max-width: 100%; height: auto; }\n";

// Index 0 is ch001.xhtml and index 999 is ch1000.xhtml, as three digits are a minimum. Links,
// contents, manifest and archive paths get the name from here, so they agree.
std::string epub_chapter_file(size_t index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ch%03zu.xhtml", index + 1);
  return buf;
}

namespace {

std::string esc(std::string_view s) { return html_escape(xml_chars_keep(s)); }

// The CommonMark rendering of one chapter, in XHTML form.
struct XhtmlRenderer {
  std::string out;
  // Numbers go by first appearance within one chapter, whether a reference or a definition comes
  // first, and restart at 1 in the next chapter's renderer.
  std::map<std::string, int> fn_numbers;
  std::vector<kiv::html::Align> aligns;
  size_t column = 0;
  bool in_head = false;
  // Above 0 while inside an image, counting images nested in its description. In that state
  // write() gathers plain text for alt instead of writing markup, since an attribute cannot hold
  // tags.
  int image_depth = 0;
  std::string alt;
  // One entry for each open list, telling whether it is ordered, so that end() closes nested lists
  // with the right tag.
  std::vector<bool> tight_stack;

  int fn_number(const std::string& id) {
    auto it = fn_numbers.find(id);
    if (it != fn_numbers.end()) return it->second;
    int n = static_cast<int>(fn_numbers.size()) + 1;
    fn_numbers[id] = n;
    return n;
  }

  void write(const Event& e) {
    // start() has left the image tag open inside its alt attribute, and the matching end fills it.
    // For the description "a b c" with b in emphasis, the texts "a ", "b" and " c" are joined and
    // the emphasis is lost.
    if (image_depth > 0) {
      if (e.kind == Event::Start && e.tag == Tag::image) ++image_depth;
      if (e.kind == Event::End && e.tag == Tag::image && --image_depth == 0) {
        out += esc(alt) + "\"" + pending_title + " />";
        return;
      }
      if (e.kind == Event::Text || e.kind == Event::Code) alt += e.text;
      return;
    }
    switch (e.kind) {
      case Event::Start:
        start(e);
        break;
      case Event::End:
        end(e);
        break;
      case Event::Text:
        out += esc(e.text);
        break;
      case Event::Code:
        out += "<code>" + esc(e.text) + "</code>";
        break;
      case Event::InlineMath:
      case Event::DisplayMath:
        out += esc(e.text);
        break;
      // Raw HTML may not be well-formed XML, and a single bad tag would make the chapter
      // unreadable, so it is left out.
      case Event::Html:
      case Event::InlineHtml:
        break;
      // The link stays within the file, which works because epub_build copies the definition into
      // the chapters that cite it.
      case Event::FootnoteReference: {
        int n = fn_number(e.text);
        out += "<sup class=\"footnote-reference\"><a href=\"#" + esc(e.text) + "\">" + std::to_string(n) +
               "</a></sup>";
        break;
      }
      case Event::SoftBreak:
        out += "\n";
        break;
      case Event::HardBreak:
        out += "<br />\n";
        break;
      case Event::Rule:
        out += "<hr />\n";
        break;
      case Event::TaskMarker:
        out += e.checked ? "<input disabled=\"disabled\" type=\"checkbox\" checked=\"checked\" />\n"
                         : "<input disabled=\"disabled\" type=\"checkbox\" />\n";
        break;
    }
  }
  std::string pending_title;
  int heading_level = 1;

  void start(const Event& e) {
    switch (e.tag) {
      case Tag::paragraph:
        out += "<p>";
        break;
      case Tag::heading: {
        // Kept in the member so that end() writes the same number. Levels outside 1 to 6 are
        // clamped to tags that exist.
        heading_level = std::clamp(e.level, 1, 6);
        out += "<h" + std::to_string(heading_level);
        if (e.id) out += " id=\"" + esc(*e.id) + "\"";
        if (!e.classes.empty()) {
          std::string c;
          for (const auto& x : e.classes) c += (c.empty() ? "" : " ") + x;
          out += " class=\"" + esc(c) + "\"";
        }
        out += ">";
        break;
      }
      case Tag::block_quote:
        out += "<blockquote>\n";
        break;
      case Tag::code_block: {
        // Only the first word of the info string names the language: "rust ignore" becomes
        // language-rust. Without a space, find gives npos and the whole string is used.
        std::string lang = e.info.substr(0, e.info.find(' '));
        out += lang.empty() ? "<pre><code>" : "<pre><code class=\"language-" + esc(lang) + "\">";
        break;
      }
      case Tag::list:
        if (e.ordered)
          out += e.start_number && *e.start_number != 1
                     ? "<ol start=\"" + std::to_string(*e.start_number) + "\">\n"
                     : std::string("<ol>\n");
        else
          out += "<ul>\n";
        tight_stack.push_back(e.ordered);
        break;
      case Tag::item:
        out += "<li>";
        break;
      case Tag::footnote_definition: {
        int n = fn_number(e.text);
        out += "<div class=\"footnote-definition\" id=\"" + esc(e.text) +
               "\"><sup class=\"footnote-definition-label\">" + std::to_string(n) + "</sup>\n";
        break;
      }
      case Tag::table:
        aligns = e.aligns;
        out += "<table>";
        break;
      case Tag::table_head:
        in_head = true;
        column = 0;
        out += "<thead><tr>";
        break;
      case Tag::table_row:
        column = 0;
        out += "<tr>";
        break;
      case Tag::table_cell: {
        std::string tag = in_head ? "th" : "td";
        auto a = column < aligns.size() ? aligns[column] : kiv::html::Align::none;
        std::string style = a == kiv::html::Align::left     ? " style=\"text-align: left\""
                            : a == kiv::html::Align::center ? " style=\"text-align: center\""
                            : a == kiv::html::Align::right  ? " style=\"text-align: right\""
                                                            : "";
        out += "<" + tag + style + ">";
        break;
      }
      case Tag::emphasis:
        out += "<em>";
        break;
      case Tag::strong:
        out += "<strong>";
        break;
      case Tag::strikethrough:
        out += "<del>";
        break;
      case Tag::link:
        out += "<a href=\"" + esc(e.destination) + "\"";
        if (!e.title.empty()) out += " title=\"" + esc(e.title) + "\"";
        out += ">";
        break;
      case Tag::image:
        image_depth = 1;
        alt.clear();
        pending_title = e.title.empty() ? "" : " title=\"" + esc(e.title) + "\"";
        out += "<img src=\"" + esc(e.destination) + "\" alt=\"";
        break;
      default:
        break;
    }
  }

  void end(const Event& e) {
    switch (e.tag) {
      case Tag::paragraph:
        out += "</p>\n";
        break;
      case Tag::heading:
        out += "</h" + std::to_string(heading_level) + ">\n";
        break;
      case Tag::block_quote:
        out += "</blockquote>\n";
        break;
      case Tag::code_block:
        out += "</code></pre>\n";
        break;
      case Tag::list:
        out += (!tight_stack.empty() && tight_stack.back()) ? "</ol>\n" : "</ul>\n";
        if (!tight_stack.empty()) tight_stack.pop_back();
        break;
      case Tag::item:
        out += "</li>\n";
        break;
      case Tag::footnote_definition:
        out += "</div>\n";
        break;
      case Tag::table:
        out += "</tbody></table>\n";
        break;
      case Tag::table_head:
        in_head = false;
        out += "</tr></thead><tbody>\n";
        break;
      case Tag::table_row:
        out += "</tr>\n";
        break;
      case Tag::table_cell:
        out += in_head ? "</th>" : "</td>";
        ++column;
        break;
      case Tag::emphasis:
        out += "</em>";
        break;
      case Tag::strong:
        out += "</strong>";
        break;
      case Tag::strikethrough:
        out += "</del>";
        break;
      case Tag::link:
        out += "</a>";
        break;
      default:
        break;
    }
  }
};

struct FootnoteDef {
  std::string label;
  // Includes the definition's own start and end events, so front() is the start event that carries
  // the label.
  Events events;
  bool used = false;
};

struct Chapter {
  Events events;
  std::optional<TocEntry> heading;
  std::vector<TocEntry> subs;
};

// Lists the definitions cited in events, in order of first citation, as indexes into defs. taken
// is shared between calls, so a note already due for this chapter is not listed again; references
// without a definition are passed over.
std::vector<size_t> footnote_refs_collect(const Events& events, const std::vector<FootnoteDef>& defs,
                                          std::set<size_t>& taken) {
  std::vector<size_t> out;
  for (const auto& e : events) {
    if (e.kind != Event::FootnoteReference) continue;
    for (size_t i = 0; i < defs.size(); ++i)
      if (defs[i].label == e.text) {
        if (taken.insert(i).second) out.push_back(i);
        break;
      }
  }
  return out;
}

// "scheme:" in front (http:, mailto: ...): an address outside the book.
bool has_scheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    // Keeps a later colon from counting: in "notes/a:b" the slash comes first, so there is no
    // scheme, while "mailto:x" has one.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Characters a URI may not hold as they stand (readers refuse the book).
bool uri_chars_ok(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
  return true;
}

std::string utc_now() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The id depends on the seed alone, so exporting the same text and title again gives the same book
// id. The fixed digits 4 and a give it the form of a version 4 UUID, though nothing in it is
// random.
std::string book_uuid(std::string_view seed) {
  std::uint64_t h1 = 1469598103934665603ULL, h2 = 1099511628211ULL * 7;
  for (unsigned char c : seed) {
    h1 = (h1 ^ c) * 1099511628211ULL;
    h2 = (h2 ^ c) * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(h1 >> 32),
                unsigned((h1 >> 16) & 0xFFFF), unsigned(h1 & 0xFFF), unsigned((h2 >> 48) & 0xFFF),
                (unsigned long long)(h2 & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace

EpubOutput epub_build(std::string_view body, const EpubMeta& meta_in, const std::optional<std::string>& css,
                      std::pair<bool, int> depth, ImageStore store) {
  EpubMeta meta{xml_chars_keep(meta_in.title), xml_chars_keep(meta_in.author),
                xml_chars_keep(meta_in.language)};
  ParseOptions po;
  po.heading_attributes = true;
  Events all = md_events(body, po);
  Events main;
  std::vector<FootnoteDef> defs;
  for (size_t i = 0; i < all.size(); ++i) {
    Event& e = all[i];
    if (e.kind == Event::Html || e.kind == Event::InlineHtml) continue;
    if (e.kind == Event::Start && e.tag == Tag::heading) {
      // Key-value attributes are not carried; id and classes are.
    }
    if (e.kind == Event::Start && e.tag == Tag::footnote_definition) {
      FootnoteDef d;
      d.label = e.text;
      // A definition is taken whole, up to its matching end; nest counts definitions inside it.
      // The inner loop shares i and leaves it on the end event for the outer loop to step past.
      int nest = 0;
      for (; i < all.size(); ++i) {
        const Event& x = all[i];
        if (x.kind == Event::Html || x.kind == Event::InlineHtml) continue;
        d.events.push_back(x);
        if (x.kind == Event::Start && x.tag == Tag::footnote_definition) ++nest;
        if (x.kind == Event::End && x.tag == Tag::footnote_definition && --nest == 0) break;
      }
      defs.push_back(std::move(d));
      continue;
    }
    main.push_back(std::move(e));
  }
  // One anchor table serves the main text and the notes. Headings in both get their ids before
  // links are fixed, because a link may point to a heading further down.
  AnchorTables t;
  std::vector<TocEntry> toc = heading_ids_assign(main, t);
  for (auto& d : defs) heading_ids_assign(d.events, t);
  explicit_id_links_fix(t, main);
  footnote_ids_assign(t, main);
  for (auto& d : defs) {
    explicit_id_links_fix(t, d.events);
    footnote_ids_assign(t, d.events);
    // footnote_ids_assign may have changed the text of the start event, which has to match the
    // references, so the label is read again.
    d.label = d.events.front().text;
  }
  // Chapters at level-1 headings.
  std::vector<Chapter> chapters;
  Chapter cur;
  size_t cursor = 0;
  for (auto& e : main) {
    if (e.kind == Event::Start && e.tag == Tag::heading) {
      // The nth heading of main belongs to the nth entry of toc. Headings inside footnotes got
      // their ids in separate calls whose entries are dropped, so they do not appear in the
      // contents.
      TocEntry entry = cursor < toc.size() ? toc[cursor] : TocEntry{e.id.value_or(""), "", e.level};
      ++cursor;
      if (e.level == 1) {
        if (!cur.events.empty()) chapters.push_back(std::move(cur));
        cur = Chapter();
        cur.heading = entry;
      } else {
        cur.subs.push_back(entry);
      }
    }
    cur.events.push_back(std::move(e));
  }
  // An empty body still yields one chapter, so the spine has at least one item.
  if (!cur.events.empty() || chapters.empty()) chapters.push_back(std::move(cur));
  for (size_t c = 0; c < chapters.size(); ++c) {
    // Starts empty for each chapter, so a note cited in two chapters is copied into both.
    std::set<size_t> taken;
    auto todo = footnote_refs_collect(chapters[c].events, defs, taken);
    // Notes that no earlier chapter holds go to the last one, so their text is not lost.
    if (c + 1 == chapters.size())
      for (size_t i = 0; i < defs.size(); ++i)
        if (!defs[i].used && taken.insert(i).second) todo.push_back(i);
    for (size_t k = 0; k < todo.size(); ++k) {
      auto& d = defs[todo[k]];
      d.used = true;
      chapters[c].events.insert(chapters[c].events.end(), d.events.begin(), d.events.end());
      for (size_t more : footnote_refs_collect(d.events, defs, taken)) todo.push_back(more);
    }
  }
  // Maps a heading id to the chapter file holding it. emplace keeps the first, which matters for a
  // heading inside a note that was copied into several chapters.
  std::map<std::string, std::string> id_file;
  for (size_t c = 0; c < chapters.size(); ++c)
    for (const auto& e : chapters[c].events)
      if (e.kind == Event::Start && e.tag == Tag::heading && e.id)
        id_file.emplace(*e.id, epub_chapter_file(c));
  std::vector<std::string> chapter_docs, chapter_titles;
  for (size_t c = 0; c < chapters.size(); ++c) {
    // Ids a link of this chapter may point at without leaving the file.
    std::set<std::string> local_ids;
    for (const auto& e : chapters[c].events)
      if (e.kind == Event::Start && (e.tag == Tag::heading || e.tag == Tag::footnote_definition))
        local_ids.insert(e.tag == Tag::heading ? e.id.value_or("") : e.text);
    XhtmlRenderer r;
    // A stack with one entry per open link or refused picture, saying whether a link tag was
    // written for it. The end event reads it, so an opening that was dropped has its closing
    // dropped too, while the text between stays.
    std::vector<bool> kept_links;
    int refused_image = 0;
    for (auto& e : chapters[c].events) {
      if (refused_image > 0) {
        // A picture the book cannot hold leaves its alt text (and, for a web
        // address, a link to it): a reference to a missing or remote
        // resource makes the whole book invalid.
        if (e.kind == Event::Start && e.tag == Tag::image) ++refused_image;
        if (e.kind == Event::End && e.tag == Tag::image && --refused_image == 0) {
          if (!kept_links.empty() && kept_links.back()) r.write(Event::finish(Tag::link));
          kept_links.pop_back();
          continue;
        }
        if (e.kind == Event::Text || e.kind == Event::Code) r.write(Event::of(Event::Text, e.text));
        continue;
      }
      if (e.kind == Event::Start && e.tag == Tag::link) {
        auto f = link_fragment(e.destination);
        bool keep = true;
        if (f && !f->empty() && e.destination.rfind('#', 0) == 0) {
          // With sec in chapter 2, "#sec" seen from chapter 1 becomes ch002.xhtml#sec, while
          // within chapter 2 it stays as it is. An id found in neither table loses the link.
          if (id_file.count(*f) && !local_ids.count(*f)) e.destination = id_file[*f] + "#" + *f;
          keep = local_ids.count(*f) || id_file.count(*f);
        } else if (f && id_file.count(*f)) {
          e.destination = id_file[*f] + "#" + *f;
        } else {
          // A relative address such as notes/b.md has no scheme and points at a file the book does
          // not hold, so only its text remains.
          keep = has_scheme(e.destination);
        }
        // No script addresses (javascript: and the like) in a book either.
        keep = keep && uri_chars_ok(e.destination) && kiv::html::url_is_safe(e.destination);
        kept_links.push_back(keep);
        if (keep) r.write(e);
        continue;
      }
      if (e.kind == Event::End && e.tag == Tag::link) {
        bool keep = !kept_links.empty() && kept_links.back();
        if (!kept_links.empty()) kept_links.pop_back();
        if (keep) r.write(e);
        continue;
      }
      if (e.kind == Event::Start && e.tag == Tag::image) {
        auto [stored, index] = store.add(e.destination);
        if (!stored) {
          refused_image = 1;
          // Links may not be nested in XHTML, so a refused picture inside a kept link gets no link
          // of its own.
          bool in_link = std::find(kept_links.begin(), kept_links.end(), true) != kept_links.end();
          bool web =
              !in_link && (e.destination.rfind("http://", 0) == 0 || e.destination.rfind("https://", 0) == 0);
          kept_links.push_back(web);
          if (web) {
            Event l = Event::begin(Tag::link);
            l.destination = e.destination;
            r.write(l);
          }
          continue;
        }
        // The same index and extension name the picture again in the manifest and the archive, so
        // the three places must go on using image_asset_name.
        e.destination = image_asset_name(index, store.item(index).ext);
      }
      r.write(e);
    }
    std::string title =
        chapters[c].heading && !chapters[c].heading->text.empty() ? chapters[c].heading->text : meta.title;
    chapter_titles.push_back(title);
    chapter_docs.push_back(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
        "<head>\n<title>" +
        esc(title) +
        "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\" />\n</head>\n<body>\n" +
        r.out + "</body>\n</html>\n");
  }
  bool zh = meta.language.rfind("zh", 0) == 0;
  std::string toc_title = zh ? "目录" : "Table of Contents";
  // "und" is the standard code for an undetermined language; the field may not be empty.
  std::string lang = meta.language.empty() ? "und" : meta.language;
  // Navigation documents.
  std::string nav_items, ncx_points;
  // Counts chapters and listed headings together through the whole book: a first chapter with two
  // listed headings uses 1 to 3, and the second chapter gets 4.
  int play = 0;
  for (size_t c = 0; c < chapters.size(); ++c) {
    std::string file = epub_chapter_file(c);
    nav_items += "<li><a href=\"" + file + "\">" + esc(chapter_titles[c]) + "</a>";
    ++play;
    ncx_points += "<navPoint id=\"np" + std::to_string(play) + "\" playOrder=\"" + std::to_string(play) +
                  "\"><navLabel><text>" + esc(chapter_titles[c]) + "</text></navLabel><content src=\"" +
                  file + "\"/>";
    std::string sub_nav;
    for (const auto& s : chapters[c].subs) {
      // depth.first turns the limit on and depth.second is the deepest level shown, so (true, 2)
      // hides level 3. Headings without text are left out because a contents link needs a label.
      // Chapters themselves are listed whatever the depth.
      if (s.text.empty() || (depth.first && s.level > depth.second)) continue;
      sub_nav += "<li><a href=\"" + file + "#" + esc(s.id) + "\">" + esc(s.text) + "</a></li>";
      ++play;
      ncx_points += "<navPoint id=\"np" + std::to_string(play) + "\" playOrder=\"" + std::to_string(play) +
                    "\"><navLabel><text>" + esc(s.text) + "</text></navLabel><content src=\"" + file + "#" +
                    esc(s.id) + "\"/></navPoint>";
    }
    // An empty list is not valid in the navigation document, so it is written only when it has
    // items.
    if (!sub_nav.empty()) nav_items += "<ol>" + sub_nav + "</ol>";
    nav_items += "</li>\n";
    ncx_points += "</navPoint>\n";
  }
  // Seeded with the raw body and the title, so a change of author, language or style keeps the
  // book's identity. The NCX and the package file must carry the same value.
  std::string uid = "urn:uuid:" + book_uuid(std::string(body) + meta.title);
  std::string nav =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n<head>\n<title>" +
      esc(toc_title) + "</title>\n</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" +
      esc(toc_title) + "</h1>\n<ol>\n" + nav_items + "</ol>\n</nav>\n</body>\n</html>\n";
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
      "version=\"2005-1\">\n<head><meta name=\"dtb:uid\" content=\"" +
      uid + "\"/></head>\n<docTitle><text>" + esc(meta.title) + "</text></docTitle>\n<navMap>\n" +
      ncx_points + "</navMap>\n</ncx>\n";
  std::string manifest, spine;
  for (size_t c = 0; c < chapters.size(); ++c) {
    std::string id = "ch" + std::to_string(c + 1);
    manifest += "<item id=\"" + id + "\" href=\"" + epub_chapter_file(c) +
                "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"" + id + "\"/>\n";
  }
  const auto& items = store.items();
  for (size_t i = 0; i < items.size(); ++i)
    manifest += "<item id=\"img" + std::to_string(i + 1) + "\" href=\"" + image_asset_name(i, items[i].ext) +
                "\" media-type=\"" + items[i].mime + "\"/>\n";
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\" "
      "xml:lang=\"" +
      esc(lang) +
      "\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<dc:identifier id=\"bookid\">" + uid +
      "</dc:identifier>\n<dc:title>" + esc(meta.title.empty() ? "output" : meta.title) +
      "</dc:title>\n<dc:language>" + esc(lang) + "</dc:language>\n" +
      (meta.author.empty() ? std::string() : "<dc:creator>" + esc(meta.author) + "</dc:creator>\n") +
      "<meta property=\"dcterms:modified\">" + utc_now() +
      "</meta>\n<meta name=\"generator\" content=\"varo\"/>\n</metadata>\n<manifest>\n"
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      "<item id=\"css\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n" +
      manifest + "</manifest>\n<spine toc=\"ncx\">\n" + spine + "</spine>\n</package>\n";
  std::vector<ZipEntry> parts;
  // Must stay first and uncompressed: EPUB readers look for this text at a fixed place near the
  // start of the file.
  parts.push_back({"mimetype", "application/epub+zip", true});
  parts.push_back(
      {"META-INF/container.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n<rootfile "
       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n"
       "</container>\n"});
  parts.push_back(
      {"META-INF/com.apple.ibooks.display-options.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<display_options>\n<platform name=\"*\">\n<option "
       "name=\"specified-fonts\">true</option>\n</platform>\n</display_options>\n"});
  parts.push_back({"OEBPS/content.opf", opf});
  parts.push_back({"OEBPS/toc.ncx", ncx});
  parts.push_back({"OEBPS/nav.xhtml", nav});
  // A caller's style sheet takes the place of the default one; the two are not merged.
  parts.push_back({"OEBPS/stylesheet.css", css ? *css : std::string(kEpubDefaultCss)});
  for (size_t c = 0; c < chapters.size(); ++c)
    parts.push_back({"OEBPS/" + epub_chapter_file(c), chapter_docs[c]});
  for (size_t i = 0; i < items.size(); ++i)
    parts.push_back({"OEBPS/" + image_asset_name(i, items[i].ext), items[i].bytes});
  EpubOutput out;
  try {
    out.bytes = zip_build(parts);
  } catch (const Error& e) {
    throw e.with("EPUB 生成失败");
  }
  out.problems = store.take_problems();
  return out;
}

}  // namespace varo::exporting
