/*
 * Turns Markdown text into a flat list of events and prepares that list for export. A depth-first
 * walk over the parsed tree writes paired start and end events with text between them, and later
 * passes edit the events in place. Heading and footnote ids come from one shared AnchorTables, so
 * an id handed out to a heading is not given to a footnote, or the reverse. Headings must get
 * their ids before links to explicit ids are fixed, because that step reads the mapping the
 * heading pass fills. Small helpers supply the slugs, XML name and character checks, escaping and
 * contents depth used around these passes.
 */
#include "core/export/md_events.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>

#include "core/text/xml_escape.h"
#include "libs/kiv-doc-md/md_reader.h"

namespace varo::exporting {

namespace {

using kiv::html::Event;
using kiv::html::Tag;
namespace md = kiv::md;

// Malformed UTF-8 is turned into U+FFFD instead of being skipped, so non-empty input gives a
// non-empty result.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// Four bytes hold the longest UTF-8 sequence. A value that has no UTF-8 form, such as a surrogate,
// sets err and adds nothing.
void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t i = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), i, 4, static_cast<UChar32>(c), err);
  if (!err) out.append(buf, static_cast<size_t>(i));
}

// The dollar-math pieces of a source text, as the reader finds them in the text it unescaped: a
// backslash passes over the next character, "$$" opens display math, "$" inline math.
std::vector<std::string_view> dollar_math_sources(std::string_view text) {
  std::vector<std::string_view> found;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (text[i] != '$') {
      ++i;
      continue;
    }
    // The two-character test comes first, since a "$$" would otherwise be read as an inline
    // formula with nothing in it. "a $x$ b $$y$$" yields "$x$" and "$$y$$", delimiters included.
    const size_t delim = text.compare(i, 2, "$$") == 0 ? 2 : 1;
    const size_t close = text.find(text.substr(i, delim), i + delim);
    // An opener with no partner, or with its partner directly behind it, is plain text: only the
    // delimiter is passed over and the scan goes on after it.
    if (close == std::string_view::npos || close == i + delim) {
      i += delim;
      continue;
    }
    found.push_back(text.substr(i, close + delim - i));
    i = close + delim;
  }
  return found;
}

// Walks the tree once and appends to out. inline_depth is above zero while inside a paragraph,
// heading or table cell, which is how raw HTML is told to be inline or block. Each increment needs
// its matching decrement, or later HTML blocks would be written as inline.
struct Bridge {
  std::string_view src;
  ParseOptions opt;
  Events out;
  int inline_depth = 0;
  // Math pieces share the span of the text they were cut from: how many of each span were written.
  std::map<std::pair<uint64_t, uint64_t>, size_t> math_seen;

  // A zero, reversed or out-of-range span gives an empty string, which makes the math case fall
  // back to the formula text it rebuilt.
  std::string source_of(const md::DocNode& n) const {
    if (n.span.is_zero() || n.span.end > src.size() || n.span.start > n.span.end) return {};
    return std::string(src.substr(n.span.start, n.span.end - n.span.start));
  }

  // Newlines become SoftBreak events: "a\nb" gives Text, SoftBreak, Text. A piece that follows a
  // Text event is joined to it, so text the parser cut up arrives as one event. Empty pieces write
  // nothing, so "a\n" ends with the break.
  void text(const std::string& t) {
    size_t i = 0;
    while (i <= t.size()) {
      size_t nl = t.find('\n', i);
      std::string piece = t.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
      if (!piece.empty()) {
        if (!out.empty() && out.back().kind == Event::Text && !piece.empty())
          out.back().text += piece;
        else
          out.push_back(Event::of(Event::Text, piece));
      }
      if (nl == std::string::npos) break;
      out.push_back(Event::of(Event::SoftBreak));
      i = nl + 1;
    }
  }

  // The caller may prefill start with fields such as a destination or level; kind and tag are set
  // here. The end event carries only the tag, so a caller that needs more on it changes out.back()
  // afterwards.
  void wrap(Tag tag, const md::DocNode& n, Event start = Event()) {
    start.kind = Event::Start;
    start.tag = tag;
    out.push_back(std::move(start));
    children(n);
    out.push_back(Event::finish(tag));
  }

  // With tight set, direct child paragraphs lose their start and end events but still count as
  // inline context, so HTML within them stays inline.
  void children(const md::DocNode& n, bool tight = false) {
    for (const auto& c : n.children) {
      if (tight && c.id() == md::KindId::Paragraph) {
        ++inline_depth;
        children(c);
        --inline_depth;
        continue;
      }
      node(c);
    }
  }

  // Splits "{#id .class key=v}" off the end of a heading's last text.
  void heading_attrs(md::DocNode& h, Event& e) {
    if (h.children.empty()) return;
    // Only a plain text node at the very end can hold the block; a heading that ends in emphasis
    // or code is left alone.
    auto* t = std::get_if<md::Text>(&h.children.back().kind);
    if (!t) return;
    std::string s = t->text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.empty() || s.back() != '}') return;
    size_t open = s.rfind('{');
    if (open == std::string::npos) return;
    // The length drops both braces. "Intro {#top .wide}" has its brace at 6, giving "#top .wide",
    // then id "top", class "wide" and the text "Intro".
    std::string inner = s.substr(open + 1, s.size() - open - 2);
    std::vector<std::string> words;
    size_t i = 0;
    while (i < inner.size()) {
      size_t j = inner.find_first_of(" \t", i);
      if (j == std::string::npos) j = inner.size();
      if (j > i) words.push_back(inner.substr(i, j - i));
      i = j + 1;
    }
    if (words.empty()) return;
    // Words containing "=" are accepted as part of the block, but their values are not kept.
    for (const auto& w : words) {
      if (w[0] == '#' && w.size() > 1)
        e.id = w.substr(1);
      else if (w[0] == '.' && w.size() > 1)
        e.classes.push_back(w.substr(1));
      else if (w.find('=') == std::string::npos)
        return;  // not an attribute block
    }
    std::string rest = s.substr(0, open);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    t->text = rest;
    // A heading text made up of nothing but the block would leave an empty node behind, so the
    // node is removed.
    if (rest.empty()) h.children.pop_back();
  }

  // Writes one node and, through wrap and children, all that lies below it. Kinds that need extra
  // fields fill the start event first.
  void node(const md::DocNode& n) {
    using K = md::KindId;
    switch (n.id()) {
      case K::Paragraph:
        ++inline_depth;
        wrap(Tag::paragraph, n);
        --inline_depth;
        return;
      case K::Heading: {
        Event e;
        int level = std::get<md::Heading>(n.kind).level;
        e.level = level;
        ++inline_depth;
        if (opt.heading_attributes) {
          // The attribute block is cut out of the text, and the parsed tree is const, so the edit
          // is made on a copy.
          md::DocNode copy = n;
          heading_attrs(copy, e);
          wrap(Tag::heading, copy, std::move(e));
        } else {
          wrap(Tag::heading, n, std::move(e));
        }
        // wrap has just pushed the end event, so out.back() is that event; it gets the level too,
        // and a consumer can close the heading without remembering its start.
        out.back().level = level;
        --inline_depth;
        return;
      }
      case K::BlockQuote:
      case K::Aside:
        wrap(Tag::block_quote, n);
        return;
      case K::List: {
        const auto& l = std::get<md::List>(n.kind);
        Event e;
        e.ordered = l.ordered;
        // An ordered list with no stated start begins at 1.
        if (l.ordered) e.start_number = l.start.value_or(1);
        e.kind = Event::Start;
        e.tag = Tag::list;
        out.push_back(std::move(e));
        for (const auto& item : n.children) {
          out.push_back(Event::begin(Tag::item));
          // A task value of 0 is an open box and 1 a checked one; 2 and above means the item is no
          // task.
          if (auto* li = std::get_if<md::ListItem>(&item.kind); li && li->task < 2) {
            Event m = Event::of(Event::TaskMarker);
            m.checked = li->task == 1;
            if (!l.tight && !item.children.empty() && item.children.front().id() == K::Paragraph) {
              // Loose item: the marker opens its first paragraph.
              out.push_back(Event::begin(Tag::paragraph));
              out.push_back(m);
              ++inline_depth;
              children(item.children.front());
              --inline_depth;
              out.push_back(Event::finish(Tag::paragraph));
              // Starts at 1 because the first paragraph has already been written together with the
              // marker.
              for (size_t i = 1; i < item.children.size(); ++i) node(item.children[i]);
              out.push_back(Event::finish(Tag::item));
              continue;
            }
            // In a tight item, or one that doesn't begin with a paragraph, the marker stands
            // directly in the item, ahead of its content.
            out.push_back(m);
          }
          if (item.id() == K::ListItem)
            children(item, l.tight);
          else
            node(item);
          out.push_back(Event::finish(Tag::item));
        }
        Event end = Event::finish(Tag::list);
        end.ordered = l.ordered;
        out.push_back(std::move(end));
        return;
      }
      case K::Code: {
        const auto& c = std::get<md::Code>(n.kind);
        if (!c.block) {
          out.push_back(Event::of(Event::Code, c.text));
          return;
        }
        Event e = Event::begin(Tag::code_block);
        e.fenced = c.fenced;
        e.info = c.info;
        out.push_back(std::move(e));
        // The text is pushed whole, without going through text(), so newlines in a code block stay
        // in the event and don't turn into soft breaks.
        if (!c.text.empty()) out.push_back(Event::of(Event::Text, c.text));
        out.push_back(Event::finish(Tag::code_block));
        return;
      }
      case K::Html: {
        const auto& h = std::get<md::Html>(n.kind).html;
        out.push_back(Event::of(inline_depth > 0 ? Event::InlineHtml : Event::Html, h));
        return;
      }
      case K::ThematicBreak:
        out.push_back(Event::of(Event::Rule));
        return;
      case K::Table: {
        Event e = Event::begin(Tag::table);
        for (char a : std::get<md::Table>(n.kind).alignments)
          e.aligns.push_back(a == 1   ? kiv::html::Align::left
                             : a == 2 ? kiv::html::Align::center
                             : a == 3 ? kiv::html::Align::right
                                      : kiv::html::Align::none);
        out.push_back(std::move(e));
        // The first row is the head; the rest are body rows.
        bool first = true;
        for (const auto& row : n.children) {
          bool head = first;
          first = false;
          out.push_back(Event::begin(head ? Tag::table_head : Tag::table_row));
          for (const auto& cell : row.children) {
            ++inline_depth;
            wrap(Tag::table_cell, cell);
            --inline_depth;
          }
          out.push_back(Event::finish(head ? Tag::table_head : Tag::table_row));
        }
        out.push_back(Event::finish(Tag::table));
        return;
      }
      case K::FootnoteDefinition: {
        Event e = Event::begin(Tag::footnote_definition);
        e.text = std::get<md::FootnoteDefinition>(n.kind).label;
        // A definition holds blocks of its own, so the depth starts again from zero and is put
        // back afterwards. The label goes on both the start and end events, and
        // footnote_ids_assign rewrites both.
        int saved = inline_depth;
        inline_depth = 0;
        out.push_back(e);
        children(n);
        Event f = Event::finish(Tag::footnote_definition);
        f.text = e.text;
        out.push_back(std::move(f));
        inline_depth = saved;
        return;
      }
      case K::FootnoteReference:
        out.push_back(Event::of(Event::FootnoteReference, std::get<md::FootnoteReference>(n.kind).label));
        return;
      case K::Text:
        text(std::get<md::Text>(n.kind).text);
        return;
      case K::Math: {
        // Dollar math is not an extension of these exports: its source stays text, as written (the
        // reader's formula has lost its backslash escapes, "\\," among them).
        const auto& m = std::get<md::Math>(n.kind);
        std::string s = (m.display ? "$$" : "$") + m.tex + (m.display ? "$$" : "$");
        const std::string whole = source_of(n);
        // The counter picks the piece: for two formulas cut from the one span "$a$ and $b$", the
        // first sees k = 0 and takes "$a$", the second sees k = 1 and takes "$b$". It must advance
        // for each formula, even when the fallback is used.
        const size_t k = math_seen[{n.span.start, n.span.end}]++;
        const auto pieces = dollar_math_sources(whole);
        if (k < pieces.size()) s = std::string(pieces[k]);
        text(s);
        return;
      }
      case K::Emphasis:
        wrap(Tag::emphasis, n);
        return;
      case K::Strong:
        wrap(Tag::strong, n);
        return;
      case K::Strikethrough:
        wrap(Tag::strikethrough, n);
        return;
      case K::HardBreak:
        out.push_back(Event::of(Event::HardBreak));
        return;
      case K::Link: {
        const auto& l = std::get<md::Link>(n.kind);
        Event e;
        e.destination = l.url;
        e.title = l.title;
        wrap(Tag::link, n, std::move(e));
        return;
      }
      case K::Image: {
        const auto& im = std::get<md::Image>(n.kind);
        Event e;
        e.destination = im.url;
        e.title = im.title;
        wrap(Tag::image, n, std::move(e));
        return;
      }
      // These kinds write no events, so their content doesn't reach the export.
      case K::FrontMatter:
      case K::Definition:
      case K::Anchor:
        return;
      // A kind not handled above loses its wrapper but keeps its content.
      default:
        children(n);
        return;
    }
  }
};

// Characters that may begin an XML name, with the colon left out because an NCName has none.
bool name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// The parser and the bridge must get the same text, since node spans are used as offsets into it.
Events md_events(std::string_view text, const ParseOptions& options) {
  Bridge b{text, options, {}, 0, {}};
  auto nodes = md::doc_md_parse(text);
  for (const auto& n : nodes) b.node(n);
  return std::move(b.out);
}

// Keeps lower-cased letters and digits, "-" and "_", and puts one dash for a run of other
// characters: "Hello, World!" becomes "hello-world". The result is never empty and can begin an
// XML name: text with nothing to keep gives "section", and "2024 plan" gives "sec-2024-plan".
std::string heading_slug(std::string_view text) {
  std::string out;
  bool dropped_run = false;
  for (char32_t c : decode(text)) {
    bool keep = false;
    std::string lower;
    if (c == '-' || c == '_') {
      keep = true;
      append_utf8(lower, c);
    } else if (u_isalnum(static_cast<UChar32>(c)) && name_char(c)) {
      icu::UnicodeString u(static_cast<UChar32>(c));
      // The root locale keeps the slug the same whatever the user's language, where Turkish rules
      // would lower-case "I" differently.
      u.toLower(icu::Locale::getRoot());
      keep = true;
      for (int32_t i = 0; i < u.length();) {
        UChar32 l = u.char32At(i);
        // Lower-casing can give more than one character: U+0130 becomes "i" and a combining dot.
        // The dot is no letter or digit, so the whole character is treated as dropped.
        if (!(l == '-' || l == '_' || (u_isalnum(l) && name_char(static_cast<char32_t>(l))))) keep = false;
        append_utf8(lower, static_cast<char32_t>(l));
        i += U16_LENGTH(l);
      }
    }
    if (keep) {
      out += lower;
      // A dash from the text doesn't end a dropped run, so "a - b" gives "a--b" and not three
      // dashes.
      if (c != '-') dropped_run = false;
    } else if (!dropped_run) {
      out += '-';
      dropped_run = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "section";
  out = out.substr(b, out.find_last_not_of('-') - b + 1);
  auto cs = decode(out);
  if (!name_start(cs.front())) return "sec-" + out;
  return out;
}

bool is_ncname(std::string_view text) {
  auto cs = decode(text);
  if (cs.empty() || !name_start(cs.front())) return false;
  return std::all_of(cs.begin(), cs.end(), name_char);
}

// Repeats of "a" come out as "a", "a-2", "a-3". The table holds the last number used for an id, so
// the search resumes there, and numbers already taken by other ids are passed over.
std::string heading_id_unique(AnchorTables& t, const std::string& id) {
  auto it = t.ids.find(id);
  if (it == t.ids.end()) {
    t.ids[id] = 1;
    return id;
  }
  unsigned n = it->second + 1;
  std::string cand;
  for (;; ++n) {
    cand = id + "-" + std::to_string(n);
    if (!t.ids.count(cand)) break;
  }
  t.ids[id] = n;
  // The made-up id is registered as well, so a later heading whose own id is "a-2" becomes
  // "a-2-2".
  t.ids[cand] = 1;
  return cand;
}

// Gives each heading an id and returns the contents entries in document order. Run it once per
// event list and table: a second run would find its own ids taken and number them again.
std::vector<TocEntry> heading_ids_assign(Events& events, AnchorTables& t) {
  std::vector<TocEntry> toc;
  int fn_depth = 0;
  std::optional<size_t> open;
  bool open_in_fn = false;
  std::string collected;
  auto finish = [&] {
    if (!open) return;
    Event& h = events[*open];
    std::string entry = xml_chars_keep(trim(collected));
    std::string id;
    if (h.id) {
      // An explicit id that is no valid XML name is turned into a slug, so "1st" becomes
      // "sec-1st".
      std::string cand = is_ncname(*h.id) ? *h.id : heading_slug(*h.id);
      id = heading_id_unique(t, cand);
      // emplace keeps the first entry, so when two headings ask for the same id, links to it lead
      // to the first.
      t.explicit_ids.emplace(*h.id, id);
    } else {
      id = heading_id_unique(t, heading_slug(entry));
    }
    h.id = id;
    // Headings inside footnotes get ids but stay out of the contents.
    if (!open_in_fn) toc.push_back({id, entry, h.level});
    open.reset();
  };
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == Event::Start && e.tag == Tag::footnote_definition) ++fn_depth;
    if (e.kind == Event::End && e.tag == Tag::footnote_definition && fn_depth > 0) --fn_depth;
    if (e.kind == Event::Start && e.tag == Tag::heading) {
      // Closes a heading whose end event never came before a new one begins; the call after the
      // loop does the same for the last one.
      finish();
      open = i;
      open_in_fn = fn_depth > 0;
      collected.clear();
      continue;
    }
    if (!open) continue;
    if (e.kind == Event::End && e.tag == Tag::heading) {
      finish();
    } else if (e.kind == Event::Text || e.kind == Event::Code) {
      collected += e.text;
    } else if (e.kind == Event::SoftBreak || e.kind == Event::HardBreak) {
      // A line break counts as a space, or the words on either side would run together in the
      // entry and the slug.
      collected += ' ';
    }
  }
  finish();
  return toc;
}

// Points links at the id a heading really got: with "1st" stored as "sec-1st", "#1st" becomes
// "#sec-1st". Fragments that match no explicit id are left as they are.
void explicit_id_links_fix(const AnchorTables& t, Events& events) {
  if (t.explicit_ids.empty()) return;
  for (auto& e : events) {
    if (e.kind != Event::Start || e.tag != Tag::link) continue;
    auto f = link_fragment(e.destination);
    if (!f) continue;
    auto it = t.explicit_ids.find(*f);
    if (it != t.explicit_ids.end()) e.destination = "#" + it->second;
  }
}

// Returns the part after the first "#", percent-decoded, or nothing when there is no "#". A bare
// "#" gives an empty string, which is not the same as nothing.
std::optional<std::string> link_fragment(std::string_view target) {
  size_t b = 0, e = target.size();
  auto blank = [](unsigned char c) { return c <= 0x20 || c == 0x7F; };
  while (b < e && blank(static_cast<unsigned char>(target[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(target[e - 1]))) --e;
  std::string_view t = target.substr(b, e - b);
  size_t h = t.find('#');
  if (h == std::string_view::npos) return std::nullopt;
  std::string frag(t.substr(h + 1));
  if (frag.find('%') == std::string::npos) return frag;
  std::string dec;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < frag.size(); ++i) {
    // A "%" without two hex digits behind it is kept as written. In "caf%C3%A9" the first escape
    // is 12 * 16 + 3 = 195, the lead byte of "é".
    if (frag[i] == '%' && i + 2 < frag.size() && hex(frag[i + 1]) >= 0 && hex(frag[i + 2]) >= 0) {
      dec += static_cast<char>(hex(frag[i + 1]) * 16 + hex(frag[i + 2]));
      i += 2;
    } else {
      dec += frag[i];
    }
  }
  int32_t i = 0, n = static_cast<int32_t>(dec.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(dec.data()), i, n, c);
    // Decoded bytes that aren't valid UTF-8, as from "%FF", make the function return the fragment
    // undecoded.
    if (c < 0) return frag;
  }
  return dec;
}

// Definitions and references with the same label get the same id, whichever comes first. The label
// "1" can't begin an XML name and becomes "sec-1". Run it once: afterwards the events hold ids in
// place of labels, and a second run would take those for new labels.
void footnote_ids_assign(AnchorTables& t, Events& events) {
  auto id_of = [&](const std::string& label) {
    auto it = t.footnote_ids.find(label);
    if (it != t.footnote_ids.end()) return it->second;
    std::string id = heading_id_unique(t, is_ncname(label) ? label : heading_slug(label));
    t.footnote_ids[label] = id;
    return id;
  };
  for (auto& e : events) {
    if ((e.kind == Event::Start || e.kind == Event::End) && e.tag == Tag::footnote_definition)
      e.text = id_of(e.text);
    else if (e.kind == Event::FootnoteReference)
      e.text = id_of(e.text);
  }
}

// Drops entries without text and, when depth.first is set, those deeper than depth.second: {true,
// 2} leaves out level 3 and below.
std::vector<TocEntry> toc_entries_visible(const std::vector<TocEntry>& entries, std::pair<bool, int> depth) {
  std::vector<TocEntry> out;
  for (const auto& e : entries)
    if (!e.text.empty() && !(depth.first && e.level > depth.second)) out.push_back(e);
  return out;
}

// The characters XML 1.0 allows. Most control characters, surrogates, U+FFFE and U+FFFF are not
// among them and can't be written even as character references.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

std::string xml_chars_keep(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
    // Copies the original bytes of allowed characters. Malformed UTF-8 is dropped here, whereas
    // decode replaces it.
    if (c >= 0 && is_xml_char(static_cast<char32_t>(c))) out.append(text.substr(start, i - start));
  }
  return out;
}

std::string html_escape(std::string_view text) {
  // The shared XML escape, with the apostrophe in the numeric form HTML 4 readers know.
  std::string out;
  // The apostrophe is replaced after the escape, because the "&" of "&#39;" would otherwise be
  // escaped in turn.
  for (char c : xml_escape(text)) {
    if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
  return out;
}

// An HTML parser ends a style element at "</style" in any letter case, even inside a CSS string.
// Each one becomes "<\/style", where CSS reads "\/" in a string as a plain slash; the letters keep
// their case.
std::string style_close_defuse(std::string_view css) {
  std::string out;
  size_t i = 0;
  while (i < css.size()) {
    if (css[i] == '<' && i + 7 <= css.size()) {
      std::string w(css.substr(i, 7));
      std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
      if (w == "</style") {
        out += "<\\";
        out.append(css.substr(i + 1, 6));
        i += 7;
        continue;
      }
    }
    out += css[i++];
  }
  return out;
}

// Depths 1 to 6 give {true, depth}. A missing or out-of-range value gives {false, 6}, which
// toc_entries_visible reads as no limit.
std::pair<bool, int> toc_depth_check(std::optional<long long> depth) {
  if (depth && *depth >= 1 && *depth <= 6) return {true, static_cast<int>(*depth)};
  return {false, 6};
}

}  // namespace varo::exporting
