/*
 * Turns a stream of document events into HTML, one call of write() per event, appending to the
 * buffer out_. An optional theme switches the output from plain tags with ids and classes to tags
 * that carry inline styles. Start and end events have to be balanced, since depths, open links,
 * paragraph offsets and footnote buffers are kept in counters and stacks that the end event
 * unwinds. Raw HTML is cut into tokens, filtered against the tag lists and written back with its
 * own record of open tags. Footnote bodies are gathered apart from the main text and handed out by
 * footnotes().
 */
#include <algorithm>
#include <span>
#include <string_view>

#include "libs/kiv-doc-html/html_writer.h"

namespace kiv::html {

namespace {

// Tags kept from raw HTML: inline ones inside a paragraph, and the table tags too in a block.
constexpr std::string_view kInline[] = {"br", "sup", "sub", "img", "b",    "strong",
                                        "i",  "em",  "u",   "s",   "code", "del"};
// Accepted by block_html only; inside a paragraph inline_html drops these tags and keeps the text
// between them.
constexpr std::string_view kBlockOnly[] = {"table", "thead", "tbody", "tr", "th", "td"};

bool listed(std::span<const std::string_view> names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}
bool inline_tag(std::string_view n) { return listed(kInline, n); }
bool block_tag(std::string_view n) { return inline_tag(n) || listed(kBlockOnly, n); }
// These tags have no end tag, so they must not go on a stack of open tags, or a stray closing tag
// would be written for them later.
bool is_void(const std::string& n) { return n == "br" || n == "img"; }

// Blank input has no first non-space character and gives an empty string, which callers use as
// their test for "nothing there".
std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\f");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n\f");
  return std::string(s.substr(b, e - b + 1));
}

// Each run of whitespace becomes one space, also at the two ends: a newline, "a", two tabs and "b"
// give " a b". The flag delays the space until the next visible character or the end of the input.
std::string collapse_ws(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty())
      out += ' ';
    else if (space && out.empty())
      out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

// Finds the theme's style through a table of member pointers built once. Several tags share a
// field: h5 and h6 use h4, and ol uses ul. The result points into the theme passed in, so it lives
// no longer than that theme; null means the tag has no style of its own.
const std::string* slot(const HtmlTheme& t, const std::string& tag) {
  static const std::map<std::string, std::string HtmlTheme::*> slots = {
      {"section", &HtmlTheme::section},
      {"h1", &HtmlTheme::h1},
      {"h2", &HtmlTheme::h2},
      {"h3", &HtmlTheme::h3},
      {"h4", &HtmlTheme::h4},
      {"h5", &HtmlTheme::h4},
      {"h6", &HtmlTheme::h4},
      {"p", &HtmlTheme::p},
      {"ul", &HtmlTheme::ul},
      {"ol", &HtmlTheme::ul},
      {"li", &HtmlTheme::li},
      {"blockquote", &HtmlTheme::blockquote},
      {"pre", &HtmlTheme::pre},
      {"code", &HtmlTheme::code},
      {"a", &HtmlTheme::a},
      {"strong", &HtmlTheme::strong},
      {"em", &HtmlTheme::em},
      {"del", &HtmlTheme::del},
      {"hr", &HtmlTheme::hr},
      {"table", &HtmlTheme::table},
      {"th", &HtmlTheme::th},
      {"td", &HtmlTheme::td},
      {"img", &HtmlTheme::img},
      {"figure", &HtmlTheme::figure},
      {"figcaption", &HtmlTheme::figcaption},
      {"sup", &HtmlTheme::sup},
      {"footer", &HtmlTheme::footer},
      {"aside", &HtmlTheme::aside}};
  auto it = slots.find(tag);
  return it == slots.end() ? nullptr : &(t.*(it->second));
}

}  // namespace

// An empty theme selects the unstyled output. The resolver and the reporter may be empty too:
// image addresses in raw HTML are then used as written, and rejected raw HTML is shown without a
// warning.
HtmlWriter::HtmlWriter(std::optional<HtmlTheme> theme, std::vector<FigurePlanEntry> plan,
                       std::set<std::string> defined_labels, ImageResolver resolver, RawHtmlReporter reporter)
    : theme_(std::move(theme)),
      plan_(plan.begin(), plan.end()),
      defined_(std::move(defined_labels)),
      resolver_(std::move(resolver)),
      reporter_(std::move(reporter)) {}

// Side margins go on outermost blocks only. Quotes, lists and tables raise depth_, so blocks
// within them add no second margin to the one their container already has.
std::string HtmlWriter::margin(const std::string& tag) const {
  static const std::set<std::string> tags = {"p",  "h1", "h2",         "h3",  "h4", "h5",     "h6",
                                             "ul", "ol", "blockquote", "pre", "hr", "figure", "aside"};
  if (theme_ && !in_footnote() && depth_ == 0 && tags.count(tag))
    return "margin-left:16px;margin-right:16px;";
  return {};
}

// Builds a start tag from ready-made parts: attrs must already be escaped and begin with a space.
// The style attribute joins the theme's style, the margin and extra in that order with nothing
// between them, so a theme style needs its final semicolon when something follows it. Without a
// theme, extra alone still produces a style attribute, which is how cell alignment survives in
// plain output.
std::string HtmlWriter::open_tag(const std::string& tag, const std::string& attrs,
                                 const std::string& extra) const {
  std::optional<std::string> style;
  // The fixed footnote styles for p and li come first and replace the theme's own; other tags in a
  // footnote still look up their slot.
  if (theme_) {
    if (in_footnote() && tag == "p")
      style = "margin:0 0 1em;line-height:1.75;";
    else if (in_footnote() && tag == "li")
      style = "margin:0.3em 0;line-height:1.75;";
    else if (const std::string* s = slot(*theme_, tag))
      style = *s;
  }
  std::string m = margin(tag);
  if (m.empty() && extra.empty() && (!style || style->empty())) return "<" + tag + attrs + ">";
  return "<" + tag + attrs + " style=\"" + style.value_or("") + m + extra + "\">";
}

// Closes raw tags innermost first, so a tag left open in the source cannot run past the block that
// holds it.
void HtmlWriter::close_raw_all() {
  while (!raw_open_.empty()) {
    out_ += "</" + raw_open_.back().name + ">";
    raw_open_.pop_back();
  }
}

// Closes raw tags opened at this inline depth or deeper. Called before an emphasis or link ends,
// it leaves tags opened outside that element alone, so the nesting stays correct.
void HtmlWriter::close_raw_depth(int depth) {
  while (!raw_open_.empty() && raw_open_.back().depth >= depth) {
    out_ += "</" + raw_open_.back().name + ">";
    raw_open_.pop_back();
  }
}

// An end tag matches only a start tag of the same name and inline depth; without one it is
// ignored. Thus a raw end tag inside emphasis cannot close a tag opened before the emphasis.
void HtmlWriter::close_raw_name(const std::string& name, int depth) {
  auto it = std::find_if(raw_open_.rbegin(), raw_open_.rend(),
                         [&](const OpenRaw& o) { return o.name == name && o.depth == depth; });
  if (it == raw_open_.rend()) return;
  // Turns the reverse iterator into the index of the match. With b, i, u open and an end tag for
  // i, the distance to rend() is 2 and keep is 1: u and i are closed, b stays open.
  std::size_t keep = static_cast<std::size_t>(raw_open_.rend() - it) - 1;
  while (raw_open_.size() > keep) {
    out_ += "</" + raw_open_.back().name + ">";
    raw_open_.pop_back();
  }
}

void HtmlWriter::report(const std::string& raw) {
  if (!reporter_) return;
  std::string snippet = collapse_ws(raw);
  // The first 30 characters.
  std::size_t n = 0, i = 0;
  // Counts UTF-8 characters by their first bytes, since continuation bytes have the form 10xxxxxx.
  // The loop can stop just after the first byte of the 30th character; the second loop takes in
  // the rest of it so that the cut never splits a character.
  for (; i < snippet.size() && n < 30; ++i)
    if ((static_cast<unsigned char>(snippet[i]) & 0xC0) != 0x80) ++n;
  while (i < snippet.size() && (static_cast<unsigned char>(snippet[i]) & 0xC0) == 0x80) ++i;
  reporter_(RawHtmlWarning{"raw_html_not_whitelisted", "原样显示成文字", snippet.substr(0, i)});
}

// Rebuilds a start tag from its name instead of copying the source, so attributes vanish unless
// they are handled here. An empty result means the tag is to be left out.
std::optional<std::string> HtmlWriter::filter_raw_tag(const RawToken& t) {
  if (t.text == "td" || t.text == "th") {
    std::string attrs;
    for (const char* name : {"colspan", "rowspan"})
      for (const auto& [k, v] : t.attrs)
        if (k == name) {
          // The first attribute of a given name decides, even when its value is rejected. At most
          // four digits are accepted, which also keeps std::stoi from overflowing or throwing; "
          // 02 " is written as 2, while 0 and 1001 are dropped.
          std::string n = trim(v);
          if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) break;
          int x = std::stoi(n);
          if (x >= 1 && x <= 1000) attrs += " " + k + "=\"" + std::to_string(x) + "\"";
          break;
        }
    return open_tag(t.text, attrs);
  }
  if (t.text == "img") {
    std::optional<std::string> src, alt;
    for (const auto& [k, v] : t.attrs) {
      // With duplicate attributes the first one wins.
      if (k == "src" && !src) src = trim(v);
      if (k == "alt" && !alt) alt = v;
    }
    if (!src) return std::nullopt;
    // The URL check runs on the resolver's answer, because that is the address written out. An
    // image without src, or one the resolver declines, is dropped entirely, including its alt
    // text.
    std::optional<std::string> resolved = resolver_ ? resolver_(*src) : std::optional<std::string>(*src);
    if (!resolved || !url_is_safe(*resolved)) return std::nullopt;
    return open_tag("img", " src=\"" + html_escape_attr(*resolved) + "\" alt=\"" +
                               html_escape_attr(alt.value_or("")) + "\"");
  }
  return open_tag(t.text);
}

// Raw HTML within a paragraph. Text that cannot be cut into tokens is shown escaped and reported,
// whereas an unlisted tag is dropped silently. Start tags are recorded with the current inline
// depth, so a later event can close them even if the source never does.
void HtmlWriter::inline_html(const std::string& text) {
  auto tokens = cut_raw_html(text);
  if (!tokens) {
    out_ += html_escape_text(text);
    report(text);
    return;
  }
  for (const auto& t : *tokens) {
    switch (t.kind) {
      case RawToken::Text:
        out_ += escape_raw_text(t.text);
        break;
      case RawToken::Comment:
        break;
      case RawToken::StartTag:
        if (inline_tag(t.text))
          if (auto tag = filter_raw_tag(t)) {
            out_ += *tag;
            if (!is_void(t.text)) raw_open_.push_back(OpenRaw{t.text, inline_depth_});
          }
        break;
      case RawToken::EndTag:
        if (inline_tag(t.text)) close_raw_name(t.text, inline_depth_);
        break;
    }
  }
}

// Raw HTML standing as a block is accepted or refused whole. Output collects in buf and reaches
// out_ only when every tag is listed; a single unlisted tag discards buf and shows the complete
// source as text. The open tags are tracked locally, so none outlive the block.
void HtmlWriter::block_html(const std::string& text) {
  auto tokens = cut_raw_html(text);
  std::string buf;
  std::vector<std::string> open;
  bool ok = tokens.has_value();
  if (ok) {
    for (const auto& t : *tokens) {
      if (t.kind == RawToken::Text)
        buf += escape_raw_text(t.text);
      else if (t.kind == RawToken::Comment)
        continue;
      else if (!block_tag(t.text)) {
        ok = false;
        break;
      } else if (t.kind == RawToken::StartTag) {
        if (auto tag = filter_raw_tag(t)) {
          buf += *tag;
          if (!is_void(t.text)) open.push_back(t.text);
        }
      } else {
        auto it = std::find(open.rbegin(), open.rend(), t.text);
        if (it == open.rend()) continue;
        // Same index arithmetic as in close_raw_name: everything opened after the match is closed
        // before the match itself.
        std::size_t keep = static_cast<std::size_t>(open.rend() - it) - 1;
        while (open.size() > keep) {
          buf += "</" + open.back() + ">";
          open.pop_back();
        }
      }
    }
  }
  // Escaping comes before the line breaks are inserted; the other way round, the inserted break
  // tags would be escaped and shown as text.
  if (!ok) {
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r'))
      t.pop_back();
    std::string esc = html_escape_text(t), with_br;
    for (char c : esc) {
      if (c == '\n')
        with_br += "<br>";
      else
        with_br += c;
    }
    out_ += open_tag("p") + with_br + "</p>\n";
    report(text);
    return;
  }
  while (!open.empty()) {
    buf += "</" + open.back() + ">";
    open.pop_back();
  }
  // A block of nothing but comments or whitespace leaves no trace in the output.
  if (trim(buf).empty()) return;
  // A raw table at the top level of a themed document gets the same scrolling section as a
  // Markdown table.
  if (theme_ && !in_footnote() && depth_ == 0 && buf.find("<table") != std::string::npos) {
    out_ += "<section style=\"" + theme_->section + margin("p") + "overflow-x:auto;\">\n" + buf +
            "\n</section>\n";
    return;
  }
  out_ += buf + "\n";
}

// Numbers follow the order of first reference: references to a, b, a give 1, 2, 1. A label without
// a definition is shown literally and uses up no number.
std::string HtmlWriter::footnote_ref_html(const std::string& label) {
  if (!defined_.count(label)) return html_escape_text("[^" + label + "]");
  // Has to be read before the label is entered below. Only the first reference gets an id, because
  // repeating it would put duplicate ids in the page.
  bool first = !ref_numbers_.count(label);
  if (first) {
    int n = static_cast<int>(ref_numbers_.size()) + 1;
    ref_numbers_[label] = n;
  }
  std::string num = std::to_string(ref_numbers_[label]);
  if (theme_) return open_tag("sup") + "[" + num + "]</sup>";
  return "<sup><a href=\"#fn-" + num + "\"" + (first ? " id=\"fnref-" + num + "\"" : std::string()) + ">" +
         num + "</a></sup>";
}

// Lists the referenced notes by number. A definition that is never referenced does not appear, and
// a referenced label whose body has not been gathered has an empty string, so call this after the
// last event.
std::vector<std::pair<int, std::string>> HtmlWriter::footnotes() const {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& [label, n] : ref_numbers_) {
    auto d = footnote_defs_.find(label);
    out.emplace_back(n, d == footnote_defs_.end() ? std::string() : d->second);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The modes tested first take events away from the main switch: within an image everything goes to
// image_event, and text in a code or HTML block is collected until that block ends.
void HtmlWriter::write(const Event& e) {
  if (image_depth_ > 0) {
    image_event(e);
    return;
  }
  if (code_ && e.kind == Event::Text) {
    *code_ += e.text;
    return;
  }
  if (html_block_ && (e.kind == Event::Html || e.kind == Event::Text)) {
    *html_block_ += e.text;
    return;
  }
  bool starts_block = e.kind == Event::Start && e.tag != Tag::emphasis && e.tag != Tag::strong &&
                      e.tag != Tag::strikethrough && e.tag != Tag::link && e.tag != Tag::image;
  static const std::set<Tag> closing_ends = {
      Tag::paragraph,       Tag::heading,    Tag::block_quote, Tag::item,      Tag::footnote_definition,
      Tag::definition_list, Tag::definition, Tag::table,       Tag::table_cell};
  // Runs before the switch so that pending raw end tags land ahead of the block's own tag. For a
  // footnote definition it also puts them in the buffer where their start tags are, before out_ is
  // exchanged.
  if (starts_block || (e.kind == Event::End && closing_ends.count(e.tag)) || e.kind == Event::Rule)
    close_raw_all();

  switch (e.kind) {
    case Event::Start:
      switch (e.tag) {
        case Tag::paragraph:
          // Remembers where the start tag begins, so that the end event can remove a paragraph
          // that stayed empty.
          para_starts_.push_back(out_.size());
          out_ += open_tag("p");
          break;
        case Tag::heading: {
          std::string attrs;
          if (!theme_) {
            if (e.id) attrs += " id=\"" + html_escape_attr(*e.id) + "\"";
            if (!e.classes.empty()) {
              std::string c;
              for (const auto& x : e.classes) c += (c.empty() ? "" : " ") + x;
              attrs += " class=\"" + html_escape_attr(c) + "\"";
            }
          }
          // Levels outside 1 to 6 are clamped, so 0 gives h1 and 9 gives h6. The value is stored
          // because the end tag must use the same number.
          heading_level_ = std::clamp(e.level, 1, 6);
          out_ += open_tag("h" + std::to_string(*heading_level_), attrs);
          break;
        }
        case Tag::block_quote:
          // The tag is built before depth_ goes up; otherwise an outermost quote would count as
          // nested and lose its margin. Lists keep the same order.
          out_ += open_tag("blockquote") + "\n";
          ++depth_;
          break;
        case Tag::code_block: {
          code_ = std::string();
          code_lang_.reset();
          if (e.fenced) {
            // The language is the first word of the info string: "rust ignore" gives "rust". A
            // blank info string leaves no language.
            std::string info = trim(e.info);
            std::size_t sp = info.find_first_of(" \t");
            std::string lang = info.substr(0, sp);
            if (!lang.empty()) code_lang_ = lang;
          }
          break;
        }
        case Tag::html_block:
          html_block_ = std::string();
          break;
        case Tag::list: {
          std::string tag = e.ordered ? "ol" : "ul";
          std::string attrs;
          if (e.ordered && e.start_number && *e.start_number != 1)
            attrs = " start=\"" + std::to_string(*e.start_number) + "\"";
          out_ += open_tag(tag, attrs) + "\n";
          ++depth_;
          break;
        }
        case Tag::item:
          out_ += open_tag("li");
          break;
        case Tag::footnote_definition:
          // Parks the text written so far and starts an empty buffer for the note. Keeping the
          // buffers on a stack lets the end event return to exactly the text that was interrupted.
          footnote_stack_.emplace_back(e.text, std::move(out_));
          out_.clear();
          break;
        case Tag::table: {
          aligns_ = e.aligns;
          // Both values depend on depth_ and must be taken before it is raised. The result is
          // pushed for nested tables too, so that each table end pops its own entry and knows
          // whether to close a section.
          bool top = theme_ && !in_footnote() && depth_ == 0;
          std::string m = margin("p");
          ++depth_;
          table_sections_.push_back(top);
          if (top) out_ += "<section style=\"" + theme_->section + m + "overflow-x:auto;\">\n";
          out_ += open_tag("table") + "\n";
          break;
        }
        case Tag::table_head:
          in_head_ = true;
          column_ = 0;
          body_rows_ = 0;
          out_ += "<thead><tr>";
          break;
        case Tag::table_row:
          column_ = 0;
          ++body_rows_;
          out_ += "<tr>";
          break;
        case Tag::table_cell: {
          // Rows may have more cells than the table has alignments; the extra cells get none.
          Align a = column_ < aligns_.size() ? aligns_[column_] : Align::none;
          std::string style = a == Align::left     ? "text-align:left"
                              : a == Align::center ? "text-align:center"
                              : a == Align::right  ? "text-align:right"
                                                   : "";
          // body_rows_ is raised when a row starts, so the first body row is 1 and the stripe
          // falls on rows 2, 4 and so on.
          if (!in_head_ && body_rows_ % 2 == 0 && theme_ && !theme_->stripe.empty())
            style = style.empty() ? "background:" + theme_->stripe : style + ";background:" + theme_->stripe;
          out_ += open_tag(in_head_ ? "th" : "td", {}, style);
          in_cell_ = true;
          ++column_;
          break;
        }
        case Tag::emphasis:
        case Tag::strong:
        case Tag::strikethrough:
          ++inline_depth_;
          out_ += open_tag(e.tag == Tag::emphasis ? "em" : e.tag == Tag::strong ? "strong" : "del");
          break;
        case Tag::link: {
          // Raised before the content arrives, so raw tags opened inside carry the deeper number
          // and are closed ahead of this element's end tag.
          ++inline_depth_;
          std::string_view d = e.destination;
          std::size_t b = 0;
          while (b < d.size() && (static_cast<unsigned char>(d[b]) <= 0x20 || d[b] == 0x7F)) ++b;
          std::string dest(d.substr(b));
          bool ok;
          std::string href = e.destination;
          if (dest.size() >= 2 && dest[0] == '#') {
            ok = !theme_;
            href = trim(e.destination);
          } else {
            std::size_t colon = dest.find(':');
            std::size_t cut = dest.find_first_of("/?#");
            std::string scheme;
            // A colon marks a scheme only when it comes before any slash, question mark or hash:
            // "a/b:c" is a relative path, "MailTo:x" has the scheme "mailto". Other schemes than
            // the three listed are refused, and the link text then appears without a link.
            if (colon != std::string::npos && (cut == std::string::npos || colon < cut)) {
              scheme = dest.substr(0, colon);
              for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            ok = scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
          }
          // Pushed for refused links as well, so the end event stays paired and writes an end tag
          // only if a start tag was written.
          links_.push_back(ok);
          if (ok) out_ += open_tag("a", " href=\"" + html_escape_attr(href) + "\"");
          break;
        }
        case Tag::image:
          image_start(e);
          break;
        default:
          break;
      }
      break;
    case Event::End:
      switch (e.tag) {
        case Tag::paragraph: {
          if (para_starts_.empty()) break;
          std::size_t start = para_starts_.back();
          para_starts_.pop_back();
          // Rebuilds the start tag to compare it with the tail of out_. This relies on theme,
          // depth and footnote state being the same as at the paragraph's start. If nothing
          // follows the tag, it is cut off again.
          std::string open = open_tag("p");
          if (out_.size() == start + open.size() && out_.compare(start, open.size(), open) == 0)
            out_.resize(start);
          else
            out_ += "</p>\n";
          break;
        }
        case Tag::heading:
          out_ += "</h" + std::to_string(heading_level_.value_or(1)) + ">\n";
          break;
        case Tag::block_quote:
          --depth_;
          out_ += "</blockquote>\n";
          break;
        case Tag::code_block: {
          std::string code = code_.value_or("");
          while (!code.empty() && code.back() == '\n') code.pop_back();
          if (code_lang_ && !theme_)
            out_ += open_tag("pre") + "<code class=\"language-" + html_escape_attr(*code_lang_) + "\">" +
                    html_escape_text(code) + "</code></pre>\n";
          else
            out_ += open_tag("pre") + "<code>" + html_escape_text(code) + "</code></pre>\n";
          code_.reset();
          break;
        }
        case Tag::html_block:
          if (html_block_) block_html(*html_block_);
          html_block_.reset();
          break;
        case Tag::list:
          --depth_;
          out_ += e.ordered ? "</ol>\n" : "</ul>\n";
          break;
        case Tag::item:
          out_ += "</li>\n";
          break;
        case Tag::footnote_definition:
          if (!footnote_stack_.empty()) {
            auto [label, saved] = std::move(footnote_stack_.back());
            footnote_stack_.pop_back();
            // out_ holds just the note's body here. A second definition of the same label replaces
            // the first.
            footnote_defs_[label] = std::move(out_);
            out_ = std::move(saved);
          }
          break;
        case Tag::table_head:
          in_head_ = false;
          // Opens the body as soon as the head ends; the table's end event closes it, so a table
          // event sequence has to include a head.
          out_ += "</tr></thead><tbody>\n";
          break;
        case Tag::table_row:
          out_ += "</tr>\n";
          break;
        case Tag::table_cell:
          out_ += in_head_ ? "</th>" : "</td>";
          in_cell_ = false;
          break;
        case Tag::table:
          --depth_;
          out_ += "</tbody></table>\n";
          if (!table_sections_.empty() && table_sections_.back()) out_ += "</section>\n";
          if (!table_sections_.empty()) table_sections_.pop_back();
          break;
        case Tag::emphasis:
        case Tag::strong:
        case Tag::strikethrough:
          // Must precede the decrement: a raw b opened within this element has the current depth
          // and has to close before the element does.
          close_raw_depth(inline_depth_);
          --inline_depth_;
          out_ += e.tag == Tag::emphasis ? "</em>" : e.tag == Tag::strong ? "</strong>" : "</del>";
          break;
        case Tag::link:
          close_raw_depth(inline_depth_);
          --inline_depth_;
          if (!links_.empty()) {
            if (links_.back()) out_ += "</a>";
            links_.pop_back();
          }
          break;
        default:
          break;
      }
      break;
    case Event::Text:
      out_ += html_escape_text(e.text);
      break;
    case Event::Code:
      out_ += open_tag("code") + html_escape_text(e.text) + "</code>";
      break;
    case Event::InlineMath:
      out_ += html_escape_text("$" + e.text + "$");
      break;
    case Event::DisplayMath:
      out_ += html_escape_text("$$" + e.text + "$$");
      break;
    case Event::Html:
      // Block HTML outside an HTML block.
      block_html(e.text);
      break;
    case Event::InlineHtml:
      inline_html(e.text);
      break;
    case Event::FootnoteReference:
      out_ += footnote_ref_html(e.text);
      break;
    case Event::SoftBreak:
      out_ += "\n";
      break;
    case Event::HardBreak:
      out_ += "<br>\n";
      break;
    case Event::Rule:
      out_ += open_tag("hr") + "\n";
      break;
    case Event::TaskMarker:
      if (theme_)
        out_ += e.checked ? "☑ " : "☐ ";
      else
        out_ +=
            e.checked ? "<input type=\"checkbox\" disabled checked> " : "<input type=\"checkbox\" disabled> ";
      break;
  }
}

}  // namespace kiv::html
