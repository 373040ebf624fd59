/*
 * Carries <pre> blocks through an HTML-to-Markdown conversion unharmed and puts them back as
 * fenced code. pre_block_protect finds the blocks outside tables by scanning the string, parses
 * each one with gumbo for its code and language, and leaves a numbered marker in its place. After
 * br_break_convert has run, it walks the result line by line and swaps each marker for the block
 * with that index, so the order of the ranges and of the stored blocks must agree.
 */
#include "core/web/pre_block.h"

#include <gumbo.h>

#include <array>

#include "core/web/br_break.h"
#include "core/web/html_scan.h"

namespace varo {

// Line ends become "\n", then blank lines go from both ends. Indentation of the first code line
// and trailing spaces of the last one stay: "\r\n  a \n \n" gives "  a ". Text of white space only
// gives "".
std::string code_text_normalize(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      s += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      s += raw[i];
    }
  }
  const auto first = s.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  s.erase(0, first);
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  if (last == std::string::npos) return {};
  // Cuts at the first line end after the last visible character, not at that character itself.
  const auto nl = s.find('\n', last);
  if (nl != std::string::npos) s.erase(nl);
  return s;
}

namespace {

// Tags inside these are plain text to the scanner, so a "<pre>" in a script starts no block.
constexpr std::array<std::string_view, 5> kRawText = {"script", "style", "textarea", "title", "xmp"};

// Half-open byte range in the HTML, from the "<" of the start tag to just past the ">" of the end
// tag.
struct PreRange {
  std::size_t start;
  std::size_t end;
};

// An empty language gives a fence without a language; empty code gives an empty line instead of a
// fence.
struct Protected {
  std::string language;
  std::string code;
};

// The view returned points into kRawText, not into the tag, and so stays valid.
std::optional<std::string_view> raw_start(std::string_view tag) {
  for (auto n : kRawText)
    if (tag_name_is(tag, n)) return n;
  return std::nullopt;
}

// Expects lowercased text. A "<" before anything else, as in "a < b", is not a tag.
bool tag_start_char(char c) { return c == '/' || (c >= 'a' && c <= 'z'); }

// End of the range of a <pre> whose start tag ends at `from`, if it closes.
std::optional<std::size_t> pre_close(std::string_view l, std::size_t from) {
  std::size_t q = from;
  // The first real end tag closes the block; nested <pre> elements are not counted. A "</pre>" in
  // a comment, in raw text or in an attribute value is stepped over.
  while (true) {
    const auto lt = l.find('<', q);
    if (lt == std::string_view::npos) return std::nullopt;
    if (l.substr(lt).starts_with("<!--")) {
      const auto e = l.find("-->", lt + 4);
      if (e == std::string_view::npos) return std::nullopt;
      q = e + 3;
      continue;
    }
    const std::string_view rest = l.substr(lt);
    if (closing_tag_is(rest, "pre")) {
      const auto gt = l.find('>', lt);
      if (gt == std::string_view::npos) return std::nullopt;
      return gt + 1;
    }
    if (auto raw = raw_start(rest)) {
      const auto te = tag_scan_end(l, lt);
      if (!te) return std::nullopt;
      if (!te->self_closing) {
        const auto skip = raw_text_skip(l, te->end, *raw);
        if (!skip) return std::nullopt;
        q = *skip;
      } else {
        q = te->end;
      }
      continue;
    }
    if (lt + 1 < l.size() && tag_start_char(l[lt + 1])) {
      const auto te = tag_scan_end(l, lt);
      q = te ? te->end : lt + 1;
    } else {
      q = lt + 1;
    }
  }
}

std::vector<PreRange> pre_ranges(std::string_view h) {
  // Lowercasing ASCII keeps the length, so offsets found here are used on the original string.
  const std::string l = ascii_lower(h);
  std::vector<PreRange> ranges;
  // Number of open tables. A <pre> inside one is not collected and goes through the normal
  // conversion.
  int depth = 0;
  std::size_t pos = 0;
  while (true) {
    const auto lt = l.find('<', pos);
    if (lt == std::string::npos) break;
    if (std::string_view(l).substr(lt).starts_with("<!--")) {
      const auto e = l.find("-->", lt + 4);
      // With no end to the comment the scan stops, but the ranges found so far are kept.
      if (e == std::string::npos) break;
      pos = e + 3;
      continue;
    }
    if (lt + 1 >= l.size() || !tag_start_char(l[lt + 1])) {
      pos = lt + 1;
      continue;
    }
    const auto te = tag_scan_end(l, lt);
    if (!te) {
      pos = lt + 1;
      continue;
    }
    pos = te->end;
    if (te->self_closing) continue;
    const std::string_view tag = std::string_view(l).substr(lt, te->end - lt);
    if (auto raw = raw_start(tag)) {
      const auto skip = raw_text_skip(l, te->end, *raw);
      if (!skip) break;
      pos = *skip;
      continue;
    }
    if (tag_name_is(tag, "table")) {
      ++depth;
    } else if (closing_tag_is(tag, "table")) {
      // Never below 0: after a stray end tag, the next table would otherwise count as depth 0 and
      // its <pre> be taken.
      depth = std::max(0, depth - 1);
    } else if (tag_name_is(tag, "pre") && depth == 0) {
      // pos jumps to the end of the block, so ranges are ascending and do not overlap, as the
      // copying in pre_block_protect needs. An unclosed <pre> is passed over and the scan goes on
      // behind its start tag.
      if (auto end = pre_close(l, te->end)) {
        ranges.push_back({lt, *end});
        pos = *end;
      }
    }
  }
  return ranges;
}

// Depth-first with its own stack, so deep nesting does not use up the call stack. Children are
// pushed last to first and therefore popped in document order.
const GumboNode* first_element(const GumboNode* root, GumboTag tag) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == tag) return n;
    const auto& kids = n->v.element.children;
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  return nullptr;
}

// The view points into the parse tree and is valid only until the tree is destroyed.
std::optional<std::string_view> class_of(const GumboNode* n) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, "class");
  if (!a) return std::nullopt;
  return std::string_view(a->value);
}

Protected extract(std::string_view fragment) {
  Protected block;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, fragment.data(), fragment.size());
  // gumbo wraps a fragment in html and body elements, so the <pre> has to be looked for below the
  // root.
  if (const GumboNode* pre = first_element(out->root, GUMBO_TAG_PRE)) {
    auto pre_lang = class_language(class_of(pre));
    std::optional<std::string> code_lang;
    std::string code;
    std::vector<const GumboNode*> stack;
    const auto& top = pre->v.element.children;
    for (unsigned i = top.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(top.data[i]));
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
        const GumboNode* p = n->parent;
        // Script and style text inside the block is not shown on a page and so is not code.
        const bool hidden = p && p->type == GUMBO_NODE_ELEMENT &&
                            (p->v.element.tag == GUMBO_TAG_SCRIPT || p->v.element.tag == GUMBO_TAG_STYLE);
        if (!hidden) code += n->v.text.text;
        continue;
      }
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      // `a<br>b` has its line break only in the markup; this turns it into "a\nb".
      if (n->v.element.tag == GUMBO_TAG_BR) code += '\n';
      // The first <code> that names a language wins; one without leaves the choice open to later
      // ones.
      if (n->v.element.tag == GUMBO_TAG_CODE && !code_lang) code_lang = class_language(class_of(n));
      const auto& kids = n->v.element.children;
      for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
    }
    // A language on <code> goes before the one on <pre>.
    block.language = code_lang ? *code_lang : pre_lang.value_or("");
    block.code = code_text_normalize(code);
  }
  // Only now, as language and code are strings of their own and no view into the tree is used any
  // more.
  gumbo_destroy_output(&options, out);
  return block;
}

// A fence must be longer than any run of backticks in the code: a run of 3 gives 4, while none or
// a run of 2 gives the minimum of 3.
std::string fence_for(std::string_view code) {
  std::size_t longest = 0;
  for (auto n : backtick_runs(code)) longest = std::max(longest, n);
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string rtrim(std::string_view s) {
  const auto b = s.find_last_not_of(" \t\n\r\f\v");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(0, b + 1));
}

}  // namespace

// Lengths in order of appearance: "a``b`" gives 2 and 1, the last one added after the loop.
std::vector<std::size_t> backtick_runs(std::string_view text) {
  std::vector<std::size_t> runs;
  std::size_t run = 0;
  for (char c : text) {
    if (c == '`') {
      ++run;
    } else if (run) {
      runs.push_back(run);
      run = 0;
    }
  }
  if (run) runs.push_back(run);
  return runs;
}

// "hljs language-cpp" gives "cpp". The first token with the prefix decides: if its rest is empty
// or holds a backtick, which Markdown forbids after a backtick fence, later tokens are not tried.
std::optional<std::string> class_language(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  const auto ws = " \t\n\r\f";
  std::size_t pos = 0;
  while (pos < v.size()) {
    const auto a = v.find_first_not_of(ws, pos);
    if (a == std::string_view::npos) break;
    auto b = v.find_first_of(ws, a);
    if (b == std::string_view::npos) b = v.size();
    const std::string_view token = v.substr(a, b - a);
    if (token.starts_with("language-")) {
      const std::string_view rest = token.substr(9);
      if (rest.empty() || rest.find('`') != std::string_view::npos) return std::nullopt;
      return std::string(rest);
    }
    pos = b;
  }
  return std::nullopt;
}

std::string pre_block_protect(std::string_view input) {
  const std::string h = attr_cap_apply(input);
  const auto ranges = pre_ranges(h);
  if (ranges.empty()) return br_break_convert(h);

  const std::string marker = unique_marker("OravPre", h);
  std::string hp;
  std::vector<Protected> blocks;
  std::size_t copied = 0;
  // `a<pre>x</pre>b` becomes `a`, a span with the marker and "0Q", then `b`. The Q ends the
  // number, so digits that follow in the page cannot join it.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    hp.append(h, copied, ranges[i].start - copied);
    hp += "<span>" + marker + std::to_string(i) + "Q</span>";
    copied = ranges[i].end;
    blocks.push_back(extract(std::string_view(h).substr(ranges[i].start, ranges[i].end - ranges[i].start)));
  }
  hp.append(h, copied);

  const std::string m = br_break_convert(hp);
  std::string result;
  std::size_t from = 0;
  bool first_line = true;
  // "<=" lets the empty piece after a final line end through, so that line end is kept in the
  // result.
  while (from <= m.size()) {
    auto nl = m.find('\n', from);
    const std::string_view line(m.data() + from, (nl == std::string::npos ? m.size() : nl) - from);
    if (!first_line) result += '\n';
    first_line = false;
    if (line.find(marker) == std::string_view::npos) {
      result += line;
    } else {
      // The first line put in place of this one keeps its prefix; the lines after it get indent
      // instead, so that the block stays in the same list item or quotation.
      const auto [plen, indent] = md_line_prefix(line);
      const std::string_view rest = line.substr(plen);
      std::vector<std::string> produced;
      // text_from is where text not yet written begins, search where the next marker is looked
      // for. They part when a marker turns out invalid: its text is then kept.
      std::size_t text_from = 0, search = 0;
      bool any = false;
      while (true) {
        const auto at = rest.find(marker, search);
        if (at == std::string_view::npos) break;
        std::size_t k = at + marker.size();
        std::size_t digits_end = k;
        while (digits_end < rest.size() && rest[digits_end] >= '0' && rest[digits_end] <= '9') ++digits_end;
        std::size_t index = 0;
        // At most nine digits, so std::stoul cannot overflow; the index is then checked against
        // the blocks.
        bool valid =
            digits_end > k && digits_end < rest.size() && rest[digits_end] == 'Q' && digits_end - k < 10;
        if (valid) {
          index = std::stoul(std::string(rest.substr(k, digits_end - k)));
          valid = index < blocks.size();
        }
        if (!valid) {
          search = at + 1;
          continue;
        }
        any = true;
        // Text before a marker becomes a line of its own, since a fence must start its line.
        if (auto before = trim(rest.substr(text_from, at - text_from)); !before.empty())
          produced.emplace_back(before);
        const Protected& b = blocks[index];
        if (b.code.empty()) {
          produced.emplace_back();
        } else {
          const std::string fence = fence_for(b.code);
          produced.push_back(fence + b.language);
          std::size_t p = 0;
          while (true) {
            const auto e = b.code.find('\n', p);
            // Split into lines because each one needs the prefix or indent added below.
            produced.push_back(b.code.substr(p, e == std::string::npos ? std::string::npos : e - p));
            if (e == std::string::npos) break;
            p = e + 1;
          }
          produced.push_back(fence);
        }
        text_from = search = digits_end + 1;
      }
      if (!any) {
        result += line;
      } else {
        if (auto after = trim(rest.substr(text_from)); !after.empty()) produced.emplace_back(after);
        for (std::size_t i = 0; i < produced.size(); ++i) {
          if (i) result += '\n';
          const std::string lead = i == 0 ? std::string(line.substr(0, plen)) : indent;
          // An empty line takes the lead without its trailing white space: "> " becomes ">".
          result += produced[i].empty() ? rtrim(lead) : lead + produced[i];
        }
      }
    }
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return result;
}

}  // namespace varo
