/*
 * Joins several Markdown notes into one document, cuts one document into parts at headings or
 * page-break markers, and works out page ranges for splitting paged files. Both Markdown splitters
 * first turn line ends into LF and separate the front matter. They then cut the body by byte
 * offset and pass each piece through with_footnotes and compose_part, so a part carries its own
 * front matter and notes. The heading splitter gets its offsets from an md4c scan, which also
 * records raw HTML blocks that may have hidden headings. Refused input leaves through tool_fail as
 * an exception carrying a code and a message.
 */
#include "core/export/merge_split.h"

#include <fmt/format.h>
#include <md4c.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/error/error.h"
#include "core/items/front_matter.h"
#include "core/items/text_util.h"
#include "core/library/files.h"
#include "core/library/text.h"
#include "core/text/utf8.h"

namespace varo::exporting {

namespace fs = std::filesystem;

// Throws on every call, so code after a failed check may rely on what was checked, such as
// dereferencing an optional. ToolFailure takes the message first and the code second, the reverse
// of this signature.
void tool_fail(std::string code, std::string text) {
  throw Error::of(ToolFailure{std::move(text), std::move(code)});
}

// Turns CRLF and lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". The front matter, scan and
// footnote code below looks for '\n' alone, so the text must pass through here before any offset
// is taken.
std::string newlines_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CRLF pair, which would otherwise come out as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Rebuilds the path from its components with "/" between them, whatever separator the platform
// prefers.
std::string slash_path(const fs::path& path) {
  std::string out;
  for (const auto& c : path) {
    std::string s = c.string();
    // The root component is itself a slash, so it is written once and the next component adds no
    // separator: "/", "a", "b" gives "/a/b".
    if (s == "/" && out.empty()) {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += s;
  }
  return out;
}

// Compares the paths after links and dot segments are resolved. canonical needs an existing file,
// so a path that cannot be resolved makes the answer false, even when both arguments are spelled
// the same.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// Picks the name shown for a merged note. With cwd "/w", "/w/docs/a.md" becomes "docs/a.md", while
// "/x/a.md" lies outside and becomes "a.md". A path without a root is kept as given.
std::string merge_source_name(const fs::path& input, const fs::path& cwd) {
  if (!input.has_root_path()) return slash_path(input);
  fs::path rest = input.lexically_normal().lexically_relative(cwd.lexically_normal());
  // An empty result means no relative path exists, and "." means the input is cwd itself; neither
  // can serve as a name.
  bool inside = !rest.empty() && rest != ".";
  for (const auto& c : rest)
    if (c == "..") inside = false;
  if (inside) return slash_path(rest);
  std::string name = input.filename().string();
  // The bare file name is used only if it is valid UTF-8; otherwise the whole path is returned.
  if (!name.empty() && is_valid_utf8(name)) return name;
  return slash_path(input);
}

// Reads a list file with one path per line, passing over blank lines and lines whose first visible
// character is "#". Relative entries are taken from the list's own folder, not from the working
// directory.
std::vector<std::string> manifest_entries(std::string_view text, const fs::path& list_path) {
  // A byte order mark would otherwise stick to the first entry and spoil its path, or hide a
  // leading "#".
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  fs::path base = list_path.parent_path();
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    std::string line =
        trim_ws(text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    if (!line.empty() && line[0] != '#') {
      fs::path p(line);
      // With a bare list name such as "list.txt" the parent path is empty and the entry stays as
      // written.
      out.push_back(p.is_absolute() || base.empty() ? line : (base / p).string());
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

namespace {

struct FrontSplit {
  std::string block;  // the "---" block, trailing white space removed
  std::string yaml;
  std::string body;
  bool present = false;
};

// Without front matter the whole text becomes the body and `present` stays false. The fields are
// copies, so the result does not depend on the argument staying alive.
FrontSplit front_split(const std::string& lf_text) {
  FrontSplit f;
  auto s = items::front_matter_split(lf_text);
  if (!s) {
    f.body = lf_text;
    return f;
  }
  f.present = true;
  f.yaml = std::string(s->first);
  f.body = std::string(s->second);
  // The head is found by subtracting the body's length from the whole, which holds only while the
  // body is the exact tail of lf_text. Trimming its end lets compose_part set the blank line
  // itself.
  std::string_view head(lf_text.data(), lf_text.size() - s->second.size());
  size_t e = head.find_last_not_of(" \t\r\n\v\f");
  f.block = e == std::string_view::npos ? std::string() : std::string(head.substr(0, e + 1));
  return f;
}

// Gives each key a string form so that the merge can spot repeats; a key that is a list or a map
// is compared by its YAML dump.
std::string key_text(const YAML::Node& key) { return key.IsScalar() ? key.Scalar() : YAML::Dump(key); }

}  // namespace

// Merges the front matter of all notes into one mapping and joins the bodies with the page-break
// marker, the same one split_markdown_by_pagebreak cuts at. For a repeated key the value from the
// earliest note stays, so the order of `notes` matters.
std::string merge_markdown(const std::vector<MergeNote>& notes, bool source_comments) {
  YAML::Node merged(YAML::NodeType::Map);
  std::set<std::string> seen;
  std::string body;
  for (size_t i = 0; i < notes.size(); ++i) {
    std::string text = newlines_lf(notes[i].content);
    FrontSplit f = front_split(text);
    std::string own = f.body;
    if (f.present) {
      // A block that is not a mapping stays in the body: nothing is dropped.
      YAML::Node node;
      try {
        node = YAML::Load(f.yaml);
      } catch (const YAML::Exception&) {
        node = YAML::Node();
      }
      if (node.IsMap()) {
        for (const auto& kv : node)
          if (seen.insert(key_text(kv.first)).second) merged[kv.first] = kv.second;
      } else if (!node.IsNull()) {
        // Takes the full text instead of the body, so a list or plain scalar between the "---"
        // lines remains visible in the output.
        own = text;
      }
    }
    std::string trimmed = trim_ws(own);
    // The marker goes between notes only, and also around a note with an empty body, so n notes
    // always add n - 1 markers.
    if (i > 0) body += "\n\n" + std::string(kPageBreakMarker) + "\n\n";
    body += source_comments ? fmt::format("<!-- file: {} -->\n\n{}", notes[i].source, trimmed) : trimmed;
  }
  // With no keys collected, no front matter block is written; an empty mapping would otherwise
  // show up as one.
  if (merged.size() == 0) return body + "\n";
  YAML::Emitter emit;
  emit << merged;
  return fmt::format("---\n{}\n---\n\n{}\n", emit.c_str(), body);
}

// ---- Markdown split ----

namespace {

// `offset` is the byte position in the scanned body where the heading's line starts. `text` is
// what the parser reported, without the "#" signs or inline markup.
struct Heading {
  int level = 0;
  std::string text;
  size_t offset = 0;
};

struct HtmlBlock {
  size_t begin = 0, end = 0;  // byte range of its lines
};

// State handed to the md4c callbacks through their user pointer. `text` is a view, so the scanned
// string must outlive the Scan. `last_end` is the end of the furthest source text seen so far and
// lets a heading without text be located.
struct Scan {
  std::string_view text;
  std::vector<Heading> headings;
  std::vector<HtmlBlock> html;
  bool in_heading = false, heading_located = false, in_html = false;
  size_t last_end = 0;
  Heading current;
  HtmlBlock block;
};

// The search starts at at - 1, so an offset that points at a '\n' counts as part of the line this
// '\n' ends.
size_t line_start(std::string_view text, size_t at) {
  size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Tells whether a pointer from md4c lies in the source buffer. The parser passes some text, such
// as line breaks, from its own constants, and no offset can be computed from those.
bool inside(const Scan& s, const char* p) { return p >= s.text.data() && p <= s.text.data() + s.text.size(); }

// A line that opens an ATX heading: up to three spaces, one to six "#",
// then white space or the end; returns the level or 0.
int atx_level(std::string_view line) {
  // A fourth space is left unread, so the "#" count is then zero and an indented code line is not
  // taken for a heading.
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  size_t hashes = 0;
  while (i + hashes < line.size() && line[i + hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return 0;
  size_t after = i + hashes;
  // "## x" and a bare "##" pass, while "#tag" is refused because no white space follows the sign.
  if (after < line.size() && line[after] != ' ' && line[after] != '\t') return 0;
  return static_cast<int>(hashes);
}

// Runs md4c once and collects headings and raw HTML blocks in document order. md4c reports no
// positions for blocks, so offsets are derived from the text pointers it hands over.
Scan scan_markdown(std::string_view text) {
  Scan s;
  s.text = text;
  MD_PARSER p{};
  p.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
  p.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) -> int {
    auto& s = *static_cast<Scan*>(u);
    if (t == MD_BLOCK_H) {
      s.in_heading = true;
      s.heading_located = false;
      s.current = Heading{static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(d)->level), {}, 0};
    } else if (t == MD_BLOCK_HTML) {
      s.in_html = true;
      // `begin` starts at the largest value so that the first std::min sets it; if it is still
      // npos on leaving, no source text was seen and the block is dropped.
      s.block = HtmlBlock{std::string_view::npos, 0};
    }
    return 0;
  };
  p.leave_block = [](MD_BLOCKTYPE t, void*, void* u) -> int {
    auto& s = *static_cast<Scan*>(u);
    if (t == MD_BLOCK_H) {
      s.in_heading = false;
      if (!s.heading_located) {
        // A heading without text: the next heading line after the last text.
        size_t pos = line_start(s.text, s.last_end);
        while (pos < s.text.size()) {
          size_t lf = s.text.find('\n', pos);
          std::string_view line = s.text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
          // The line holding the last seen text may itself look like a heading, and the `pos >=
          // last_end` test keeps it from being picked again.
          if (atx_level(line) > 0 && pos >= s.last_end) break;
          if (lf == std::string_view::npos) {
            pos = s.text.size();
            break;
          }
          pos = lf + 1;
        }
        s.current.offset = std::min(pos, s.text.size());
        // Moves past this line's start so that a following empty heading finds the next line. For
        // "#\n#\n" the first gets offset 0 and last_end 1, and the second then gets offset 2.
        s.last_end = s.current.offset + 1;
      }
      s.current.text = trim_ws(s.current.text);
      s.headings.push_back(s.current);
    } else if (t == MD_BLOCK_HTML) {
      s.in_html = false;
      if (s.block.begin != std::string_view::npos) s.html.push_back(s.block);
    }
    return 0;
  };
  p.enter_span = [](MD_SPANTYPE, void*, void*) -> int { return 0; };
  p.leave_span = [](MD_SPANTYPE, void*, void*) -> int { return 0; };
  p.text = [](MD_TEXTTYPE t, const MD_CHAR* txt, MD_SIZE n, void* u) -> int {
    auto& s = *static_cast<Scan*>(u);
    bool in_text = inside(s, txt);
    if (in_text) s.last_end = std::max(s.last_end, static_cast<size_t>(txt - s.text.data()) + n);
    if (s.in_heading) {
      if (!s.heading_located && in_text) {
        // Only the heading's first piece of source text sets the offset; later pieces, such as
        // emphasised words, just add to the title.
        s.current.offset = line_start(s.text, static_cast<size_t>(txt - s.text.data()));
        s.heading_located = true;
      }
      s.current.text.append(t == MD_TEXT_NULLCHAR ? "\xEF\xBF\xBD" : std::string(txt, n));
    } else if (s.in_html && in_text) {
      size_t b = static_cast<size_t>(txt - s.text.data());
      s.block.begin = std::min(s.block.begin, line_start(s.text, b));
      // One HTML block arrives as many text pieces, so its range grows with each of them.
      s.block.end = std::max(s.block.end, b + n);
    }
    return 0;
  };
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &p, &s);
  return s;
}

std::string shorten60(std::string_view line) {
  std::string cut = utf8_prefix(line, 60);
  return cut.size() < line.size() ? cut + "…" : cut;
}

// The end marker of a raw HTML block by its first line; empty: a blank line.
std::string html_end_marker(std::string_view first) {
  // Tags are compared in lower case, and a tag name must be followed by ">", white space or the
  // end of the line, so "<preface>" does not count as "<pre".
  size_t i = first.find_first_not_of(' ');
  std::string l = items::ascii_lower(i == std::string_view::npos ? std::string_view() : first.substr(i));
  for (const char* tag : {"pre", "script", "style", "textarea"}) {
    std::string open = std::string("<") + tag;
    if (l.rfind(open, 0) == 0) {
      if (l.size() == open.size() || l[open.size()] == '>' || l[open.size()] == ' ' || l[open.size()] == '\t')
        return std::string("</") + tag + ">";
    }
  }
  if (l.rfind("<!--", 0) == 0) return "-->";
  if (l.rfind("<?", 0) == 0) return "?>";
  if (l.rfind("<![cdata[", 0) == 0) return "]]>";
  if (l.size() > 2 && l[0] == '<' && l[1] == '!' && std::isalpha(static_cast<unsigned char>(l[2])))
    return ">";
  return "";
}

std::vector<HtmlFinding> html_findings(const Scan& s, std::optional<int> level, int line_offset) {
  std::vector<HtmlFinding> out;
  for (const auto& b : s.html) {
    // b.end may fall short of the line's end, so the range is extended to the next '\n' or to the
    // end of the text.
    size_t end = s.text.find('\n', b.end > b.begin ? b.end - 1 : b.begin);
    std::string_view span = s.text.substr(b.begin, end == std::string_view::npos ? end : end - b.begin);
    int first_line =
        line_offset + 1 + static_cast<int>(std::count(s.text.begin(), s.text.begin() + b.begin, '\n'));
    std::vector<std::string_view> lines;
    for (size_t pos = 0;;) {
      size_t lf = span.find('\n', pos);
      lines.push_back(span.substr(pos, lf == std::string_view::npos ? lf : lf - pos));
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
    }
    HtmlFinding f;
    f.line = first_line;
    f.first_line = shorten60(lines.front());
    f.marker = html_end_marker(lines.front());
    for (size_t k = 0; k < lines.size(); ++k) {
      int lv = atx_level(lines[k]);
      if (lv > 0 && (!level || lv == *level))
        f.swallowed.push_back({first_line + static_cast<int>(k), shorten60(trim_ws(lines[k]))});
    }
    if (f.swallowed.empty()) continue;
    if (!f.marker.empty()) {
      bool exact = false, other = false;
      for (auto l : lines) {
        // The marker is lower case, so this finds only an exact spelling, while the next test also
        // finds "</SCRIPT>" and lets the message point at the letter case.
        if (l.find(f.marker) != std::string_view::npos) exact = true;
        if (items::ascii_lower(l).find(f.marker) != std::string::npos) other = true;
      }
      // A block that closes properly may hold "#" lines as its own content, such as comments in a
      // script, so it is not reported.
      if (exact) continue;
      f.unclosed = true;
      f.marker_other_case = other;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Joins the non-empty pieces with one blank line between them and ends with a single added
// newline; an empty front matter or ancestor list leaves no gap.
std::string compose_part(const std::string& front, const std::string& ancestors, std::string_view body) {
  std::string out;
  for (const std::string& piece : {front, ancestors, trim_ws(body)}) {
    if (piece.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += piece;
  }
  return out + "\n";
}

// Footnote definitions of a body: "[^label]:" at the start of a line (up to three spaces in) and the
// indented or blank lines that continue it; fenced code is passed over.
struct Footnotes {
  std::map<std::string, std::string> definitions;  // label -> the definition's lines, trimmed at the end
};

bool fence_line(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  return i != std::string_view::npos && i <= 3 &&
         (line.compare(i, 3, "```") == 0 || line.compare(i, 3, "~~~") == 0);
}

// For "[^a]: text", "]:" is found at 3 and the label is the one character from position 2. Empty
// labels and labels with brackets, spaces or tabs are refused.
std::optional<std::string> definition_label(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos || i > 3 || line.compare(i, 2, "[^") != 0) return std::nullopt;
  size_t close = line.find("]:", i + 2);
  if (close == std::string_view::npos || close == i + 2) return std::nullopt;
  std::string_view label = line.substr(i + 2, close - i - 2);
  if (label.find_first_of("[] \t") != std::string_view::npos) return std::nullopt;
  return std::string(label);
}

// Calls fn for each line with the fence state. The state flips before the call, so an opening
// fence line is reported as fenced and the closing one as not. A final newline yields no extra
// empty line.
template <class F>
void for_each_body_line(std::string_view text, F&& fn) {
  bool fenced = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (fence_line(line)) fenced = !fenced;
    fn(line, fenced);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

Footnotes footnotes_of(std::string_view body) {
  Footnotes f;
  // Points at the definition still being collected, or is null. It stays valid while labels are
  // added because std::map does not move its elements.
  std::string* open = nullptr;
  for_each_body_line(body, [&](std::string_view line, bool fenced) {
    if (fenced) {
      open = nullptr;
      return;
    }
    if (auto label = definition_label(line)) {
      open = &f.definitions[*label];
      if (!open->empty()) {  // the first definition of a label counts
        open = nullptr;
        return;
      }
      *open = std::string(line);
      return;
    }
    if (!open) return;
    if (line.empty() || line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0)
      *open += "\n" + std::string(line);
    else
      open = nullptr;
  });
  // Blank lines are collected as they come, since an indented line may still follow; those left at
  // the end are cut here.
  for (auto& [label, text] : f.definitions) text = trim_ws(text);
  return f;
}

// The labels a piece refers to and the labels it defines, outside fenced code.
std::pair<std::vector<std::string>, std::set<std::string>> footnote_uses(std::string_view piece) {
  std::vector<std::string> refs;
  std::set<std::string> defined;
  for_each_body_line(piece, [&](std::string_view line, bool fenced) {
    if (fenced) return;
    if (auto label = definition_label(line)) defined.insert(*label);
    // References are kept once each, in order of first use, which later sets the order of the
    // appended notes.
    for (size_t at = line.find("[^"); at != std::string_view::npos; at = line.find("[^", at + 2)) {
      size_t close = line.find(']', at + 2);
      if (close == std::string_view::npos || close == at + 2) continue;
      // "[^a]:" opens a definition and is not a citation.
      if (close + 1 < line.size() && line[close + 1] == ':') continue;
      std::string label(line.substr(at + 2, close - at - 2));
      if (label.find_first_of("[ \t") != std::string::npos) continue;
      if (std::find(refs.begin(), refs.end(), label) == refs.end()) refs.push_back(label);
    }
  });
  return {refs, defined};
}

// A part keeps the definitions of the footnotes it cites, so that no cut leaves a reference without its
// note; the definition also stays where the source had it.
std::string with_footnotes(std::string_view piece, const Footnotes& notes) {
  std::string out(piece);
  if (notes.definitions.empty()) return out;
  auto [refs, defined] = footnote_uses(piece);
  std::string tail;
  for (const auto& label : refs) {
    // A piece that already holds the definition does not get a second copy. Labels defined nowhere
    // in the body are passed over too.
    if (defined.count(label)) continue;
    auto it = notes.definitions.find(label);
    if (it == notes.definitions.end()) continue;
    tail += "\n\n" + it->second;
  }
  if (tail.empty()) return out;
  return trim_ws(out) + tail;
}

// `body` must be the tail of lf_text, as front_split leaves it; the newlines before it are the
// lines to add to body line numbers.
int body_line_offset(const std::string& lf_text, const std::string& body) {
  std::string_view head(lf_text.data(), lf_text.size() - body.size());
  return static_cast<int>(std::count(head.begin(), head.end(), '\n'));
}

}  // namespace

// Cuts before each heading of one level. Without `level` it takes the shallowest level that occurs
// at least twice: one H1 and three H2 give 2. Text before the first cut becomes an untitled part
// of its own, unless it is blank.
std::vector<SplitPart> split_markdown_by_heading(std::string_view text, std::optional<int> level,
                                                 std::vector<HtmlFinding>* findings) {
  std::string lf = newlines_lf(text);
  FrontSplit f = front_split(lf);
  Scan s = scan_markdown(f.body);
  std::optional<int> chosen = level;
  if (!chosen)
    for (int l = 1; l <= 6 && !chosen; ++l)
      if (std::count_if(s.headings.begin(), s.headings.end(),
                        [&](const Heading& h) { return h.level == l; }) >= 2)
        chosen = l;
  // This runs before the checks that throw, so a caller that catches the failure still has the
  // findings to explain it. Text without "<" cannot hold raw HTML, and `findings` is then left
  // untouched.
  if (findings && lf.find('<') != std::string::npos)
    *findings = html_findings(s, chosen, body_line_offset(lf, f.body));
  if (level &&
      std::none_of(s.headings.begin(), s.headings.end(), [&](const Heading& h) { return h.level == *level; }))
    tool_fail("split_no_headings", fmt::format("文档中没有 H{} 标题，无法按该层级拆分", *level));
  if (!chosen)
    tool_fail("split_no_headings",
              "未找到可拆分的标题（AUTO 要某一层级出现至少 2 次）。可用 --level N 强制，或用 --by pagebreak");
  struct Start {
    size_t offset;
    std::string title, ancestors;
  };
  std::vector<Start> starts;
  // Holds the headings that enclose the current position, each deeper than the one below it. The
  // pointers refer into s.headings, which no longer changes here.
  std::vector<const Heading*> stack;
  for (const auto& h : s.headings) {
    while (!stack.empty() && stack.back()->level >= h.level) stack.pop_back();
    if (h.level == *chosen) {
      // Repeats the enclosing headings at the top of the part: when "# A" holds "## B" and "## C",
      // a split at level 2 starts both parts with "# A".
      std::string anc;
      for (const Heading* a : stack) {
        if (!anc.empty()) anc += "\n\n";
        anc += std::string(static_cast<size_t>(a->level), '#') + " " + a->text;
      }
      starts.push_back({h.offset, h.text, anc});
    }
    stack.push_back(&h);
  }
  std::vector<SplitPart> parts;
  std::string_view body = f.body;
  const Footnotes notes = footnotes_of(body);
  // `starts` has at least one entry here, because both ways of choosing a level require a heading
  // of that level.
  std::string pre = trim_ws(body.substr(0, starts.front().offset));
  if (!pre.empty()) parts.push_back({compose_part(f.block, "", with_footnotes(pre, notes)), std::nullopt});
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1].offset : body.size();
    parts.push_back(
        {compose_part(f.block, starts[i].ancestors,
                      with_footnotes(body.substr(starts[i].offset, end - starts[i].offset), notes)),
         starts[i].title});
  }
  return parts;
}

// Cuts at each marker and drops the marker itself. Blank pieces, as between two adjacent markers,
// give no part, and every part has the front matter but no title.
std::vector<SplitPart> split_markdown_by_pagebreak(std::string_view text) {
  std::string lf = newlines_lf(text);
  FrontSplit f = front_split(lf);
  std::string_view body = f.body;
  if (body.find(kPageBreakMarker) == std::string_view::npos)
    tool_fail("split_no_pagebreaks",
              fmt::format("未找到分页标记 `{}`，无法按分页拆分（该文档可能不是 PDF 转出或 merge 产物）",
                          kPageBreakMarker));
  std::vector<SplitPart> parts;
  const Footnotes notes = footnotes_of(body);
  for (size_t pos = 0;;) {
    size_t at = body.find(kPageBreakMarker, pos);
    std::string_view piece = body.substr(pos, at == std::string_view::npos ? at : at - pos);
    if (!trim_ws(piece).empty())
      parts.push_back({compose_part(f.block, "", with_footnotes(piece, notes)), std::nullopt});
    if (at == std::string_view::npos) break;
    pos = at + kPageBreakMarker.size();
  }
  if (parts.empty()) tool_fail("split_no_pagebreaks", "分页标记之间没有可输出内容");
  return parts;
}

// Builds the message shown to the user, or an empty string when nothing was swallowed. The opening
// sentence depends on whether the split went through, and the advice on how the block failed to
// end.
std::string html_warnings_text(const std::vector<HtmlFinding>& findings, bool split_succeeded) {
  size_t total = 0;
  for (const auto& f : findings) total += f.swallowed.size();
  if (total == 0) return {};
  std::string out =
      split_succeeded ? fmt::format("\n⚠ 有 {} 个标题没被认出来，它们和后面的内容并进了前一份文件：\n", total)
                      : fmt::format("\n⚠ 有 {} 个标题没被认出来，这也是拆分没成功的原因：\n", total);
  for (const auto& f : findings) {
    if (f.swallowed.empty()) continue;
    std::string list;
    // At most five headings are listed per block; from six on the total is added, so seven show
    // five and "（共 7 个）".
    for (size_t i = 0; i < f.swallowed.size() && i < 5; ++i) {
      if (i) list += "、";
      list += fmt::format("第 {} 行「{}」", f.swallowed[i].first, f.swallowed[i].second);
    }
    std::string count = f.swallowed.size() >= 6 ? fmt::format("（共 {} 个）", f.swallowed.size()) : "";
    if (!f.unclosed) {
      out += fmt::format("  · 第 {} 行的 `{}` 和下面的标题之间没有空行，吞掉了 {}{}\n", f.line, f.first_line,
                         list, count);
      out += "    修法：在这段 HTML 和标题之间空一行，然后重新拆分。\n";
    } else {
      std::string missing = f.marker == ">" ? std::string("收尾的 `>`") : fmt::format("`{}`", f.marker);
      out +=
          fmt::format("  · 第 {} 行的 `{}` 没有闭合（缺 {}），后面的内容都被当成了它的一部分，吞掉了 {}{}\n",
                      f.line, f.first_line, missing, list, count);
      if (f.marker_other_case)
        out += fmt::format(
            "    修法：这段 HTML 后面写的是大写的结束标记，Markdown 解析只认小写，把它改成 "
            "`{}`，然后重新拆分。\n",
            f.marker);
      else
        out += fmt::format("    修法：在这段 HTML 该结束的地方补上 {}，然后重新拆分。\n", missing);
    }
  }
  return out;
}

// Keeps letters and digits and turns each run of other characters into one "-": "Hello, World!"
// gives "Hello-World". A title of punctuation alone gives an empty slug, which the caller leaves
// out of the name.
std::string title_slug(std::string_view title) {
  std::string out;
  for (size_t i = 0; i < title.size();) {
    char32_t c = items::utf8_next(title, i);
    if (library::is_alnum(c)) {
      items::utf8_append(out, c);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Cutting may leave a "-" at the end, which is why the trim is done a second time.
  out = utf8_prefix(out, 40);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Names parts by stem, position and slug, as in "note-02-Intro", in the order of `parts`. Names
// are unique within this list; the disk is not consulted.
std::vector<fs::path> split_part_paths(const fs::path& folder, std::string_view input_stem,
                                       const std::vector<SplitPart>& parts, std::string_view ext) {
  std::string stem = input_stem.empty() ? std::string("output") : std::string(input_stem);
  std::set<std::string> taken;
  std::vector<fs::path> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string slug = parts[i].title ? title_slug(*parts[i].title) : std::string();
    std::string base = fmt::format("{}-{:02}", stem, i + 1);
    if (!slug.empty()) base += "-" + slug;
    std::string name = library::export_file_name(base, "", ext);
    // The check runs on the finished name, after export_file_name, because that is the name that
    // must not repeat. Later ones get "_1", "_2" and so on before the extension.
    if (taken.count(name)) {
      fs::path n(name);
      std::string s = n.stem().string(), e = n.extension().string();
      for (size_t k = 1;; ++k) {
        std::string candidate = fmt::format("{}_{}{}", s, k, e);
        if (!taken.count(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    taken.insert(name);
    out.push_back(folder / name);
  }
  return out;
}

// ---- page ranges ----

std::vector<PageRange> parse_page_ranges(std::string_view text) {
  std::vector<PageRange> out;
  auto number = [](const std::string& s) {
    std::uint32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be digits that fit in 32 bits, so "", "3x" and "4294967296" are all
    // refused.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
      tool_fail("split_bad_pages", fmt::format("无效页码 `{}`（需正整数）", s));
    return v;
  };
  if (trim_ws(text).empty()) tool_fail("split_bad_pages", "未指定任何页码范围");
  for (size_t pos = 0;;) {
    size_t comma = text.find(',', pos);
    std::string piece = trim_ws(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
    if (piece.empty())
      tool_fail("split_bad_pages", fmt::format("页码范围里有空段（检查多余逗号）：`{}`", text));
    // Splits at the first dash only. "-5" leaves an empty start and "1-2-3" leaves "2-3" as the
    // end, and both are refused by `number`.
    size_t dash = piece.find('-');
    std::uint32_t a = 0, b = 0;
    if (dash == std::string::npos) {
      a = b = number(piece);
    } else {
      a = number(trim_ws(std::string_view(piece).substr(0, dash)));
      b = number(trim_ws(std::string_view(piece).substr(dash + 1)));
    }
    if (a == 0 || b == 0) tool_fail("split_bad_pages", fmt::format("页码从 1 开始，`{}` 含 0", piece));
    if (b < a) tool_fail("split_bad_pages", fmt::format("页码范围 `{}` 起点大于终点", piece));
    // Ranges stay in the order typed; they may overlap or repeat and are not checked against a
    // page count.
    out.push_back({a, b});
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Ten pages with n = 4 give 1-4, 5-8 and 9-10. Zero for either argument gives an empty list.
std::vector<PageRange> every_n_ranges(std::uint32_t page_count, std::uint32_t n) {
  std::vector<PageRange> out;
  if (n == 0) return out;
  // The 64-bit counter keeps start + n from wrapping near the 32-bit limit, which would make the
  // loop run on.
  for (std::uint64_t start = 1; start <= page_count; start += n)
    out.push_back({static_cast<std::uint32_t>(start),
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(start + n - 1, page_count))});
  return out;
}

// Turns bookmarks into ranges that cover the whole document without gaps. Only the shallowest
// level among usable bookmarks counts, one being usable if it has a title and a page within the
// document.
std::vector<TitledRange> bookmark_ranges(const std::vector<Bookmark>& marks, std::uint32_t page_count) {
  if (std::none_of(marks.begin(), marks.end(), [](const Bookmark& b) { return b.page != 0; }))
    tool_fail("split_no_bookmarks", "该 PDF 没有书签，无法按书签拆分；改用 --pages 或 --every");
  auto usable = [&](const Bookmark& b) { return b.title && b.page >= 1 && b.page <= page_count; };
  std::optional<int> depth;
  for (const auto& b : marks)
    if (usable(b) && (!depth || b.depth < *depth)) depth = b.depth;
  if (!depth) tool_fail("split_no_bookmarks", "书签未指向有效页面，无法按书签拆分");
  std::vector<Bookmark> kept;
  for (const auto& b : marks)
    if (usable(b) && b.depth == *depth) kept.push_back(b);
  // The stable sort keeps the given order for bookmarks on one page, so the `unique` step after it
  // retains the first of them. `unique` compares neighbours only and needs this sort.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Bookmark& x, const Bookmark& y) { return x.page < y.page; });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const Bookmark& x, const Bookmark& y) { return x.page == y.page; }),
             kept.end());
  std::vector<TitledRange> out;
  for (size_t k = 0; k < kept.size(); ++k) {
    // The first range starts at page 1 so that pages before the first bookmark are not lost.
    // Bookmarks on pages 3 and 7 of 10 give 1-6 and 7-10.
    std::uint32_t start = k == 0 ? 1 : kept[k].page;
    std::uint32_t end = k + 1 < kept.size() ? kept[k + 1].page - 1 : page_count;
    if (end < start) continue;
    out.push_back({{start, end}, trim_ws(*kept[k].title)});
  }
  return out;
}

}  // namespace varo::exporting
