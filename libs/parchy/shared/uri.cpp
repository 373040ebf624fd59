/*
 * Resolves references between package parts and sorts link targets into outside, relative and
 * internal ones. resolve_reference joins a target to the directory of its base part and returns a
 * normalized path without a leading slash, throwing when an escape would change the path's
 * structure; collect_slide_parts uses the variant that returns nullopt instead. For fields,
 * tokenize_field splits the instruction and field_to_inlines wraps the field's result in a link,
 * leaving the choice of kind to classify_link_target when there is a target.
 */
#include "libs/parchy/shared/uri.h"

#include <fmt/format.h>

#include "libs/parchy/error.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Gives at least one piece, and empty ones for adjacent separators: "a//b" yields "a", "" and "b".
// The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t a = 0;
  while (true) {
    std::size_t p = s.find(sep, a);
    out.push_back(s.substr(a, p == std::string_view::npos ? std::string_view::npos : p - a));
    if (p == std::string_view::npos) break;
    a = p + 1;
  }
  return out;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the sign; otherwise the percent sign is copied as is,
    // so "100%" stays unchanged and "%41%zz" becomes "A%zz".
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      bytes += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // Checked only once all bytes are in place, because one character may span several escapes, as
  // in "%C3%A9".
  return sanitize_utf8(bytes);
}

ResolvedReference resolve_reference(std::string_view base, std::string_view target) {
  ResolvedReference out;
  // The fragment is cut first, so a '?' inside it isn't mistaken for the start of a query.
  if (auto h = target.find('#'); h != std::string_view::npos) {
    out.fragment = percent_decode(target.substr(h + 1));
    target = target.substr(0, h);
  }
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  // A bare "#x" or "?q" refers to the base part itself.
  if (target.empty()) {
    out.part = std::string(base);
    return out;
  }
  std::vector<std::string> segs;
  // A leading slash starts at the package root, anything else in the base's directory. From
  // "word/document.xml", "../media/a.png" gives "media/a.png".
  if (target.front() != '/') {
    auto slash = base.rfind('/');
    if (slash != std::string_view::npos)
      for (auto s : split(base.substr(0, slash), '/'))
        if (!s.empty()) segs.emplace_back(s);
  }
  for (auto seg : split(target, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root ".." has nothing to remove and is ignored, so the path can't climb out of the
      // package.
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    // Decoding comes after the split and the dot tests, so the result is checked again: "a%2Fb"
    // would turn one segment into two, and "%2E%2E" would pass as an ordinary name.
    std::string d = percent_decode(seg);
    if (d.find('/') != std::string::npos || d.find('\\') != std::string::npos)
      throw DocumentError::malformed(
          fmt::format("percent-encoded separator in package reference segment {}", seg));
    if (d == "." || d == "..")
      throw DocumentError::malformed(
          fmt::format("percent-encoded traversal in package reference segment {}", seg));
    segs.push_back(std::move(d));
  }
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out.part += '/';
    out.part += segs[i];
  }
  return out;
}

std::optional<ResolvedReference> resolve_reference_opt(std::string_view base, std::string_view target) {
  try {
    // Only DocumentError becomes nullopt; other exceptions still reach the caller.
    return resolve_reference(base, target);
  } catch (const DocumentError&) {
    return std::nullopt;
  }
}

bool has_uri_scheme(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  // A colon further along a path doesn't count: "a/b:c" fails at the slash.
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  // One letter followed by a colon and a slash or backslash, as in "C:\x", is a drive path and not
  // a scheme.
  if (colon == 1 && s.size() >= 3 && (s[2] == '/' || s[2] == '\\')) return false;
  return true;
}

Inline classify_link_target(std::string_view target, std::vector<Inline> children) {
  // The '#' is dropped, so an internal link carries only the bare name. An empty target has no
  // scheme and ends up as a relative link.
  if (!target.empty() && target.front() == '#')
    return Inline::link(InlineKind::InternalLink, std::string(target.substr(1)), std::move(children));
  return Inline::link(has_uri_scheme(target) ? InlineKind::Link : InlineKind::LinkRelative,
                      std::string(target), std::move(children));
}

namespace {
struct FieldToken {
  bool is_switch;
  std::string text;
};

std::vector<FieldToken> tokenize_field(std::string_view s) {
  std::vector<FieldToken> out;
  std::size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < s.size()) {
    char c = s[i];
    if (space(c)) {
      ++i;
    } else if (c == '"') {
      ++i;
      std::string t;
      // A missing closing quote isn't an error; the token then runs to the end of the instruction.
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) {
            i = s.size();
            break;
          }
          char n = s[i + 1];
          // Only an escaped quote or backslash loses its backslash. Before other characters it is
          // kept, so a quoted "C:\dir" comes through whole.
          if (n == '"' || n == '\\') {
            t += n;
          } else {
            t += '\\';
            t += n;
          }
          i += 2;
        } else {
          t += s[i++];
        }
      }
      if (i < s.size()) ++i;  // closing quote
      out.push_back({false, std::move(t)});
    } else if (c == '\\') {
      if (i + 1 < s.size()) {
        // A switch is one character, lowered so that "\L" and "\l" compare equal. Text directly
        // after it becomes a token of its own: "\lfoo" gives the switch "l" and the word "foo".
        char n = s[i + 1];
        if (n >= 'A' && n <= 'Z') n = char(n - 'A' + 'a');
        out.push_back({true, std::string(1, n)});
        i += 2;
      } else {
        ++i;
      }
    } else {
      std::size_t a = i;
      while (i < s.size() && !space(s[i])) ++i;
      out.push_back({false, std::string(s.substr(a, i - a))});
    }
  }
  return out;
}
}  // namespace

std::vector<Inline> field_to_inlines(std::string_view instruction, std::vector<Inline> result) {
  auto toks = tokenize_field(instruction);
  // Fields other than HYPERLINK keep their result unchanged.
  if (toks.empty() || toks[0].is_switch || ascii_lower(toks[0].text) != "hyperlink") return result;
  std::optional<std::string> target, location;
  for (std::size_t k = 1; k < toks.size(); ++k) {
    const auto& t = toks[k];
    if (t.is_switch) {
      if (t.text == "l") {
        if (k + 1 < toks.size()) {
          std::string v = trim(toks[++k].text);
          if (!v.empty()) location = v;
        }
      } else if (t.text == "o" || t.text == "t") {
        // These switches take an argument; skipping it keeps a tooltip or frame name from being
        // taken for the target.
        ++k;
      }
    } else if (!target) {
      std::string v = trim(t.text);
      if (!v.empty()) target = v;
    }
  }
  if (!target && !location) return result;
  // A link around a blank result would show nothing to follow, so the content is returned without
  // one.
  if (is_blank(result)) return result;
  // A target "a.docx" with location "sec" gives "a.docx#sec", a relative link; a location alone
  // gives an internal link.
  Inline link = target
                    ? classify_link_target(location ? *target + "#" + *location : *target, std::move(result))
                    : Inline::link(InlineKind::InternalLink, *location, std::move(result));
  return {std::move(link)};
}

void collect_slide_parts(const Relationships& rels, std::string_view part,
                         const std::set<std::string>& candidates, std::set<std::string>& out) {
  for (const auto& [id, rel] : rels.all()) {
    if (rel.external ||
        rel.rel_type != "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide")
      continue;
    auto r = resolve_reference_opt(part, rel.target);
    // Only parts listed in `candidates` are added, so an empty set adds nothing. `out` is a set,
    // so several relationships to one slide leave one entry.
    if (r && !candidates.empty() && candidates.count(r->part)) out.insert(r->part);
  }
}

}  // namespace parchy
