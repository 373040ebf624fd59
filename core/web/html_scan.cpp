#include "core/web/html_scan.h"

#include <gumbo.h>

#include <array>

#include "libs/textkit/sha256.h"

namespace varo {

namespace {

bool tag_delim(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}
bool attr_ws(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

constexpr std::array<std::string_view, 5> kAttrTags = {"a", "code", "img", "meta", "th"};
constexpr std::array<std::string_view, 9> kRawTextTags = {
    "iframe", "noframes", "option", "plaintext", "script", "style", "textarea", "title", "xmp"};
constexpr std::array<std::string_view, 12> kPriorityAttrs = {"align",    "alt",  "aria-label", "class",
                                                             "content",  "href", "id",         "name",
                                                             "property", "src",  "style",      "title"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view v) {
  for (auto s : set)
    if (s == v) return true;
  return false;
}

// Whether a lower-cased name is an HTML element.
bool is_html_element(std::string_view lower) {
  return gumbo_tagn_enum(lower.data(), static_cast<unsigned>(lower.size())) != GUMBO_TAG_UNKNOWN;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unique_marker(std::string_view prefix, std::string_view text) {
  std::string m = std::string(prefix) + textkit::sha256_hex(text).substr(0, 16) + 'x';
  while (text.find(m) != std::string_view::npos) m += 'x';
  return m;
}

// ---- Tag scanning ----

std::optional<TagScan> tag_scan_end(std::string_view t, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return TagScan{i + 1, i > lt + 1 && t[i - 1] == '/'};
    }
  }
  return std::nullopt;
}

bool tag_name_is(std::string_view tag, std::string_view name) {
  if (tag.size() < 2 + name.size()) return false;
  return tag.substr(1, name.size()) == name && tag_delim(tag[1 + name.size()]);
}

bool closing_tag_is(std::string_view tag, std::string_view name) {
  return tag.size() > 1 && tag[1] == '/' && tag_name_is(tag.substr(1), name);
}

std::optional<std::size_t> raw_text_skip(std::string_view t, std::size_t start, std::string_view name) {
  const std::string needle = "</" + std::string(name);
  for (std::size_t at = t.find(needle, start); at != std::string_view::npos; at = t.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after >= t.size() || !tag_delim(t[after])) continue;
    const auto gt = t.find('>', after);
    if (gt == std::string_view::npos) return std::nullopt;
    return gt + 1;
  }
  return std::nullopt;
}

// ---- Attribute cap ----

std::optional<std::size_t> tag_skip_bang(std::string_view t, std::size_t lt) {
  if (t.substr(lt).starts_with("<!--") && lt + 4 < t.size()) {
    const auto e = t.find("-->", lt + 4);
    if (e == std::string_view::npos) return std::nullopt;
    return e + 3;
  }
  const auto gt = t.find('>', lt + 2);
  if (gt == std::string_view::npos) return std::nullopt;
  return gt + 1;
}

std::optional<TagEnd> tag_end_find(std::string_view t, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return TagEnd{i, i + 1};
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '>') {
      return TagEnd{i, i + 2};
    }
  }
  return std::nullopt;
}

std::vector<AttrSpan> attr_spans(std::string_view t, std::size_t from, std::size_t terminator) {
  std::size_t a = from, b = terminator;
  while (a < b && attr_ws(t[a])) ++a;
  while (b > a && attr_ws(t[b - 1])) --b;
  enum { Between, InName, AfterName, AfterEq, InQuoted, InUnquoted } state = Between;
  std::vector<AttrSpan> out;
  AttrSpan cur;
  char quote = 0;
  for (std::size_t i = a; i < b; ++i) {
    const char c = t[i];
    switch (state) {
      case Between:
        if (attr_ws(c)) break;
        cur = {i, i, i, i};
        state = InName;
        break;
      case InName:
        if (attr_ws(c)) {
          cur.name_end = i;
          state = AfterName;
        } else if (c == '=') {
          cur.name_end = i;
          state = AfterEq;
        }
        break;
      case AfterName:
        if (attr_ws(c)) break;
        if (c == '=') {
          state = AfterEq;
          break;
        }
        cur.span_end = cur.name_end;
        out.push_back(cur);
        cur = {i, i, i, i};
        state = InName;
        break;
      case AfterEq:
        if (attr_ws(c)) break;
        if (c == '"' || c == '\'') {
          quote = c;
          state = InQuoted;
        } else {
          state = InUnquoted;
        }
        break;
      case InQuoted:
        if (c == quote) {
          cur.span_end = i + 1;
          out.push_back(cur);
          state = Between;
        }
        break;
      case InUnquoted:
        if (attr_ws(c)) {
          cur.span_end = i;
          out.push_back(cur);
          state = Between;
        }
        break;
    }
  }
  switch (state) {
    case InName:
      cur.name_end = b;
      cur.span_end = b;
      out.push_back(cur);
      break;
    case AfterName:
      cur.span_end = cur.name_end;
      out.push_back(cur);
      break;
    case InUnquoted:
      cur.span_end = b;
      out.push_back(cur);
      break;
    default:
      break;
  }
  return out;
}

std::optional<std::size_t> attr_priority_index(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < kPriorityAttrs.size(); ++i)
    if (kPriorityAttrs[i] == lower) return i;
  return std::nullopt;
}

bool attr_span_valid(std::string_view span) {
  char quote = 0;
  for (char c : span) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '>')
      return false;
  }
  return quote == 0;
}

std::optional<std::size_t> raw_text_close_find(std::string_view t, std::size_t start,
                                               std::string_view element) {
  for (std::size_t at = t.find("</", start); at != std::string_view::npos; at = t.find("</", at + 2)) {
    std::size_t i = at + 2;
    const std::size_t limit = std::min(t.size(), i + 32);
    while (i < limit && !(t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == ' ' || t[i] == '>')) ++i;
    if (i == limit && limit != t.size()) continue;  // too long to be a name
    if (ascii_lower(t.substr(at + 2, i - at - 2)) == element) return at;
  }
  return std::nullopt;
}

void HtmlRewrite::replace(std::size_t from, std::size_t to, std::string_view text) {
  if (!out_) out_.emplace();
  out_->append(source_.substr(copied_, from - copied_));
  out_->append(text);
  copied_ = to;
}

std::string HtmlRewrite::finish() && {
  if (!out_) return std::string(source_);
  out_->append(source_.substr(copied_));
  return std::move(*out_);
}

std::string attr_cap_apply(std::string_view t) {
  HtmlRewrite rw(t);
  std::size_t pos = 0;
  while (true) {
    const auto lt = t.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= t.size()) break;
    if (t[lt + 1] == '!') {
      const auto next = tag_skip_bang(t, lt);
      if (!next) break;
      pos = *next;
      continue;
    }
    if (t[lt + 1] == '/') {
      const auto gt = t.find('>', lt + 2);
      if (gt == std::string_view::npos) break;
      pos = gt + 1;
      continue;
    }
    std::size_t name_end = lt + 1;
    while (name_end < t.size() && !(t[name_end] == '\t' || t[name_end] == '\n' || t[name_end] == '\r' ||
                                    t[name_end] == ' ' || t[name_end] == '/' || t[name_end] == '>'))
      ++name_end;
    if (name_end == t.size()) break;
    if (name_end == lt + 1) {
      pos = lt + 1;
      continue;
    }
    const auto end = tag_end_find(t, name_end);
    if (!end) break;
    pos = end->after;
    const std::string name = ascii_lower(t.substr(lt + 1, name_end - lt - 1));
    if (!is_html_element(name)) continue;
    if (in(kAttrTags, name) && end->terminator - name_end > kAttrCapTextBytes) {
      const auto spans = attr_spans(t, name_end, end->terminator);
      if (spans.size() > kAttrCapCount) {
        auto text_of = [&](const AttrSpan& s) { return t.substr(s.span_start, s.span_end - s.span_start); };
        auto name_of = [&](const AttrSpan& s) { return t.substr(s.name_start, s.name_end - s.name_start); };
        std::array<std::optional<std::size_t>, kPriorityAttrs.size()> slot{};
        for (std::size_t i = 0; i < spans.size(); ++i) {
          if (auto p = attr_priority_index(name_of(spans[i])); p && attr_span_valid(text_of(spans[i])))
            slot[*p] = i;
        }
        std::vector<bool> keep(spans.size(), false);
        std::size_t places = kAttrCapCount;
        for (const auto& s : slot)
          if (s && places > 0) {
            keep[*s] = true;
            --places;
          }
        for (std::size_t i = 0; i < spans.size() && places > 0; ++i) {
          if (keep[i] || attr_priority_index(name_of(spans[i])) || !attr_span_valid(text_of(spans[i])))
            continue;
          keep[i] = true;
          --places;
        }
        std::string kept;
        for (std::size_t i = 0; i < spans.size(); ++i)
          if (keep[i]) {
            kept += ' ';
            kept += text_of(spans[i]);
          }
        rw.replace(name_end, end->terminator, kept);
      }
    }
    const bool self_closing = end->after - end->terminator == 2;
    if (in(kRawTextTags, name) && !self_closing) {
      const auto close = raw_text_close_find(t, end->after, name);
      if (!close) break;
      pos = *close;
    }
  }
  return std::move(rw).finish();
}

// ---- Markdown line prefix ----

std::pair<std::size_t, std::string> md_line_prefix(std::string_view line) {
  std::size_t i = 0;
  std::string indent;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ') {
      indent += ' ';
      ++i;
    } else if ((c == '*' || c == '+' || c == '-') && i + 1 < line.size() && line[i + 1] == ' ') {
      indent += "  ";
      i += 2;
    } else if (c >= '0' && c <= '9') {
      std::size_t k = i;
      while (k < line.size() && k - i < 10 && line[k] >= '0' && line[k] <= '9') ++k;
      const std::size_t digits = k - i;
      if (digits >= 1 && digits <= 9 && k + 1 < line.size() && (line[k] == '.' || line[k] == ')') &&
          line[k + 1] == ' ') {
        indent.append(digits + 2, ' ');
        i = k + 2;
      } else {
        break;
      }
    } else if (c == '>') {
      indent += '>';
      ++i;
      if (i < line.size() && line[i] == ' ') {
        indent += ' ';
        ++i;
      }
    } else {
      break;
    }
  }
  return {i, indent};
}

}  // namespace varo
