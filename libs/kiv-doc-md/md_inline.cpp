// Inline half of the Markdown writer: runs of inline nodes and the escaping
// of literal text. A character gets a backslash or a character reference only
// where it could start or end a construct; elsewhere text is written as is.
#include <string>
#include <vector>

#include "libs/kiv-doc-md/md_writer_impl.h"
#include "libs/kiv-doc-md/unicode.h"

namespace kiv::md::detail {

namespace {

// What follows a node in its run: a character, or one of three codes.
struct Look {
  // The default means that nothing follows. The character in c has a meaning only when kind is
  // Char.
  enum Kind { Char, NextLink, NextOther, NextEnd } kind = NextEnd;
  char32_t c = 0;
  bool is_char(char32_t x) const { return kind == Char && c == x; }
};

Look lookahead_of(const DocNodes& nodes, std::size_t i) {
  if (i + 1 >= nodes.size()) return {};
  const auto& n = nodes[i + 1];
  if (auto* t = n.as<Text>()) {
    if (t->text.empty()) return {};
    // A UTF-8 character takes at most four bytes, so four are enough to decode the first one.
    // Whatever the cut leaves of later characters is ignored.
    return {Look::Char, uc::decode(t->text.substr(0, 4)).front()};
  }
  // Relies on the numeric order of the style constants: styles up to kShortcutReference count as
  // links written with a leading "[", and higher ones as some other construct.
  if (auto* l = n.as<Link>(); l && l->style <= kShortcutReference) return {Look::NextLink, 0};
  return {Look::NextOther, 0};
}

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text after the "&" at `i` reads as a character reference.
bool entity_like(const std::u32string& s, std::size_t i) {
  std::size_t j = i + 1;
  const std::size_t n = s.size();
  if (j >= n) return false;
  // Accepts when at least one character was scanned, a semicolon ends the scan and at most 32
  // characters lie between "&" and ";". For "&amp;" at 0 the scan stops at k = 4, leaving 3
  // characters between.
  auto close = [&](std::size_t k, std::size_t first) {
    return k > first && k < n && s[k] == ';' && k - i - 1 <= 32;
  };
  if (s[j] == '#') {
    ++j;
    if (j < n && (s[j] == 'x' || s[j] == 'X')) {
      // The scan gives up just past the length limit, so a long run of digits or letters costs a
      // bounded amount of work for each "&".
      std::size_t k = j + 1;
      while (k < n && is_hex(s[k]) && k - i <= 33) ++k;
      return close(k, j + 1);
    }
    std::size_t k = j;
    while (k < n && s[k] >= '0' && s[k] <= '9' && k - i <= 33) ++k;
    return close(k, j);
  }
  if (!uc::is_ascii_alpha(s[j])) return false;
  // The name is not looked up in a list, so "&foo;" counts too. At worst this adds a backslash
  // that was not needed.
  std::size_t k = j + 1;
  while (k < n && uc::is_ascii_alnum(s[k]) && k - i <= 33) ++k;
  return close(k, j);
}

// Touches ASCII letters only and keeps the length, so the result can be compared with a keyword
// position by position.
std::u32string lower_ascii(std::u32string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  return s;
}

// Writes one run of inline nodes into out_. write_node picks the form for each node and calls back
// into write_seq for children, while write_text does the escaping. The methods share
// at_line_start_, which turns on the block-marker rules, the context flags for tables, link text
// and emphasis, and pending_entity_, which passes work from an emphasis to the text after it.
class InlineWriter {
 public:
  InlineWriter(const MdWriter& w, InlineMode mode)
      : w_(w),
        at_line_start_(mode.at_line_start),
        in_table_(mode.in_table),
        in_link_text_(mode.in_link_text),
        in_emphasis_(mode.in_emphasis) {}

  // `end` is what follows the last node: a closing delimiter counts as a
  // character there, so that a backslash ending the text is escaped rather
  // than escaping the delimiter ("**find \\**", not "**find \**").
  void write_seq(const DocNodes& nodes, Look end = {}) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      write_node(nodes[i], i + 1 == nodes.size() ? end : lookahead_of(nodes, i));
  }

  // Moves the buffer out, so this must be the last call on the writer.
  std::string take() { return std::move(out_); }

 private:
  bool cjk() const { return w_.options.cjk_mode != 0; }

  // Adds finished Markdown with no escaping. An empty string leaves at_line_start_ alone, so a
  // node that writes nothing does not hide a line start from the next one.
  void raw(std::string_view s) {
    if (s.empty()) return;
    out_ += s;
    at_line_start_ = false;
  }

  void write_children_as(const DocNodes& kids, bool* flag, char32_t closer) {
    // The old value is put back rather than false, because the same context can be nested and the
    // outer one must still hold after the inner ends.
    const bool saved = *flag;
    *flag = true;
    write_seq(kids, {Look::Char, closer});
    *flag = saved;
  }

  void write_node(const DocNode& n, Look look) {
    switch (n.id()) {
      case KindId::Text:
        write_text(n.as<Text>()->text, look);
        break;
      case KindId::Code: {
        std::string code = n.as<Code>()->text;
        // Table rows are split at pipes before code spans are recognised, so a pipe needs a
        // backslash even inside backticks: "a|b" becomes "a\|b".
        if (in_table_) {
          std::string esc;
          for (char ch : code) {
            if (ch == '|') esc += '\\';
            esc += ch;
          }
          code = std::move(esc);
        }
        write_code_span(code);
        break;
      }
      case KindId::Html:
        raw(n.as<Html>()->html);
        break;
      // The id lands in a double-quoted HTML attribute, so quotes, ampersands and angle brackets
      // become references. The pipe does too, as it would otherwise split a table cell.
      case KindId::Anchor: {
        std::string v;
        for (char ch : n.as<Anchor>()->id) {
          switch (ch) {
            case '"':
              v += "&quot;";
              break;
            case '&':
              v += "&amp;";
              break;
            case '<':
              v += "&lt;";
              break;
            case '>':
              v += "&gt;";
              break;
            case '|':
              v += "&#124;";
              break;
            default:
              v += ch;
          }
        }
        raw("<a id=\"" + v + "\"></a>");
        break;
      }
      case KindId::FootnoteReference:
        raw("[^" + n.as<FootnoteReference>()->label + "]");
        break;
      case KindId::Emphasis:
        write_emphasis(n, false, look);
        break;
      case KindId::Strong:
        write_emphasis(n, true, look);
        break;
      case KindId::Strikethrough:
        raw("~~");
        // Passing "~" as the follower makes a tilde or backslash at the end of the content get its
        // own backslash, so it cannot merge with the closing delimiter.
        write_seq(n.children, {Look::Char, U'~'});
        raw("~~");
        break;
      case KindId::HardBreak:
        // A table row must stay on one source line, so the break becomes a tag there.
        if (in_table_) {
          raw("<br>");
        } else {
          raw("\\\n");
          // Must come after raw(), which has just cleared the flag. The next text then gets the
          // line-start checks.
          at_line_start_ = true;
        }
        break;
      case KindId::Math: {
        const auto* m = n.as<Math>();
        const char* d = m->display ? "$$" : "$";
        raw(d + m->tex + d);
        break;
      }
      case KindId::Link:
        write_link(n, *n.as<Link>(), look);
        break;
      case KindId::Image: {
        const auto* im = n.as<Image>();
        // Raw source wins over all the other fields: when it is present, the children, URL and
        // title are not written.
        if (!im->raw.empty()) {
          raw(im->raw);
          break;
        }
        raw("![");
        // The alternative text comes from the child nodes, not from the alt field, so a change to
        // alt alone does not show in the output.
        write_children_as(n.children, &in_link_text_, U']');
        raw("]");
        write_tail(im->style, im->reference, im->url, im->title);
        break;
      }
      default:
        write_seq(n.children);
    }
  }

  void write_tail(std::uint8_t style, const std::string& reference, const std::string& url,
                  const std::string& title) {
    switch (style) {
      case kFullReference:
        raw("[");
        raw(reference);
        raw("]");
        break;
      case kCollapsedReference:
        raw("[]");
        break;
      case kShortcutReference:
        break;
      // Other styles, autolink ones included, get the inline form here. Links with an autolink
      // style have already returned from write_link, so this matters for images.
      default: {
        std::string t = "(";
        t += escape_destination(url, in_table_);
        t += title_part(title);
        t += ')';
        raw(t);
      }
    }
  }

  void write_link(const DocNode& n, const Link& l, Look look) {
    // Null unless the link has exactly one child and it is a Text; the short forms below depend on
    // that.
    const Text* only = n.children.size() == 1 ? n.children[0].as<Text>() : nullptr;
    if (l.style == kInline && l.title.empty() && only) {
      // A bare address is recognised as a link only when it stands apart, so there must be nothing
      // or whitespace on both sides. A neighbouring node of another kind rules it out.
      const auto before = uc::last_char(out_);
      const bool before_ok = !before || uc::is_whitespace(*before);
      const bool after_ok =
          look.kind == Look::NextEnd || look.is_char('\t') || look.is_char('\n') || look.is_char(' ');
      const std::string& t = only->text;
      const bool bare = (t.starts_with("http://") || t.starts_with("https://")) ? t == l.url
                        : t.starts_with("www.")                                 ? l.url == "http://" + t
                        : t.find('@') != std::string::npos                      ? l.url == "mailto:" + t
                                                                                : false;
      if (before_ok && after_ok && bare) {
        raw(t);
        return;
      }
    }
    // Labels are matched on their source form, so the label is written without escaping. The
    // general path could turn "a*b" into "a\*b", which no longer matches a definition of "a*b".
    if ((l.style == kCollapsedReference || l.style == kShortcutReference) && only &&
        only->text == l.reference) {
      raw("[" + l.reference + "]");
      if (l.style == kCollapsedReference) raw("[]");
      return;
    }
    if (l.style == kUrlAutolink || l.style == kEmailAutolink) {
      // For the e-mail style the URL is expected without "mailto:", which is how the reader stores
      // it.
      raw("<" + l.url + ">");
      return;
    }
    raw("[");
    write_children_as(n.children, &in_link_text_, U']');
    raw("]");
    write_tail(l.style, l.reference, l.url, l.title);
  }

  void write_code_span(const std::string& code) {
    std::size_t longest = 0, run = 0;
    for (char ch : code) {
      run = ch == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // The fence is one backtick longer than the longest run inside, so no inner run can close it:
    // for "a``b" the longest is 2 and the fence is 3.
    const std::string fence(longest + 1, '`');
    if (code.empty()) {
      // A code span cannot be empty, and two fences side by side would read as one longer fence,
      // so a space is put between them.
      raw(fence + " " + fence);
      return;
    }
    bool all_space = true;
    for (char32_t c : uc::decode(code))
      if (!uc::is_whitespace(c)) all_space = false;
    // Readers strip one space from each side unless the code is all spaces. Extra padding
    // therefore protects a space at both ends, and keeps an edge backtick off the fence: "`x"
    // becomes "`` `x ``".
    const bool pad = code.front() == '`' || code.back() == '`' ||
                     (code.front() == ' ' && code.back() == ' ' && !all_space);
    raw(pad ? fence + " " + code + " " + fence : fence + code + fence);
  }

  // ---- Emphasis ----

  static std::optional<char32_t> first_inner(const DocNodes& kids) {
    if (kids.empty()) return std::nullopt;
    if (auto* t = kids.front().as<Text>()) {
      if (t->text.empty()) return std::nullopt;
      return uc::decode(t->text.substr(0, 4)).front();
    }
    // A child that is not text is treated as beginning with punctuation, since such nodes usually
    // open with a delimiter of their own.
    return U'*';
  }
  static std::optional<char32_t> last_inner(const DocNodes& kids) {
    if (kids.empty()) return std::nullopt;
    if (auto* t = kids.back().as<Text>()) return uc::last_char(t->text);
    return U'*';
  }

  // Tells whether a delimiter between these two characters would fail to open or close emphasis.
  // With a letter outside, "*" fails when punctuation is inside, as in "a*(b)*", and "_" fails
  // whatever is inside, because it does not work within a word. An unknown inner character counts
  // as a failure.
  bool boundary_problem(std::optional<char32_t> outer, std::optional<char32_t> inner, char delim) const {
    if (!outer || !uc::is_alphanumeric(*outer)) return false;
    // Outside CJK mode a wide neighbour is accepted as it is, so no character reference is written
    // for it.
    if (!cjk() && uc::is_wide(*outer)) return false;
    if (!inner || delim == '_') return true;
    if (uc::is_punctuation(*inner)) return cjk() || !uc::is_wide(*inner);
    return false;
  }

  void write_emphasis(const DocNode& n, bool strong, Look look) {
    // Delimiters around nothing would show up as literal characters, so an empty node writes
    // nothing.
    if (n.children.empty()) return;
    const char pref = w_.options.emphasis_underscore ? '_' : '*';
    // If the output already ends in the preferred character, the other one is used, because the
    // two runs would merge. Emphasis right after "*a*" gives "*a*_b_", and emphasis opening a
    // strong run gives "**_b_**".
    const char d = (!out_.empty() && out_.back() == pref) ? (pref == '*' ? '_' : '*') : pref;
    const std::string delim(strong ? 2 : 1, d);

    const auto before = uc::last_char(out_);
    // The following character is known only if text or a closing delimiter comes next. For other
    // nodes it stays empty, and boundary_problem then reports no trouble.
    const std::optional<char32_t> after = look.kind == Look::Char ? std::optional(look.c) : std::nullopt;
    const bool open_problem = boundary_problem(before, first_inner(n.children), d);
    const bool close_problem = boundary_problem(after, last_inner(n.children), d);

    // Wide neighbours: move edge punctuation out of the delimiters rather
    // than writing a character reference inside CJK text.
    DocNodes kids = n.children;
    std::u32string lead, trail;
    // With a wide letter before and the text "(a) b" inside, the "(" moves to lead and the
    // emphasis starts at "a". The node itself is const, so the change is made in the copied
    // children.
    if (cjk() && open_problem && before && uc::is_wide(*before) && kids.front().is<Text>()) {
      auto s = uc::decode(kids.front().as<Text>()->text);
      std::size_t k = 0;
      while (k < s.size() && uc::is_punctuation(s[k])) ++k;
      lead = s.substr(0, k);
      kids.front().as<Text>()->text = uc::encode(s.substr(k));
      // A text made only of punctuation moves out whole. This can leave no children, which is why
      // the trailing step checks for an empty list before calling back().
      if (s.size() == k) kids.erase(kids.begin());
    }
    if (cjk() && close_problem && after && uc::is_wide(*after) && !kids.empty() && kids.back().is<Text>()) {
      auto s = uc::decode(kids.back().as<Text>()->text);
      std::size_t k = s.size();
      while (k > 0 && uc::is_punctuation(s[k - 1])) --k;
      trail = s.substr(k);
      kids.back().as<Text>()->text = uc::encode(s.substr(0, k));
      if (k == 0) kids.pop_back();
    }
    if (!lead.empty() || !trail.empty()) {
      const auto content = uc::decode(plain_text(kids));
      // Delimiters next to inner whitespace, or around nothing, do not form emphasis. In that case
      // both moves are undone and the character references below take over.
      if (content.empty() || uc::is_whitespace(content.front()) || uc::is_whitespace(content.back())) {
        kids = n.children;
        lead.clear();
        trail.clear();
      }
    }

    if (!lead.empty()) {
      // Goes through write_text so that the moved punctuation is still escaped. NextOther tells it
      // that a construct follows directly.
      write_text(uc::encode(lead), {Look::NextOther, 0});
    } else if (open_problem) {
      std::size_t bytes = 0;
      if (auto c = uc::last_char(out_, &bytes)) {
        // Takes the last whole character back, however many bytes it has, and writes it as a
        // number. "a" before "*(b)*" becomes "&#97;", so the delimiter now follows ";", which is
        // punctuation, and can open.
        out_.resize(out_.size() - bytes);
        raw("&#" + std::to_string(static_cast<std::uint32_t>(*c)) + ";");
      }
    }
    raw(delim);
    write_children_as(kids, &in_emphasis_, static_cast<unsigned char>(delim[0]));
    raw(delim);
    if (!trail.empty()) {
      write_text(uc::encode(trail), look);
    } else {
      // The next character is not written yet, so the flag leaves it to the following write_text
      // call. The assignment also clears an older request when there is no problem.
      pending_entity_ = close_problem;
    }
  }

  // ---- Text ----

  void write_text(std::string_view text, Look look) {
    // Works on code points, so one index is one character in chars, dangerous and forced alike.
    const std::u32string chars = uc::decode(text);
    const std::size_t n = chars.size();
    std::size_t start = 0;
    if (pending_entity_) {
      pending_entity_ = false;
      if (n > 0 && uc::is_alphanumeric(chars[0])) {
        raw("&#" + std::to_string(static_cast<std::uint32_t>(chars[0])) + ";");
        // The first character is already out as a reference, but it stays in chars so that
        // look-behind from the second one still finds it.
        start = 1;
      }
    }
    if (start >= n) return;

    // Look-behind context: the tail of what is already written, then the text.
    std::u32string ctx;
    {
      // The longest look-behind is "https" plus one character before it, so 32 bytes are plenty.
      // The start moves forward past continuation bytes, so that decoding does not begin inside a
      // character.
      std::size_t from = out_.size() > 32 ? out_.size() - 32 : 0;
      while (from > 0 && from < out_.size() && (static_cast<unsigned char>(out_[from]) & 0xC0) == 0x80)
        ++from;
      ctx = uc::decode(std::string_view(out_).substr(from));
    }
    // chars[i] sits at ctx[off + i]. Look-behind thus crosses from this text into the output
    // already written, and gives nothing when it would pass the start of the window.
    const std::size_t off = ctx.size();
    ctx += chars;
    auto behind = [&](std::size_t i, std::size_t k) -> std::optional<char32_t> {
      if (off + i < k) return std::nullopt;
      return ctx[off + i - k];
    };
    auto next_of = [&](std::size_t i) -> Look {
      if (i + 1 < n) return {Look::Char, chars[i + 1]};
      return look;
    };
    // The word must be given in lower case and must not be the tail of a longer one: "HTTP:"
    // matches "http", while "xhttp:" does not.
    auto ascii_word_before = [&](std::size_t i, std::u32string_view word) {
      const std::size_t k = word.size();
      if (off + i < k) return false;
      if (lower_ascii(ctx.substr(off + i - k, k)) != word) return false;
      auto b = behind(i, k + 1);
      return !b || !uc::is_ascii_alnum(*b);
    };

    // Done once for the whole text, as pairing brackets needs a full pass and cannot be decided at
    // a single character.
    const auto dangerous = bracket_dangers(chars, look);

    std::size_t forced = std::u32string::npos;  // index chosen by a block-marker rule
    std::size_t bare_run_end = 0;               // "*"/"_" run written without backslashes
    std::string buf;

    for (std::size_t i = start; i < n; ++i) {
      const char32_t c = chars[i];
      const Look next = next_of(i);
      const bool last = i + 1 == n;

      if (c == '\n') {
        if (in_table_) {
          buf += "<br>";
        } else if (next.is_char('\n') || next.kind == Look::NextEnd) {
          // A newline that ends the run would be lost, and two in a row would end the paragraph.
          // For "a\n\nb" the first becomes a reference and the second stays real, so no blank line
          // appears.
          buf += "&#10;";
        } else {
          buf += '\n';
          at_line_start_ = true;
          // The flag was set just before and must survive the flush, so that the next character is
          // checked for block markers.
          flush(buf, true);
          continue;
        }
        at_line_start_ = false;
        continue;
      }
      if ((c == ' ' || c == '\t') && !in_table_) {
        // Blanks at either end of a line are dropped by readers or read as indentation or a hard
        // break. In "a  \nb" only the second space becomes a reference, which is enough because
        // the line then ends in ";".
        const bool entity = at_line_start_ || (last && look.kind == Look::NextEnd) || next.is_char('\n');
        if (entity) {
          buf += c == ' ' ? "&#32;" : "&#9;";
          // at_line_start_ is left set, so a whole run of leading blanks is converted and the
          // first visible character still gets the marker check.
          continue;
        }
        buf += static_cast<char>(c);
        continue;
      }
      if (c == ' ' || c == '\t') {
        buf += static_cast<char>(c);
        continue;
      }

      // For "1. x" block_marker picks the dot while looking at the digit, and the choice waits
      // here until the loop reaches that index.
      bool escape = forced == i;
      if (escape) forced = std::u32string::npos;
      if (at_line_start_) {
        auto [self, later] = block_marker(chars, i, look);
        escape = escape || self;
        if (later) forced = *later;
      }
      // The decision is made at the first character of a run and holds for the whole run up to
      // bare_run_end.
      if ((c == '*' || c == '_') && (i == 0 || chars[i - 1] != c)) {
        bare_run_end = 0;
        // At a line start a "*" could be a list bullet, and inside emphasis a run before a space
        // could close it, so neither may stay bare.
        if (!at_line_start_ && !in_emphasis_) {
          std::size_t e = i;
          while (e < n && chars[e] == c) ++e;
          const Look after = e < n ? Look{Look::Char, chars[e]} : look;
          const auto prev = behind(i, 1);
          // A run before whitespace or the end cannot open emphasis, so "5 * 3" stays as it is,
          // while "a*b" becomes "a\*b". An underscore run between letters or digits is harmless as
          // well.
          const bool ok = after.kind == Look::NextEnd ||
                          (after.kind == Look::Char && uc::is_whitespace(after.c)) ||
                          (c == '_' && prev && uc::is_alphanumeric(*prev) && after.kind == Look::Char &&
                           uc::is_alphanumeric(after.c));
          if (ok) bare_run_end = e;
        }
      }
      const bool bare = (c == '*' || c == '_') && i < bare_run_end;

      if (!escape && !bare) {
        const auto prev = behind(i, 1);
        switch (c) {
          case '$':
            escape = w_.options.escape_dollar != 0;
            break;
          case '&':
            escape = entity_like(chars, i);
            break;
          case '*':
          case '`':
            escape = true;
            break;
          case '.':
            escape = ascii_word_before(i, U"www") && next.kind == Look::Char && uc::is_ascii_alnum(next.c);
            break;
          case ':':
            escape = ascii_word_before(i, U"http") || ascii_word_before(i, U"https");
            break;
          case '<':
            // Only these characters can begin a tag, a comment or a similar HTML construct, so "a
            // < b" keeps its plain sign.
            escape = next.kind == Look::Char &&
                     (uc::is_ascii_alpha(next.c) || next.c == '/' || next.c == '!' || next.c == '?');
            break;
          case '@':
            escape =
                prev &&
                (uc::is_ascii_alnum(*prev) || *prev == '+' || *prev == '-' || *prev == '.' || *prev == '_') &&
                next.kind == Look::Char && uc::is_ascii_alnum(next.c);
            break;
          case '[':
            escape = in_link_text_ || dangerous[i];
            break;
          case '\\':
            // A backslash acts only before punctuation or a newline, so the one in "C:\dir" stays
            // single. Before another node it is doubled, because that node may begin with
            // punctuation.
            escape = next.kind == Look::NextLink || next.kind == Look::NextOther || next.is_char('\n') ||
                     (next.kind == Look::Char && uc::is_ascii_punct(next.c));
            break;
          case ']':
            escape = in_link_text_ || (last && look.kind == Look::NextLink);
            break;
          case '!':
            // An exclamation mark right before a link would turn the link into an image.
            escape = last && look.kind == Look::NextLink;
            break;
          case '_':
            escape = !(prev && uc::is_alphanumeric(*prev) && next.kind == Look::Char &&
                       uc::is_alphanumeric(next.c));
            break;
          case '|':
            escape = in_table_;
            break;
          case '~':
            // Strikethrough uses pairs, so a lone tilde stays plain unless another node follows
            // that may itself begin with one.
            escape = (prev && *prev == '~') || next.is_char('~') || next.kind == Look::NextOther;
            break;
          default:
            break;
        }
      }
      if (escape) buf += '\\';
      uc::append_utf8(buf, c);
      at_line_start_ = false;
    }
    flush(buf, false);
    // The flush cleared the flag, so it is worked out again from the output: text ending in a real
    // newline leaves the next node at a line start.
    at_line_start_ = !out_.empty() && out_.back() == '\n';
  }

  void flush(std::string& buf, bool keep_line_start) {
    out_ += buf;
    buf.clear();
    if (!keep_line_start) at_line_start_ = false;
  }

  // Rule for a non-blank character at the start of a line: whether it takes
  // a backslash itself, or which later character does.
  std::pair<bool, std::optional<std::size_t>> block_marker(const std::u32string& s, std::size_t i,
                                                           Look look) const {
    std::size_t end = i;
    while (end < s.size() && s[end] != '\n') ++end;
    // A line that runs to the end of this text is finished only if nothing follows. If another
    // node continues it, a trailing "#" or "1." is no marker, because more content comes directly
    // after it.
    const bool complete = end < s.size() || look.kind == Look::NextEnd;
    const char32_t c = s[i];
    auto blank = [](char32_t x) { return x == ' ' || x == '\t'; };
    switch (c) {
      case '#': {
        std::size_t k = i;
        while (k < end && s[k] == '#') ++k;
        const std::size_t run = k - i;
        // A heading needs one to six "#" and then a blank or the line's end, so "#tag" is left
        // alone.
        if (run >= 1 && run <= 6 && ((k < end && blank(s[k])) || (k == end && complete))) return {true, {}};
        return {false, {}};
      }
      case '+':
      case '-':
      case '=': {
        // Covers bullets, and below it lines made of one repeated character, such as "---" or
        // "===", which would be a rule or underline a heading. "-x" matches neither.
        if (i + 1 < end && blank(s[i + 1])) return {true, {}};
        for (std::size_t k = i; k < end; ++k)
          if (s[k] != c && !blank(s[k])) return {false, {}};
        return {true, {}};
      }
      case ':':
      case '|': {
        // A line of only pipes, colons, dashes and blanks with at least one dash, such as "|---|",
        // could turn the line above into a table header.
        bool dash = false;
        for (std::size_t k = i; k < end; ++k) {
          if (s[k] == '-')
            dash = true;
          else if (s[k] != ':' && s[k] != '|' && !blank(s[k]))
            return {false, {}};
        }
        return {dash, {}};
      }
      case '>':
        return {true, {}};
      case '[':
        // Matches a task box such as "[x] " with a blank after it.
        if (i + 3 < end && (s[i + 1] == ' ' || s[i + 1] == 'x' || s[i + 1] == 'X') && s[i + 2] == ']' &&
            blank(s[i + 3]))
          return {true, {}};
        return {false, {}};
      default:
        break;
    }
    if (c >= '0' && c <= '9') {
      std::size_t k = i;
      while (k < end && s[k] >= '0' && s[k] <= '9') ++k;
      const std::size_t digits = k - i;
      if (digits <= 9 && k < end && (s[k] == '.' || s[k] == ')')) {
        // A backslash before a digit would be printed, so the mark after the number takes it: "12.
        // x" returns index 2 and becomes "12\. x". More than nine digits do not make a list.
        if ((k + 1 < end && blank(s[k + 1])) || (k + 1 == end && complete)) return {false, k};
      }
    }
    return {false, {}};
  }

  // For every "[" of the text: whether its bracket pair could be read as a
  // link, a reference or a defined footnote.
  std::vector<bool> bracket_dangers(const std::u32string& s, Look look) const {
    const std::size_t n = s.size();
    std::vector<bool> out(n, false);
    bool any = false;
    for (char32_t c : s)
      if (c == '[') any = true;
    if (!any) return out;
    // The value n means that no bracket was found. Both the matching and the nearest closing
    // bracket are kept, because an unpaired "[" can sit before a complete link.
    std::vector<std::size_t> match(n, n), first_close(n, n), stack;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] == '[')
        stack.push_back(i);
      else if (s[i] == ']' && !stack.empty()) {
        match[stack.back()] = i;
        stack.pop_back();
      }
    }
    std::size_t next_close = n;
    for (std::size_t i = n; i-- > 0;) {
      first_close[i] = next_close;
      if (s[i] == ']') next_close = i;
    }
    auto opens_construct = [&](std::size_t close) {
      if (close >= n) return false;
      if (close + 1 < n) {
        const char32_t a = s[close + 1];
        return a == '(' || a == '[' || a == ':';
      }
      return look.is_char('(') || look.is_char('[') || look.is_char(':');
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] != '[') continue;
      // In "[a [b](c)" the first bracket has no match, but the nearest "]" at 5 is followed by
      // "(", so both opening brackets are marked.
      const std::size_t close = match[i] < n ? match[i] : first_close[i];
      bool d = opens_construct(match[i]) || opens_construct(first_close[i]);
      // The distance limit leaves at most 999 characters for the label, the most that Markdown
      // allows.
      if (!d && close < n && !w_.labels.empty() && close - i <= 1000) {
        // The text is normalized before the lookup, so an entry in labels is found only if it is
        // stored in the same normalized form.
        d = w_.labels.count(normalize_label(uc::encode(s.substr(i + 1, close - i - 1)))) > 0;
      }
      out[i] = d;
    }
    return out;
  }

  // Held by reference, so the MdWriter must outlive this object.
  const MdWriter& w_;
  std::string out_;
  bool at_line_start_;
  bool in_table_;
  bool in_link_text_;
  bool in_emphasis_;
  // Set by write_emphasis and used up by the next write_text, which then writes a leading letter
  // or digit as a reference.
  bool pending_entity_ = false;
};

}  // namespace

std::string write_inlines(const MdWriter& w, const DocNodes& nodes, InlineMode mode) {
  // Each call uses a new writer, so no state passes between runs; the caller describes the
  // surroundings through mode.
  InlineWriter iw(w, mode);
  iw.write_seq(nodes);
  return iw.take();
}

std::string escape_destination(std::string_view url, bool in_table) {
  const auto d = uc::decode(url);
  // An empty destination needs the "<>" form, as would one with unbalanced parentheses: "a(b)"
  // stays plain, and "a)b" is enclosed.
  bool enclose = d.empty();
  int depth = 0;
  for (char32_t c : d) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0)
        enclose = true;
      else
        --depth;
    }
    // Whitespace and control characters would end or break a plain destination.
    if (uc::is_whitespace(c) || c == '<' || c == '>' || c < 32 || (c >= 127 && c <= 159)) enclose = true;
  }
  if (depth != 0) enclose = true;
  std::string out = enclose ? "<" : "";
  for (std::size_t i = 0; i < d.size(); ++i) {
    const char32_t c = d[i];
    // A backslash at the end would escape the closing delimiter, and one before punctuation would
    // vanish on reading, so both are doubled. An "&" that looks like a reference is kept from
    // being decoded.
    const bool esc = (c == '&' && entity_like(d, i)) || (enclose && (c == '<' || c == '>')) ||
                     (c == '\\' && (i + 1 == d.size() || uc::is_ascii_punct(d[i + 1]))) ||
                     (c == '|' && in_table);
    if (esc) out += '\\';
    uc::append_utf8(out, c);
  }
  if (enclose) out += '>';
  return out;
}

std::string title_part(std::string_view title) {
  if (title.empty()) return {};
  // The leading space separates the title from the destination. An empty title returned earlier,
  // so no empty quotes are written.
  std::string out = " \"";
  for (char ch : title) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

// Label lookups must go through this on both sides, or labels that differ only in case or spacing
// would not match.
std::string normalize_label(std::string_view s) { return uc::to_lower(uc::collapse_whitespace(s)); }

}  // namespace kiv::md::detail
