/*
 * Converts an OFD package, a ZIP of XML parts, into Markdown plus picture assets. ofd_to_markdown
 * opens the package and lets Reader list its documents from OFD.xml; Reader::body then turns each
 * page into positioned characters, rectangles and picture references, adds template, annotation
 * and seal content, and passes the result to the shared fixed-layout code. The XML parts go
 * through parse and walk, which report start, end and text events without recursion. Page numbers,
 * the character total, used file names and assets are kept in Reader across all documents of the
 * package. An unreadable entry part or an exceeded size limit ends the conversion, while other
 * parts that can't be read are left out.
 */
#include "core/convert/ofd.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <pugixml.hpp>
#include <system_error>
#include <variant>

#include "core/convert/bounded_zip.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/xml_errors.h"
#include "core/convert/xps.h"
#include "core/items/text_util.h"
#include "core/text/utf8.h"

namespace varo {

namespace md = kiv::md;

namespace {

// 1 GiB in bytes, handed to BoundedZip::open. too_large would print a limit of this size as
// 1024MB.
constexpr std::uint64_t kBudget = 1073741824;
// Characters of the whole document: templates copied onto many pages must
// not multiply a small package into an unbounded output.
constexpr std::uint64_t kMaxChars = 50000000;
// Entries of one advance list; "g n v" may claim any n.
constexpr std::size_t kMaxDeltas = 1 << 20;
constexpr const char* kNoPages = "OFD 解析后无可识别的页面，请确认文件结构（GB/T 33190-2016 标准）";

[[noreturn]] void ofd_fail(std::string message) { throw document_error(std::move(message)); }

// The four characters XML counts as white space, independent of the locale.
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the argument, so the text must outlive the result. Callers that keep it copy
// it into a string.
std::string_view trim_xml(std::string_view s) {
  while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// "ofd:Page" and "Page" both give "Page", so elements and attributes are matched whatever prefix a
// producer chose.
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The five predefined entities and character references; anything else
// leaves the text unresolvable.
std::optional<std::string> xml_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const auto semi = s.find(';', i);
    // An ampersand without a closing semicolon makes the whole text unresolvable, not just the
    // tail.
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // Only a lowercase x marks a hexadecimal reference, as XML requires. For "&#x4E2D;" the
      // digits are "4E2D" and the code point is 20013.
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // from_chars may stop early, so "12a" is caught by comparing the end pointer, and a number
      // too large for 32 bits by the error code. Zero, values above 0x10FFFF and surrogates are
      // not characters XML allows.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || cp == 0 ||
          cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
      items::utf8_append(out, cp);
    } else {
      return std::nullopt;
    }
    // Continues behind the semicolon, so replaced text isn't read again: "&amp;lt;" becomes "&lt;"
    // and not "<".
    i = semi + 1;
  }
  return out;
}

// Compares local names and returns the first matching attribute whose value can be unescaped. A
// match with an unknown entity is passed over and the search goes on, so a result of nullopt
// covers both absent and unresolvable.
std::optional<std::string> ofd_attr(const pugi::xml_node& n, std::string_view local) {
  for (auto a : n.attributes()) {
    if (local_name(a.name()) != local) continue;
    if (auto v = xml_unescape(a.value())) return v;
  }
  return std::nullopt;
}

std::optional<float> parse_f32(std::string_view s) {
  // from_chars doesn't accept a plus sign, so one is removed here. The next line refuses a second
  // one.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  float v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole piece, so "12mm" is refused rather than read as 12. "inf" and
  // "nan" do parse, which is why sizes and advances are tested with isfinite later.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns views into s. Runs of separators count as one, so "0,,5" gives "0" and "5" and no empty
// piece in between.
std::vector<std::string_view> split_on(std::string_view s, bool commas) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto sep = [&](char c) { return xml_space(c) || c == '\f' || c == '\v' || (commas && c == ','); };
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Parsed part: the tree as far as the parser got, and whether it got to the end.
struct Parsed {
  pugi::xml_document doc;
  pugi::xml_parse_result result;
  bool ok() const { return bool(result); }
};

std::unique_ptr<Parsed> parse(std::string_view text) {
  // The tree lives on the heap and stays at one address while nodes refer to it.
  auto p = std::make_unique<Parsed>();
  // Entities are resolved by hand so that an unknown one drops its text.
  const unsigned flags = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute;
  p->result = p->doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  return p;
}

// Start, end and text events of a part in document order, without recursion.
// After an XML error the elements still open where the parser stopped get no
// end event, as a pull reader would have stopped there.
template <class Start, class End, class Text>
void walk(const Parsed& parsed, Start&& on_start, End&& on_end, Text&& on_text) {
  // pugixml keeps the tree it had built when it met an error. The chain of last children down from
  // the document is taken as the elements left open. For a part that parsed fully the set is
  // empty.
  std::set<const void*> unclosed;
  if (!parsed.ok()) {
    for (pugi::xml_node n = parsed.doc.last_child(); n; n = n.last_child())
      if (n.type() == pugi::node_element) unclosed.insert(n.internal_object());
  }
  // One level of the walk: the element itself and the child to visit next. Keeping the levels in a
  // vector makes nesting depth cost heap memory instead of call stack.
  struct Open {
    pugi::xml_node node;
    pugi::xml_node next;
  };
  std::vector<Open> open;
  // Tells whether k is an element to enter. For text it sends the event itself and moves k to the
  // last node of the run, which is why k is a reference and why callers go on from k rather than
  // from the node they passed in.
  auto children = [&](pugi::xml_node& k) {
    // Merges a run of text and CDATA siblings into one event.
    if (k.type() == pugi::node_pcdata || k.type() == pugi::node_cdata) {
      std::string merged;
      bool good = true;
      pugi::xml_node last = k;
      for (pugi::xml_node t = k; t && (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata);
           t = t.next_sibling()) {
        if (t.type() == pugi::node_cdata) {
          merged += t.value();
        } else if (auto u = xml_unescape(t.value())) {
          merged += *u;
        } else {
          // One unresolvable entity drops the whole run, including the good pieces and CDATA
          // beside it.
          good = false;
        }
        last = t;
      }
      k = last;
      // Handlers get each run without its outer blanks, and a run that is blank throughout sends
      // no event.
      const std::string_view trimmed = trim_xml(merged);
      if (good && !trimmed.empty()) on_text(std::string(trimmed));
      return false;
    }
    return k.type() == pugi::node_element;
  };
  auto enter = [&](const pugi::xml_node& n) {
    // Elements without children count as empty whether written as one tag or two. One that was cut
    // off by an error isn't empty, because its content may just not have been reached.
    const bool empty = !n.first_child() && !unclosed.count(n.internal_object());
    on_start(local_name(n.name()), n, empty);
    // An empty element is never pushed, so it gets a start event but no end event. Handlers rely
    // on the flag and must not open state for it that waits for an end.
    if (!empty) open.push_back({n, n.first_child()});
  };
  for (pugi::xml_node c = parsed.doc.first_child(); c; c = c.next_sibling()) {
    pugi::xml_node k = c;
    if (!children(k)) {
      c = k;
      continue;
    }
    enter(c);
    while (!open.empty()) {
      pugi::xml_node n = open.back().next;
      if (!n) {
        const pugi::xml_node closing = open.back().node;
        open.pop_back();
        if (!unclosed.count(closing.internal_object())) on_end(local_name(closing.name()));
        continue;
      }
      if (children(n)) {
        // The parent's position has to move on before enter, which may push a new level and so
        // change what open.back() refers to.
        open.back().next = n.next_sibling();
        enter(n);
      } else {
        open.back().next = n.next_sibling();
      }
    }
  }
}

// A part's bytes, or nothing together with the reason. Most callers just test data and go without
// the part; entry_part turns the error into an exception.
struct Entry {
  std::optional<std::string> data;
  std::string error;
};

[[noreturn]] void too_large(const BoundedZipError& e) {
  if (e.kind == BoundedZipError::Kind::EntryTooLarge)
    ofd_fail(fmt::format("OFD 文档里有一部分超过 {}MB，不转。", e.limit >> 20));
  ofd_fail(fmt::format("OFD 文档解压后超过 {}MB，不转。", e.limit >> 20));
}

// Returns a missing or unreadable part as an Entry for the caller to judge, but throws when a size
// limit is hit.
Entry entry_bytes(BoundedZip& zip, std::string_view name) {
  auto r = zip.read_part(name);
  if (auto* e = std::get_if<BoundedZipError>(&r)) {
    // A package that decompresses beyond its caps is refused outright rather
    // than quietly losing every later part.
    if (e->kind == BoundedZipError::Kind::EntryTooLarge || e->kind == BoundedZipError::Kind::TotalTooLarge)
      too_large(*e);
    if (e->kind == BoundedZipError::Kind::NotFound)
      return {std::nullopt, fmt::format("OFD 内缺文件 {}", name)};
    return {std::nullopt, fmt::format("OFD 内缺文件 {}: {}", name, e->message)};
  }
  return {std::move(std::get<std::string>(r)), {}};
}

Entry entry_text(BoundedZip& zip, std::string_view name) {
  Entry e = entry_bytes(zip, name);
  if (!e.data) return e;
  if (!is_valid_utf8(*e.data))
    return {std::nullopt, fmt::format("读取 {} 失败: 不是有效的 UTF-8 文本", name)};
  // Removes the UTF-8 byte order mark so that the text begins with the markup.
  if (e.data->starts_with("\xEF\xBB\xBF")) e.data->erase(0, 3);
  return e;
}

// Resolves a location against its folder and reads it. A bad path, a missing part and invalid
// UTF-8 all come back as nullopt, for parts a document can do without.
std::optional<std::string> part_text(BoundedZip& zip, std::string_view base, std::string_view location) {
  auto path = ofd_resolve_path(base, location);
  if (!path) return std::nullopt;
  return entry_text(zip, *path).data;
}

md::DocNode image_paragraph_node(std::string alt, std::string target) {
  return md::paragraph({image_node(std::move(target), std::move(alt))});
}

// Locations as written in OFD.xml. They are resolved later against the package root.
struct DocBody {
  std::string doc_root;
  std::vector<std::string> signature_paths;
  std::vector<std::string> signature_list_paths;
};

// The ID links the page to its annotations and seals. The location is relative to the folder of
// the document's root part.
struct PageRef {
  std::string id;
  std::string base_loc;
};

// What a document's root part points to. The templates map IDs to locations, and the physical box
// stands in for pages that don't state their own.
struct RootPart {
  std::vector<PageRef> pages;
  std::optional<std::string> document_res;
  std::optional<std::string> annotations;
  std::map<std::string, std::string> templates;
  std::optional<OfdBox> physical_box;
};

// State of one conversion. It holds a reference to the package, so the BoundedZip must outlive it.
struct Reader {
  explicit Reader(BoundedZip& z) : zip(z) {}
  BoundedZip& zip;
  std::optional<std::string> title;
  // Counts listed pages across all documents, including those that can't be read.
  std::size_t page_counter = 0;
  std::uint64_t chars = 0;
  // File names already given out, without the "images/" prefix. Pictures and seals of every
  // document share it, because they land in one folder.
  std::set<std::string> used;
  std::vector<DocAsset> assets;
  std::vector<md::DocNodes> pages;
  std::vector<std::size_t> cgtransform_pages;
  std::uint64_t signatures = 0;

  // Reads OFD.xml and returns at least one document. This is the one part that must exist and be
  // well formed, so its failures throw.
  std::vector<DocBody> entry_part() {
    Entry e = entry_text(zip, "OFD.xml");
    if (!e.data) ofd_fail(e.error);
    auto parsed = parse(*e.data);
    if (!parsed->ok()) ofd_fail(fmt::format("OFD.xml 解析失败: {}", xml_error_text(parsed->result)));
    std::vector<DocBody> bodies;
    // An index rather than a pointer, because bodies may move its elements when it grows.
    std::optional<std::size_t> current;
    std::vector<std::string> doc_sigs, doc_lists;
    enum class Collect { None, DocRoot, Title, SignatureList } collect = Collect::None;
    std::string buffer;
    auto add_root = [&](std::string v) {
      // The first root of a document wins. One found outside a DocBody is dropped.
      if (current && bodies[*current].doc_root.empty()) bodies[*current].doc_root = std::move(v);
    };
    auto add_list = [&](std::string v) {
      (current ? bodies[*current].signature_list_paths : doc_lists).push_back(std::move(v));
    };
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool empty) {
          if (name == "DocBody") {
            // An empty DocBody would send no end event, so current would keep pointing at it and
            // catch entries that follow.
            if (!empty) {
              bodies.emplace_back();
              current = bodies.size() - 1;
            }
          } else if (name == "DocRoot") {
            // Producers write the location either as a BaseLoc attribute or as the element's text.
            // The attribute is used at once; the text is gathered until the end event. Signatures
            // are handled the same way.
            if (auto v = ofd_attr(n, "BaseLoc")) {
              add_root(*v);
            } else if (!empty) {
              collect = Collect::DocRoot;
              buffer.clear();
            }
          } else if (name == "Title" && !empty) {
            collect = Collect::Title;
            buffer.clear();
          } else if (name == "Signature") {
            if (auto v = ofd_attr(n, "BaseLoc"))
              (current ? bodies[*current].signature_paths : doc_sigs).push_back(*v);
          } else if (name == "Signatures") {
            if (auto v = ofd_attr(n, "BaseLoc")) {
              add_list(*v);
            } else if (!empty) {
              collect = Collect::SignatureList;
              buffer.clear();
            }
          }
        },
        [&](std::string_view name) {
          const std::string text(trim_xml(buffer));
          if (name == "DocBody") {
            current.reset();
          } else if (name == "DocRoot" && collect == Collect::DocRoot) {
            if (!text.empty()) add_root(text);
            collect = Collect::None;
          } else if (name == "Title" && collect == Collect::Title) {
            // The first title that isn't blank names the whole package, however many documents it
            // has.
            if (!text.empty() && !title) title = text;
            collect = Collect::None;
          } else if (name == "Signatures" && collect == Collect::SignatureList) {
            if (!text.empty()) add_list(text);
            collect = Collect::None;
          }
        },
        [&](const std::string& text) {
          if (collect != Collect::None) buffer += text;
        });
    // Documents without a root can't be read, but their signatures still count. Those are handed
    // to the first document kept, along with the ones found outside any DocBody.
    std::vector<DocBody> kept;
    for (auto& b : bodies) {
      if (!b.doc_root.empty()) {
        kept.push_back(std::move(b));
        continue;
      }
      for (auto& s : b.signature_paths) doc_sigs.push_back(std::move(s));
      for (auto& s : b.signature_list_paths) doc_lists.push_back(std::move(s));
    }
    // Falls back to the customary location when no root was named. It also guarantees that
    // kept.front() below exists.
    if (kept.empty()) kept.push_back({"Doc_0/Document.xml", {}, {}});
    for (auto& s : doc_sigs) kept.front().signature_paths.push_back(std::move(s));
    for (auto& s : doc_lists) kept.front().signature_list_paths.push_back(std::move(s));
    return kept;
  }

  // Unlike page parts, a root part with an XML error is refused as a whole, and so is one without
  // pages. The caller then leaves the document out.
  static std::optional<RootPart> root_part(const std::string& text) {
    auto parsed = parse(text);
    if (!parsed->ok()) return std::nullopt;
    RootPart root;
    enum class Collect { None, Res, Annot, Box } collect = Collect::None;
    std::string buffer;
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool empty) {
          if (name == "Page" || name == "TemplatePage") {
            auto id = ofd_attr(n, "ID");
            auto loc = ofd_attr(n, "BaseLoc");
            // A page needs both an ID and a location; an entry lacking either is skipped and takes
            // no page number.
            if (!id || !loc || id->empty() || loc->empty()) return;
            // Pages keep their order in the part. For templates with the same ID the last one
            // stays.
            if (name == "Page")
              root.pages.push_back({*id, *loc});
            else
              root.templates[*id] = *loc;
          } else if (name == "DocumentRes" || name == "Annotations") {
            // Both elements follow the same rule, so slot picks the field to fill. The first
            // location wins, whichever form it has.
            auto& slot = name == "DocumentRes" ? root.document_res : root.annotations;
            if (auto v = ofd_attr(n, "BaseLoc")) {
              if (!slot) slot = *v;
            } else if (!empty) {
              collect = name == "DocumentRes" ? Collect::Res : Collect::Annot;
              buffer.clear();
            }
          } else if (name == "PhysicalBox" && !empty) {
            collect = Collect::Box;
            buffer.clear();
          }
        },
        [&](std::string_view name) {
          const std::string text(trim_xml(buffer));
          if (name == "DocumentRes" && collect == Collect::Res) {
            if (!text.empty() && !root.document_res) root.document_res = text;
          } else if (name == "Annotations" && collect == Collect::Annot) {
            if (!text.empty() && !root.annotations) root.annotations = text;
          } else if (name == "PhysicalBox" && collect == Collect::Box) {
            // ofd_box gives nothing for fewer than four numbers, so a later box can still fill the
            // field.
            if (!root.physical_box) root.physical_box = ofd_box(buffer);
          } else {
            // The end of some other element leaves the collector running. Reaching the line below
            // means that the element being collected has closed.
            return;
          }
          collect = Collect::None;
        },
        [&](const std::string& text) {
          if (collect != Collect::None) buffer += text;
        });
    if (root.pages.empty()) return std::nullopt;
    return root;
  }

  // Maps picture IDs to locations relative to the document's folder. An XML error isn't fatal
  // here: entries completed before it are kept.
  std::map<std::string, std::string> media_map(const std::string& base, const std::string& location) {
    std::map<std::string, std::string> media;
    auto text = part_text(zip, base, location);
    if (!text) return media;
    auto parsed = parse(*text);
    std::optional<std::string> media_base, picture;
    bool collecting = false;
    std::string buffer;
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool empty) {
          if (empty) return;
          if (name == "Res") {
            if (auto v = ofd_attr(n, "BaseLoc")) media_base = *v;
          } else if (name == "MultiMedia") {
            auto type = ofd_attr(n, "Type");
            // A missing or blank type is taken as a picture. Other types clear the ID, so that
            // their MediaFile is passed over.
            if (!type || type->empty() || items::ascii_iequals(*type, "Image"))
              picture = ofd_attr(n, "ID");
            else
              picture.reset();
          } else if (name == "MediaFile") {
            collecting = true;
            buffer.clear();
          }
        },
        [&](std::string_view name) {
          if (name == "MultiMedia") {
            picture.reset();
          } else if (name == "MediaFile" && collecting) {
            collecting = false;
            const std::string file(trim_xml(buffer));
            if (!picture || file.empty()) return;
            std::string loc = file;
            // The Res element can name a base folder for its files: base "Res/" and file "a.png"
            // give "Res/a.png". A file that begins with a slash counts from the package root and
            // takes no base.
            if (!file.starts_with("/") && media_base && !media_base->empty()) {
              std::string_view b = *media_base;
              while (b.ends_with("/")) b.remove_suffix(1);
              loc = fmt::format("{}/{}", b, file);
            }
            media[*picture] = loc;
          }
        },
        [&](const std::string& text) {
          if (collecting) buffer += text;
        });
    return media;
  }

  // Maps page IDs to full package paths, so body reads them without resolving again.
  std::map<std::string, std::string> annotation_map(const std::string& base, const std::string& location) {
    std::map<std::string, std::string> out;
    auto path = ofd_resolve_path(base, location);
    if (!path) return out;
    auto text = entry_text(zip, *path).data;
    if (!text) return out;
    auto parsed = parse(*text);
    std::optional<std::string> page;
    bool collecting = false;
    std::string buffer;
    std::vector<std::pair<std::string, std::string>> pairs;
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool empty) {
          if (name == "Page" && !empty) {
            page = ofd_attr(n, "PageID");
          } else if (name == "FileLoc") {
            auto v = ofd_attr(n, "BaseLoc");
            if (v && page) {
              // Pairs are collected first and resolved after the walk.
              pairs.emplace_back(*page, *v);
            } else if (!empty) {
              collecting = true;
              buffer.clear();
            }
          }
        },
        [&](std::string_view name) {
          if (name == "Page") {
            page.reset();
          } else if (name == "FileLoc" && collecting) {
            collecting = false;
            const std::string loc(trim_xml(buffer));
            if (page && !loc.empty()) pairs.emplace_back(*page, loc);
          }
        },
        [&](const std::string& text) {
          if (collecting) buffer += text;
        });
    // File locations are relative to the folder of the annotation list, which may differ from the
    // document's. When a page is listed twice, the later usable location replaces the earlier.
    const std::string folder = ofd_parent_dir(*path);
    for (const auto& [id, loc] : pairs)
      if (auto p = ofd_resolve_path(folder, loc)) out[id] = *p;
    return out;
  }

  // Adds the drawn content of a template or annotation to a page. Its box and its own template
  // references are not taken over, so the page's origin stays and templates don't pull in further
  // templates.
  static void append(OfdPageContent& to, const OfdPageContent& from) {
    to.chars.insert(to.chars.end(), from.chars.begin(), from.chars.end());
    to.image_refs.insert(to.image_refs.end(), from.image_refs.begin(), from.image_refs.end());
    to.rects.insert(to.rects.end(), from.rects.begin(), from.rects.end());
    to.skipped_text_codes += from.skipped_text_codes;
  }

  // Converts one document and appends its pages. If the root part can't be found or used, the
  // document adds nothing and the others go on.
  void body(const DocBody& b) {
    auto root_path = ofd_resolve_path("", b.doc_root);
    if (!root_path) return;
    auto text = entry_text(zip, *root_path).data;
    if (!text) return;
    auto root = root_part(*text);
    if (!root) return;
    const std::string base = ofd_parent_dir(*root_path);
    std::map<std::string, std::string> media;
    if (root->document_res) media = media_map(base, *root->document_res);
    // Each template is read once and then copied onto the pages that name it.
    std::map<std::string, OfdPageContent> templates;
    for (const auto& [id, loc] : root->templates)
      if (auto t = part_text(zip, base, loc)) templates[id] = ofd_page_content(*t);
    std::map<std::string, std::string> annotations;
    if (root->annotations) annotations = annotation_map(base, *root->annotations);
    OfdSignatures sigs;
    ofd_collect_signatures(zip, b.signature_paths, b.signature_list_paths, sigs);
    signatures += sigs.count;
    // Maps a picture ID to its stored name, so a logo used on ten pages becomes one asset. It is
    // limited to this document because the IDs come from its own resource part.
    std::map<std::string, std::string> picture_cache;

    for (const auto& ref : root->pages) {
      // The number is taken before the page is read. If page 2 is missing, the headings run 1, 3
      // and still match the document.
      const std::size_t number = ++page_counter;
      auto content_text = part_text(zip, base, ref.base_loc);
      if (!content_text) continue;
      OfdPageContent content = ofd_page_content(*content_text);
      // The raw XML is no longer needed and can be large, so it is released before the page is
      // built.
      content_text.reset();
      // The top edge of the page: from its own box, else from the document's, else 0. With a box
      // of "0 10 210 297" the offset passed to the layout is 10.
      float y_offset = 0;
      if (content.page_box)
        y_offset = content.page_box->y;
      else if (root->physical_box)
        y_offset = root->physical_box->y;
      // Tested before templates and annotations are added, so it reflects the page's own text.
      if (content.skipped_text_codes > 0) cgtransform_pages.push_back(number);
      const std::vector<std::string> refs = content.template_refs;
      for (const auto& id : refs)
        if (auto t = templates.find(id); t != templates.end()) append(content, t->second);
      if (auto a = annotations.find(ref.id); a != annotations.end())
        if (auto t = entry_text(zip, a->second).data) append(content, ofd_page_content(*t));

      // Counts after the copies are in. A template of 10000 characters on 5000 pages reaches
      // exactly 50000000, which still passes; one character more ends the conversion.
      chars += content.chars.size();
      if (chars > kMaxChars) ofd_fail(fmt::format("OFD 文档的文字超过 {} 个字符，不转。", kMaxChars));
      md::DocNodes nodes;
      nodes.push_back(fixed_page_heading(number));
      std::vector<FixedTextRun> runs;
      runs.reserve(content.chars.size());
      for (auto& c : content.chars) {
        FixedTextRun r;
        r.sized = c.size_known;
        r.size = c.size;
        r.text = std::move(c.text);
        // The start and end are set to the same point, as the width of a character isn't known
        // here.
        r.x = r.x_end = c.x;
        r.y = c.y;
        runs.push_back(std::move(r));
      }
      for (auto& n : fixed_layout_columns(runs, content.rects, y_offset)) nodes.push_back(std::move(n));
      for (const auto& id : content.image_refs) {
        auto m = media.find(id);
        // An ID without a usable picture is skipped and the page goes on without it.
        if (m == media.end()) continue;
        auto cached = picture_cache.find(id);
        if (cached == picture_cache.end()) {
          auto path = ofd_resolve_path(base, m->second);
          if (!path) continue;
          Entry bytes = entry_bytes(zip, *path);
          if (!bytes.data) continue;
          cached =
              picture_cache.emplace(id, add_asset(ofd_file_name_unique(*path, used), std::move(*bytes.data)))
                  .first;
        }
        nodes.push_back(image_paragraph_node("", cached->second));
      }
      // Seals are found by page ID. Their file names hold the page number and the position on that
      // page, such as seal_p3_0.png for the first one on page 3.
      if (auto s = sigs.seals.find(ref.id); s != sigs.seals.end()) {
        for (std::size_t i = 0; i < s->second.size(); ++i) {
          const std::string file = ofd_file_name_unique(fmt::format("seal_p{}_{}.png", number, i), used);
          nodes.push_back(image_paragraph_node("公章", add_asset(file, s->second[i])));
        }
      }
      pages.push_back(std::move(nodes));
    }
  }

  // Stores a picture under "images/" and returns the name the Markdown uses.
  std::string add_asset(const std::string& file, std::string data) {
    // asset_webp_name may change the name, for instance its extension.
    DocAsset a = asset_webp_name(file, std::move(data));
    std::string name = a.name;
    // The caller has registered the name it passed in, so an unchanged one is already unique. A
    // changed one is new to the set and might match another asset.
    if (name != file) name = asset_name_unique(name, used);
    a.name = "images/" + name;
    assets.push_back(std::move(a));
    return assets.back().name;
  }
};

}  // namespace

// Pieces that aren't numbers are dropped and the rest close up: "1 x 3" gives 1 and 3. Callers
// check just how many are left.
std::vector<float> ofd_numbers(std::string_view text) {
  std::vector<float> out;
  for (auto piece : split_on(text, true))
    if (auto v = parse_f32(piece)) out.push_back(*v);
  return out;
}

// The first four numbers are x, y, width and height; further ones are ignored.
std::optional<OfdBox> ofd_box(std::string_view text) {
  const auto v = ofd_numbers(text);
  if (v.size() < 4) return std::nullopt;
  return OfdBox{v[0], v[1], v[2], v[3]};
}

// Takes the shift from a matrix written as "a b c d e f": "1 0 0 1 5 7" gives 5 and 7. Scaling and
// rotation are not looked at.
std::optional<std::pair<float, float>> ofd_matrix_offset(std::string_view text) {
  const auto v = ofd_numbers(text);
  if (v.size() < 6) return std::nullopt;
  return std::pair{v[4], v[5]};
}

// Expands an advance list in which "g n v" stands for n times v: "g 3 2.5 4" becomes 2.5, 2.5,
// 2.5, 4. Commas don't separate here, so "2,5" is no number and is dropped.
std::vector<float> ofd_delta_list(std::string_view text) {
  std::vector<float> out;
  const auto pieces = split_on(text, false);
  for (std::size_t i = 0; i < pieces.size() && out.size() < kMaxDeltas;) {
    if (pieces[i] == "g" && i + 2 < pieces.size()) {
      std::uint64_t n = 0;
      const auto count = pieces[i + 1];
      auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
      const auto v = parse_f32(pieces[i + 2]);
      if (ec == std::errc() && p == count.data() + count.size() && v) {
        // Claims at most the room left, so a huge n fills the list up to kMaxDeltas and the loop
        // ends.
        out.insert(out.end(), std::min<std::uint64_t>(n, kMaxDeltas - out.size()), *v);
        i += 3;
        continue;
      }
    }
    // A malformed group falls through to here piece by piece. In "g x 4" both "g" and "x" are
    // skipped and 4 counts as a plain advance.
    if (auto v = parse_f32(pieces[i])) out.push_back(*v);
    ++i;
  }
  return out;
}

// Reads a page, template or annotation part into characters, rectangles and references with
// absolute positions. Open elements are tracked on stacks that start events push and end events
// pop. A part with an XML error yields what was completed before it.
OfdPageContent ofd_page_content(std::string_view part) {
  OfdPageContent out;
  auto parsed = parse(part);
  // The fallback size and its validity are kept apart: size may come from an earlier object, while
  // size_valid demands a size of its own and an unscaled matrix.
  struct TextObject {
    bool size_valid = false;
    float size = 0;
    OfdBox boundary;
    std::pair<float, float> offset{0, 0};
    bool glyph_mapping = false;
  };
  struct TextCode {
    std::vector<float> dx, dy;
    std::optional<float> x, y;
  };
  std::vector<std::uint8_t> layers;
  std::vector<TextObject> objects;
  std::vector<TextCode> codes;
  // Origins of the nested Appearance elements. The first entry is the page itself and is never
  // popped, so origins.back() is always valid.
  std::vector<std::pair<float, float>> origins{{0.f, 0.f}};
  std::string text_buffer, box_buffer;
  bool box_collecting = false;
  // The last stated start position, used by a TextCode that leaves out X or Y.
  std::optional<float> last_x, last_y;
  float running_size = 0;
  // Content outside any layer, or in a layer of neither named type, counts as body. Text, pictures
  // and paths in Background and Foreground layers are left out.
  auto body_layer = [&] { return layers.empty() || layers.back() == 0; };
  auto attr_f32 = [](const pugi::xml_node& n, std::string_view name) -> std::optional<float> {
    auto v = ofd_attr(n, name);
    return v ? parse_f32(trim_xml(*v)) : std::nullopt;
  };
  auto box_of = [](const pugi::xml_node& n) {
    auto v = ofd_attr(n, "Boundary");
    return v ? ofd_box(*v).value_or(OfdBox{}) : OfdBox{};
  };
  auto offset_of = [](const pugi::xml_node& n) {
    auto v = ofd_attr(n, "CTM");
    return v ? ofd_matrix_offset(*v).value_or(std::pair{0.f, 0.f}) : std::pair{0.f, 0.f};
  };

  walk(
      *parsed,
      [&](std::string_view name, const pugi::xml_node& n, bool empty) {
        if (name == "ImageObject") {
          if (body_layer())
            if (auto id = ofd_attr(n, "ResourceID")) out.image_refs.push_back(*id);
          return;
        }
        if (name == "PathObject") {
          if (!body_layer()) return;
          const OfdBox b = box_of(n);
          const auto [e, f] = offset_of(n);
          // The position is the sum of the enclosing origin, the object's boundary and the shift
          // of its matrix. Width and height are taken as stated.
          out.rects.push_back(
              {b.x + origins.back().first + e, b.y + origins.back().second + f, b.width, b.height});
          return;
        }
        if (name == "Template") {
          if (auto id = ofd_attr(n, "TemplateID")) out.template_refs.push_back(*id);
          return;
        }
        // The elements above are complete at their start tag, so they count even when empty.
        // Layers, text objects and the like push state that an end event must pop, and an empty
        // element sends none.
        if (empty) return;
        if (name == "Layer") {
          std::uint8_t kind = 0;
          if (auto t = ofd_attr(n, "Type")) {
            if (items::ascii_iequals(*t, "Background"))
              kind = 1;
            else if (items::ascii_iequals(*t, "Foreground"))
              kind = 2;
          }
          layers.push_back(kind);
          // Positions carry over between the codes of one object, not into a new layer or object.
          last_x.reset();
          last_y.reset();
        } else if (name == "TextObject") {
          TextObject t;
          t.boundary = box_of(n);
          t.offset = offset_of(n);
          auto size = attr_f32(n, "Size");
          const bool valid = size && std::isfinite(*size) && *size > 0;
          // Remembers the last valid size. An object without one, after an object of size 10.5, is
          // also given 10.5 but isn't marked as having a known size.
          if (valid) running_size = *size;
          t.size = running_size;
          bool identity = true;
          if (auto ctm = ofd_attr(n, "CTM")) {
            const auto m = ofd_numbers(*ctm);
            // The upper part of the matrix must be the identity within 0.001. Under scaling or
            // rotation the stated size isn't the size on the page. The shift may be anything.
            identity = m.size() >= 6 && std::fabs(m[0] - 1) < 0.001f && std::fabs(m[1]) < 0.001f &&
                       std::fabs(m[2]) < 0.001f && std::fabs(m[3] - 1) < 0.001f;
          }
          t.size_valid = valid && identity;
          objects.push_back(t);
          last_x.reset();
          last_y.reset();
        } else if (name == "CGTransform") {
          // Marks the object as using mapped glyphs. Codes that end after this mark are counted
          // instead of read, because their characters may not match what is drawn.
          if (!objects.empty()) objects.back().glyph_mapping = true;
        } else if (name == "TextCode") {
          if (objects.empty()) return;
          TextCode c;
          c.x = attr_f32(n, "X");
          c.y = attr_f32(n, "Y");
          if (auto v = ofd_attr(n, "DeltaX")) c.dx = ofd_delta_list(*v);
          if (auto v = ofd_attr(n, "DeltaY")) c.dy = ofd_delta_list(*v);
          codes.push_back(std::move(c));
          text_buffer.clear();
        } else if (name == "Appearance") {
          const OfdBox b = box_of(n);
          const auto [e, f] = offset_of(n);
          // Nested appearances add up: a boundary at 20, 30 inside an origin of 5, 5 puts the
          // content at 25, 35.
          origins.push_back({origins.back().first + b.x + e, origins.back().second + b.y + f});
        } else if (name == "PhysicalBox") {
          box_collecting = true;
          box_buffer.clear();
        }
      },
      [&](std::string_view name) {
        if (name == "Layer") {
          if (!layers.empty()) layers.pop_back();
        } else if (name == "TextObject") {
          if (!objects.empty()) objects.pop_back();
        } else if (name == "Appearance") {
          // Keeps the page's own origin at the bottom of the stack.
          if (origins.size() > 1) origins.pop_back();
        } else if (name == "PhysicalBox") {
          if (!out.page_box) out.page_box = ofd_box(box_buffer);
          box_collecting = false;
        } else if (name == "TextCode") {
          // The stack is empty when the code stood outside a text object, where the start event
          // pushed nothing.
          if (codes.empty()) return;
          const TextCode code = std::move(codes.back());
          codes.pop_back();
          if (objects.empty() || !body_layer()) return;
          const TextObject& obj = objects.back();
          if (obj.glyph_mapping) {
            ++out.skipped_text_codes;
            return;
          }
          const std::string text = std::move(text_buffer);
          text_buffer.clear();
          if (text.empty()) return;
          const auto cps = items::utf8_decode(text);
          // The size is trusted only along with a usable advance. A single character needs none;
          // longer text needs horizontal advances that are all finite and not all close to zero.
          bool advance_known = cps.size() == 1;
          if (!advance_known && !code.dx.empty()) {
            bool finite = true, moves = false;
            for (float d : code.dx) {
              finite = finite && std::isfinite(d);
              moves = moves || std::fabs(d) > 0.001f;
            }
            advance_known = finite && moves;
          }
          const bool size_known = advance_known && obj.size_valid;
          // A missing coordinate falls back to the last one stated in this object, then to 0.
          float x0 = code.x ? *code.x : last_x.value_or(0);
          float y0 = code.y ? *code.y : last_y.value_or(0);
          const auto [ox, oy] = origins.back();
          auto delta = [](const std::vector<float>& list, std::size_t i) {
            if (list.empty()) return 0.f;
            // A list shorter than the text repeats its last value. With X at 10 and the single
            // advance 5, three characters stand at 10, 15 and 20. Without a list they all share
            // one position.
            return i < list.size() ? list[i] : list.back();
          };
          for (std::size_t i = 0; i < cps.size(); ++i) {
            if (i > 0) {
              // The first character sits at the start position, so the advance at i - 1 leads to
              // character i.
              x0 += delta(code.dx, i - 1);
              y0 += delta(code.dy, i - 1);
            }
            OfdChar c;
            items::utf8_append(c.text, cps[i]);
            c.size_known = size_known;
            c.size = obj.size;
            // Adds up origin, boundary, matrix shift and position within the object. With a
            // boundary at 20, no shift and X at 3 the character stands at 23.
            c.x = ox + obj.boundary.x + obj.offset.first + x0;
            c.y = oy + obj.boundary.y + obj.offset.second + y0;
            out.chars.push_back(std::move(c));
          }
          // Keeps the stated start, not the point reached after the advances.
          if (code.x) last_x = code.x;
          if (code.y) last_y = code.y;
        }
      },
      [&](const std::string& text) {
        // Text counts just inside an open TextCode. The box text has its own buffer, so the two
        // can't mix.
        if (!codes.empty()) text_buffer += text;
        if (box_collecting) box_buffer += text;
      });
  return out;
}

// Turns a location into a plain package path without ".", ".." or empty segments. A leading slash
// counts from the package root, otherwise the base folder goes in front: "Doc_0" with
// "../Res/./a.png" gives "Res/a.png". The error pointer may be null and is written just on
// failure.
std::optional<std::string> ofd_resolve_path(std::string_view base, std::string_view location,
                                            std::string* error) {
  std::string joined;
  if (location.starts_with("/")) {
    joined = location.substr(1);
  } else if (!base.empty()) {
    std::string_view b = base;
    while (b.ends_with("/")) b.remove_suffix(1);
    joined = fmt::format("{}/{}", b, location);
  } else {
    joined = location;
  }
  // Views into joined, which must stay unchanged until the result is put together.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      // A ".." with nothing left to remove would leave the package, so the path is refused instead
      // of being cut off at the root.
      if (kept.empty()) {
        if (error) *error = fmt::format("OFD 内部路径 '{}' 试图跑出容器根目录", location);
        return std::nullopt;
      }
      kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Reached for a location such as "." without a base, which names no part.
  if (kept.empty()) {
    if (error) *error = fmt::format("OFD 内部路径 '{}' 解析为空", location);
    return std::nullopt;
  }
  std::string out;
  for (const auto& s : kept) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// "Doc_0/Document.xml" gives "Doc_0". A name without a slash gives an empty string, which
// ofd_resolve_path reads as the package root.
std::string ofd_parent_dir(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string ofd_file_name_unique(std::string_view path, std::set<std::string>& used) {
  const auto slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A path that ends in a slash has no file name and gets a general one, which goes through the
  // same check for duplicates.
  if (name.empty()) return ofd_file_name_unique("image.bin", used);
  if (used.insert(name).second) return name;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // Stops when the 32-bit counter wraps round to 0.
  for (std::uint32_t n = 2; n != 0; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (used.insert(candidate).second) return candidate;
  }
  return name;
}

// Cuts the seal picture out of the signature's bytes by searching for the start and end marks of a
// PNG, without parsing the structure around it. The first picture is returned, or nullopt if
// either mark is absent.
std::optional<std::string> ofd_seal_png(std::string_view signed_value) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
  static constexpr std::string_view kEnd("IEND\xAE\x42\x60\x82", 8);
  const auto start = signed_value.find(kPng);
  if (start == std::string_view::npos) return std::nullopt;
  // The search begins at the picture's start, so an end mark lying earlier in the data isn't
  // taken.
  const auto end = signed_value.find(kEnd, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(signed_value.substr(start, end + kEnd.size() - start));
}

// Works in two rounds. The lists are first expanded into signature files; each file is then read
// for its stamped pages and its signed value, from which the seal picture is cut. Files that can't
// be read are passed over and not counted.
void ofd_collect_signatures(BoundedZip& zip, const std::vector<std::string>& signature_paths,
                            const std::vector<std::string>& signature_list_paths, OfdSignatures& out) {
  std::vector<std::string> paths = signature_paths;
  for (const auto& list : signature_list_paths) {
    auto path = ofd_resolve_path("", list);
    if (!path) continue;
    auto text = entry_text(zip, *path).data;
    if (!text) continue;
    auto parsed = parse(*text);
    const std::string folder = ofd_parent_dir(*path);
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool) {
          if (name != "Signature") return;
          auto loc = ofd_attr(n, "BaseLoc");
          if (!loc || loc->empty()) return;
          // Entries of a list are relative to its folder. They are stored from the package root,
          // because the next loop resolves with an empty base.
          if (auto p = ofd_resolve_path(folder, *loc)) paths.push_back("/" + *p);
        },
        [](std::string_view) {}, [](const std::string&) {});
  }
  for (const auto& sig : paths) {
    auto path = ofd_resolve_path("", sig);
    if (!path) continue;
    auto text = entry_text(zip, *path).data;
    if (!text) continue;
    auto parsed = parse(*text);
    std::optional<std::string> value;
    std::vector<std::string> page_refs;
    bool collecting = false;
    std::string buffer;
    walk(
        *parsed,
        [&](std::string_view name, const pugi::xml_node& n, bool empty) {
          // The signed value's location may be an attribute or the element's text, so both forms
          // are handled.
          if (name == "SignedValue") {
            auto loc = ofd_attr(n, "BaseLoc");
            if (empty) {
              if (loc) value = *loc;
            } else if (loc) {
              if (!value) value = *loc;
            } else {
              collecting = true;
              buffer.clear();
            }
          } else if (name == "StampAnnot") {
            auto ref = ofd_attr(n, "PageRef");
            if (ref && !ref->empty()) page_refs.push_back(*ref);
          }
        },
        [&](std::string_view name) {
          if (name == "SignedValue" && collecting) {
            collecting = false;
            const std::string v(trim_xml(buffer));
            if (!v.empty()) value = v;
          }
        },
        [&](const std::string& text) {
          if (collecting) buffer += text;
        });
    // A signature counts once per stamped page, or once if it names none: three stamps give 3, a
    // purely digital signature gives 1. This happens before the picture is sought, so a signature
    // without one still counts.
    out.count += page_refs.empty() ? 1 : page_refs.size();
    if (!value) continue;
    // The value's location is relative to the folder of the signature file.
    auto value_path = ofd_resolve_path(ofd_parent_dir(*path), *value);
    if (!value_path) continue;
    auto bytes = entry_bytes(zip, *value_path).data;
    if (!bytes) continue;
    auto png = ofd_seal_png(*bytes);
    if (!png) continue;
    // Every stamped page gets its own copy, under the page ID that Reader::body looks up.
    for (const auto& ref : page_refs) out.seals[ref].push_back(*png);
  }
}

ReaderOutput ofd_to_markdown(const std::filesystem::path& path) {
  // Opens the file once beforehand so that a missing or locked file is reported with the system's
  // reason and not as a bad ZIP. If errno wasn't set, "no such file" is assumed.
  if (std::ifstream probe(path, std::ios::binary); !probe)
    ofd_fail(fmt::format("读取 OFD 失败: {}", std::generic_category().message(errno ? errno : ENOENT)));
  auto opened = BoundedZip::open(path, kBudget);
  // The string alternative carries the reason why opening failed.
  if (auto* e = std::get_if<std::string>(&opened)) ofd_fail(fmt::format("OFD 不是合法 ZIP: {}", *e));
  BoundedZip zip = std::move(std::get<BoundedZip>(opened));
  Reader reader{zip};
  // Documents are converted in the order of OFD.xml, which fixes the page numbers and the asset
  // names.
  for (const auto& body : reader.entry_part()) reader.body(body);
  // Reached when no listed page could be read. A page that was read but is blank still has its
  // heading and counts.
  if (reader.pages.empty()) ofd_fail(kNoPages);

  md::DocNodes nodes;
  for (std::size_t i = 0; i < reader.pages.size(); ++i) {
    // The break goes between pages, so three pages get two.
    if (i > 0) nodes.push_back(md::DocNode(md::Html{"<!-- page break -->"}));
    for (auto& n : reader.pages[i]) nodes.push_back(std::move(n));
  }
  if (reader.signatures > 0)
    nodes.push_back(
        quote_paragraph_node(fmt::format("文档里有 {} 处电子签章（公章 / 数字签名）", reader.signatures)));
  // Names the affected pages, joined as in "2/5", so that a reader knows where text may be
  // missing.
  if (!reader.cgtransform_pages.empty())
    nodes.push_back(quote_paragraph_node(
        fmt::format("⚠️ 第 {} 页含字形子集映射（CGTransform），文本可能缺失。建议用专业 OFD "
                    "阅读器对照",
                    fmt::join(reader.cgtransform_pages, "/"))));
  ReaderOutput out;
  out.markdown = doc_nodes_render(std::move(nodes));
  out.title = reader.title;
  out.assets = std::move(reader.assets);
  out.format = "ofd";
  return out;
}

}  // namespace varo
