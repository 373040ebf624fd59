/*
 * Turns subtitle text into Markdown by collecting cues, each a text and a start in milliseconds,
 * and rendering them as paragraphs. The entry point at the end of the code prepares the text,
 * picks one parser by flavour number and hands it an empty vector to fill. The line-based parsers
 * share the block, time and tag helpers and silently drop a cue they cannot read, while Timed Text
 * is walked as an XML tree with running state. An error is raised when no cue survives or the XML
 * is malformed or too deep. The time layout is chosen only once every cue is known.
 */
#include "core/convert/subtitle.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <pugixml.hpp>

#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/convert/xml_errors.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"

namespace varo {

namespace {


// The result has at least one element, and a closing line feed adds an empty last one: "a\n" gives
// "a" and "". The views point into the argument, which has to outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

bool blank(std::string_view s) { return items::trim_ws(s).empty(); }

// The number must fill the whole trimmed string. A sign, a stray character or a value beyond 64
// bits gives nullopt, not a partial reading.
std::optional<std::uint64_t> decimal(std::string_view s) {
  s = items::trim_ws(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty input is false, so a missing number such as the minutes in ":05" is refused.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Computes a * factor + b, testing the bound by division beforehand because the product itself
// could wrap unnoticed. The factor must not be zero.
std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t factor, std::uint64_t b) {
  if (a > (std::numeric_limits<std::uint64_t>::max() - b) / factor) return std::nullopt;
  return a * factor + b;
}

// Cue text of the lines after a timing line: non-blank lines, trimmed and
// stripped of tags, joined with line feeds.
std::string cue_text(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (blank(lines[i])) continue;
    if (!out.empty()) out += '\n';
    // Tags are stripped line by line, so an unclosed "<" loses only the rest of its own line. A
    // line made of nothing but tags can leave a bare line feed behind, which the last trim removes
    // at either end.
    out += strip_angle_tags(items::trim_ws(lines[i]));
  }
  return std::string(items::trim_ws(out));
}

std::optional<std::size_t> next_non_blank(const std::vector<std::string_view>& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (!blank(lines[i])) return i;
  return std::nullopt;
}

// Reads the time to the left of the arrow; end time and cue settings to the right are ignored.
// Without an arrow, substr receives npos and the whole line is tried as a time.
std::optional<std::uint64_t> arrow_start(std::string_view line, char sep) {
  const auto arrow = line.find("-->");
  return subtitle_time_ms(items::trim_ws(line.substr(0, arrow)), sep);
}

void parse_srt(std::string_view text, std::vector<SubtitleCue>& cues) {
  for (const auto& block : subtitle_blocks(text)) {
    const auto lines = split_lines(block);
    auto i = next_non_blank(lines, 0);
    if (!i) continue;
    // A line of digits alone is the cue counter. It is optional: a block that opens with its
    // timing line is read the same way.
    if (all_digits(items::trim_ws(lines[*i]))) i = next_non_blank(lines, *i + 1);
    if (!i) continue;
    // Only a comma separates the fraction here. In "00:01:05.000" the seconds part becomes
    // "05.000", which is not all digits, so the cue is dropped.
    const auto start = arrow_start(lines[*i], ',');
    if (!start) continue;
    std::string t = cue_text(lines, *i + 1);
    if (!t.empty()) cues.push_back({std::move(t), *start});
  }
}

void parse_vtt(std::string_view text, std::vector<SubtitleCue>& cues) {
  for (const auto& block : subtitle_blocks(text)) {
    const auto trimmed = items::trim_ws(block);
    if (trimmed.empty()) continue;
    bool skip = false;
    // The test looks at the start of the block and discards all of it, so header lines directly
    // below WEBVTT and the rules below STYLE go too.
    for (const char* word : {"WEBVTT", "STYLE", "NOTE", "REGION"})
      if (trimmed.starts_with(word)) skip = true;
    if (skip) continue;
    const auto lines = split_lines(block);
    auto i = next_non_blank(lines, 0);
    // A first line without an arrow is a cue identifier such as "id-1", and the next non-blank
    // line is then tried as the timing line.
    if (i && lines[*i].find("-->") == std::string_view::npos) i = next_non_blank(lines, *i + 1);
    if (!i) continue;
    const auto start = arrow_start(lines[*i], '.');
    if (!start) continue;
    std::string t = cue_text(lines, *i + 1);
    if (!t.empty()) cues.push_back({std::move(t), *start});
  }
}

void parse_sbv(std::string_view text, std::vector<SubtitleCue>& cues) {
  for (const auto& block : subtitle_blocks(text)) {
    const auto lines = split_lines(block);
    if (lines.empty()) continue;
    const std::string_view first = lines[0];
    // Start and end share the first line, split by a comma: "0:00:03.000,0:00:04.000" yields 3000.
    // Blocks hold no blank lines, so the timing is at index 0 and text starts at index 1.
    const auto start = subtitle_time_ms(items::trim_ws(first.substr(0, first.find(','))), '.');
    std::string t;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (i > 1) t += '\n';
      t += strip_angle_tags(items::trim_ws(lines[i]));
    }
    t = std::string(items::trim_ws(t));
    if (start && !t.empty()) cues.push_back({std::move(t), *start});
  }
}

bool iequals(std::string_view a, std::string_view b) { return items::ascii_iequals(a, b); }

// Replaces the escapes \N, \n and \h with a space and drops override groups in braces:
// "{\b1}yes\Nno" becomes "yes no". An opening brace that is never closed ends the text there;
// other backslashes stay.
std::string ass_text(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'N' || raw[i + 1] == 'n' || raw[i + 1] == 'h')) {
      out += ' ';
      ++i;
    } else if (c == '{') {
      const auto close = raw.find('}', i);
      if (close == std::string_view::npos) break;
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

void parse_ass(std::string_view text, std::vector<SubtitleCue>& cues) {
  bool in_events = false;
  // Start and text positions of the Dialogue fields; without a Format line
  // naming both, the usual 1 and 9.
  std::size_t start_pos = 1, text_pos = 9;
  for (const auto raw_line : split_lines(text)) {
    const auto line = items::trim_ws(raw_line);
    // Any section header puts the field positions back to their defaults, so a Format line counts
    // only for the section it stands in.
    if (line.starts_with('[') && line.ends_with(']')) {
      in_events = iequals(line, "[Events]");
      start_pos = 1;
      text_pos = 9;
      continue;
    }
    if (!in_events) continue;
    if (auto rest = strip_prefix_ci(line, "Format:")) {
      std::optional<std::size_t> start, txt;
      std::size_t pos = 0, idx = 0;
      while (true) {
        const auto comma = rest->find(',', pos);
        const auto name = items::trim_ws(rest->substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (iequals(name, "Start")) start = idx;
        if (iequals(name, "Text")) txt = idx;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
        ++idx;
      }
      // Both names are needed, or neither position is taken. "Layer, Begin, Text" names Text at
      // index 2 but no Start, so 1 and 9 apply.
      start_pos = start && txt ? *start : 1;
      text_pos = start && txt ? *txt : 9;
      continue;
    }
    if (auto rest = strip_prefix_ci(line, "Dialogue:")) {
      std::vector<std::string_view> pieces;
      std::size_t pos = 0;
      // Splitting stops after text_pos commas and the remainder becomes the last piece, which
      // keeps commas inside the spoken text. With text_pos 4,
      // "0,0:00:07.50,0:00:09.00,Default,Well, yes" ends in the piece "Well, yes".
      while (pieces.size() < text_pos) {
        const auto comma = rest->find(',', pos);
        if (comma == std::string_view::npos) break;
        pieces.push_back(rest->substr(pos, comma - pos));
        pos = comma + 1;
      }
      pieces.push_back(rest->substr(pos));
      // Too few commas leave the text piece missing. A Format line that puts Start after Text also
      // ends here, since nothing beyond the text is split off.
      if (start_pos >= pieces.size() || text_pos >= pieces.size()) continue;
      const auto start = subtitle_time_ms(items::trim_ws(pieces[start_pos]), '.');
      if (!start) continue;
      std::string t = ass_text(items::trim_ws(pieces.back()));
      if (!t.empty()) cues.push_back({std::move(t), *start});
    }
  }
}

// from_chars accepts a leading minus but no plus, which is why the caller removes plus signs
// first.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void parse_lrc(std::string_view text, std::vector<SubtitleCue>& cues) {
  std::int64_t offset = 0;
  for (const auto raw_line : split_lines(text)) {
    std::string_view rest = items::trim_ws(raw_line);
    std::vector<std::uint64_t> times;
    // One lyric line may carry several leading tags. They are consumed one by one, and what
    // remains is the text shared by every time found.
    while (rest.starts_with('[') && rest.find(']') != std::string_view::npos) {
      const auto close = rest.find(']');
      const std::string_view tag = rest.substr(1, close - 1);
      rest = items::trim_ws_start(rest.substr(close + 1));
      if (!tag.empty() && tag[0] >= '0' && tag[0] <= '9') {
        std::string t(tag);
        const auto last = t.rfind(':');
        // Two colons and no dot are taken as minutes, seconds and fraction: "01:02:50" is
        // rewritten to "01:02.50" and gives 62500. With a dot present, as in "1:02:03.5", the
        // first number stays the hours.
        if (last != std::string::npos && t.substr(0, last).find(':') != std::string::npos &&
            t.find('.') == std::string::npos)
          t = fmt::format("{}.{}", t.substr(0, last), t.substr(last + 1));
        if (auto ms = subtitle_time_ms(t, '.')) times.push_back(*ms);
      } else if (auto v = strip_prefix_ci(tag, "offset:")) {
        std::string_view n = items::trim_ws(*v);
        while (n.starts_with('+')) n.remove_prefix(1);
        // The last offset tag wins, and an unreadable one counts as 0. It is applied after the
        // loop, so it also reaches lines above the tag.
        offset = signed_decimal(n).value_or(0);
      }
    }
    if (times.empty()) continue;
    std::string t(items::trim_ws(strip_angle_tags(rest)));
    if (t.empty()) continue;
    for (const auto ms : times) cues.push_back({t, ms});
  }
  for (auto& c : cues) {
    // A positive offset moves cues earlier: 3000 with +500 becomes 2500. Unsigned subtraction
    // would wrap when the offset exceeds the start, so the sum is done in floating point and
    // clamped before the cast, as casting an out-of-range value is undefined.
    const auto start = static_cast<long double>(c.start_ms) - static_cast<long double>(offset);
    c.start_ms = start <= 0 ? 0
                 : start >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max())
                     ? std::numeric_limits<std::uint64_t>::max()
                     : static_cast<std::uint64_t>(start);
  }
  // Repeated times put cues out of order, so they are sorted after the offset. The stable sort
  // keeps file order for equal starts, such as several cues clamped to 0.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const SubtitleCue& a, const SubtitleCue& b) { return a.start_ms < b.start_ms; });
}

// ---- Timed Text ----

std::optional<double> number(std::string_view s) {
  s = items::trim_ws(s);
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Matches by local name, so "ttp:frameRate" and "frameRate" are both found and the first in
// document order wins. The returned pointer belongs to the document; nullptr means the attribute
// is absent.
const char* attr_local(const pugi::xml_node& node, std::string_view name) {
  for (const auto& a : node.attributes())
    if (local_name(a.name()) == name) return a.value();
  return nullptr;
}

// State carried through the recursive walk. para has a value only while inside a paragraph, and
// para_start_set tells whether a readable begin has fixed its start yet. cues must be set before
// the walk, which writes through it unchecked.
struct TtmlState {
  double frame_rate = 30;
  double tick_rate = 1;
  std::optional<std::string> para;
  std::uint64_t para_start = 0;
  bool para_start_set = false;
  std::vector<SubtitleCue>* cues = nullptr;
};

// Accepts clock form, h:m:s with an optional frame count, or a number with a unit. At 30 frames a
// second "00:00:01:15" is 1 + 15/30 seconds, so 1500; "00:00:01:30" is refused because the frame
// must lie below the rate.
std::optional<std::uint64_t> ttml_time(std::string_view text, const TtmlState& st) {
  text = items::trim_ws(text);
  double seconds = 0;
  if (text.find(':') != std::string_view::npos) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
      const auto c = text.find(':', pos);
      parts.push_back(text.substr(pos, c == std::string_view::npos ? c : c - pos));
      if (c == std::string_view::npos) break;
      pos = c + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    const auto h = number(parts[0]), m = number(parts[1]), s = number(parts[2]);
    if (!h || !m || !s || *m < 0 || *m >= 60 || *s < 0 || *s >= 60) return std::nullopt;
    seconds = *h * 3600 + *m * 60 + *s;
    if (parts.size() == 4) {
      const auto f = number(parts[3]);
      if (!f || *f < 0 || *f >= st.frame_rate) return std::nullopt;
      seconds += *f / st.frame_rate;
    }
  } else {
    std::size_t i = 0;
    // The unit starts at the first ASCII letter, so exponent notation is refused: "1e5s" splits
    // into 1 and the unknown unit "e5s".
    while (i < text.size() && !((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
      ++i;
    const auto n = number(text.substr(0, i));
    const std::string_view metric = text.substr(i);
    if (!n) return std::nullopt;
    if (metric == "h")
      seconds = *n * 3600;
    else if (metric == "m")
      seconds = *n * 60;
    else if (metric == "s")
      seconds = *n;
    else if (metric == "ms")
      seconds = *n / 1000;
    else if (metric == "f")
      seconds = *n / st.frame_rate;
    else if (metric == "t")
      seconds = *n / st.tick_rate;
    else
      return std::nullopt;
  }
  // from_chars also reads "inf" and "nan", and a rate of 0 divides to infinity; neither may reach
  // the cast below.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double ms = std::round(seconds * 1000);
  // 1.8e19 lies just under 2^64, so anything smaller fits the cast and anything larger saturates.
  if (ms >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Begins are relative to the enclosing element and add up: a div at 10s holding a p at 2s gives
// 12000. An element whose begin is missing or unreadable passes its parent's value on.
void ttml_visit(const pugi::xml_node& node, std::uint64_t parent_begin, TtmlState& st) {
  for (const auto& child : node.children()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (st.para) *st.para += child.value();
        continue;
      case pugi::node_element:
        break;
      default:
        continue;
    }
    const std::string_view name = local_name(child.name());
    // An element without content is taken as written self-closing.
    const bool self_closing = !child.first_child();
    // The rates are stored before the children are visited, since times further down depend on
    // them.
    if (name == "tt") {
      if (const char* fr = attr_local(child, "frameRate"))
        if (auto v = number(fr)) st.frame_rate = *v;
      if (const char* tr = attr_local(child, "tickRate"))
        if (auto v = number(tr)) st.tick_rate = *v;
    }
    if (name == "br" && st.para) *st.para += ' ';
    std::uint64_t begin = parent_begin;
    bool readable = false;
    if (const char* b = attr_local(child, "begin")) {
      if (auto v = ttml_time(b, st)) {
        readable = true;
        begin = parent_begin > std::numeric_limits<std::uint64_t>::max() - *v
                    ? std::numeric_limits<std::uint64_t>::max()
                    : parent_begin + *v;
      }
    }
    bool paragraph = false;
    if (name == "p") {
      // Leaves before any paragraph state is touched, as an empty p has no text to give.
      if (self_closing) continue;
      st.para = std::string();
      st.para_start = begin;
      st.para_start_set = readable;
      paragraph = true;
    } else if (readable && st.para && !st.para_start_set) {
      // A paragraph without its own readable begin takes the first one found on an element inside
      // it, so a span at 3s dates the whole paragraph.
      st.para_start = begin;
      st.para_start_set = true;
    }
    if (self_closing) continue;
    ttml_visit(child, begin, st);
    // A p nested in this one has already reset para, so it must be checked before it is
    // dereferenced.
    if (paragraph && st.para) {
      std::string joined = items::collapse_whitespace(*st.para);
      if (!joined.empty()) st.cues->push_back({std::move(joined), st.para_start});
    }
    if (paragraph) st.para.reset();
  }
}

void parse_ttml(std::string_view text, std::vector<SubtitleCue>& cues) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text nodes of blanks only. Without it the space in "</span> <span>"
  // would vanish and the two words would run together.
  const auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                   pugi::encoding_utf8);
  if (!res) {
    // A document that simply stops with elements open.
    if (xml_stopped_open(res, text.size())) throw document_error("TTML 不是合法的 XML：有元素没有闭合");
    throw document_error(fmt::format("TTML 不是合法的 XML：{}", xml_error_text(res)));
  }
  // Has to come before the visit, which recurses once per level and would otherwise use stack in
  // proportion to the input's nesting.
  if (xml_nests_deeper(doc)) throw document_error(fmt::format("TTML 的元素嵌套超过 {} 层", kMaxXmlNesting));
  TtmlState st;
  st.cues = &cues;
  ttml_visit(doc, 0, st);
}

std::string upper(std::string_view s) { return items::ascii_upper(s); }

}  // namespace

// A line of white space also separates blocks, and runs of blank lines produce no empty block.
std::vector<std::string> subtitle_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  std::string cur;
  bool open = false;
  for (const auto line : split_lines(text)) {
    if (blank(line)) {
      if (open) blocks.push_back(std::move(cur));
      cur.clear();
      open = false;
      continue;
    }
    if (open) cur += '\n';
    cur += line;
    open = true;
  }
  if (open) blocks.push_back(std::move(cur));
  return blocks;
}

std::optional<std::uint64_t> subtitle_time_ms(std::string_view text, char separator) {
  // Without the separator the whole text is the clock part and the fraction stays "0", so "1:02"
  // is 62000.
  const auto sep = text.rfind(separator);
  std::string_view main = text, frac = "0";
  if (sep != std::string_view::npos) {
    main = text.substr(0, sep);
    frac = text.substr(sep + 1);
  }
  frac = items::trim_ws(frac);
  if (!all_digits(frac)) return std::nullopt;
  auto fv = decimal(frac);
  if (!fv) return std::nullopt;
  // The digits are scaled by their count: "5", "50" and "500" all give 500. Longer fractions are
  // not cut, so "3456" adds 3456 milliseconds.
  std::uint64_t frac_ms = frac.size() == 1 ? *fv * 100 : frac.size() == 2 ? *fv * 10 : *fv;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const auto c = main.find(':', pos);
    parts.push_back(main.substr(pos, c == std::string_view::npos ? c : c - pos));
    if (c == std::string_view::npos) break;
    pos = c + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::uint64_t h = 0;
  std::size_t k = 0;
  if (parts.size() == 3) {
    if (!all_digits(items::trim_ws(parts[0]))) return std::nullopt;
    auto v = decimal(parts[k++]);
    if (!v) return std::nullopt;
    h = *v;
  }
  const auto m_s = items::trim_ws(parts[k]), s_s = items::trim_ws(parts[k + 1]);
  if (!all_digits(m_s) || !all_digits(s_s)) return std::nullopt;
  const auto m = decimal(m_s), s = decimal(s_s);
  if (!m || !s) return std::nullopt;
  // Works from hours down, checking each step for overflow: 00:01:02,345 goes 1, 62, 62345.
  // Minutes and seconds have no upper limit, so "90:00" is read as ninety minutes.
  auto total = mul_add(h, 60, *m);
  if (total) total = mul_add(*total, 60, *s);
  if (total) total = mul_add(*total, 1000, frac_ms);
  return total;
}

// Counts nesting depth, so "<<x>y>z" leaves "z". A ">" with nothing open is ordinary text, while a
// "<" that is never closed swallows the rest.
std::string strip_angle_tags(std::string_view text) {
  std::string out;
  std::size_t level = 0;
  for (const char c : text) {
    if (c == '<') {
      ++level;
    } else if (c == '>' && level > 0) {
      --level;
    } else if (level == 0) {
      out += c;
    }
  }
  return out;
}

std::optional<std::string_view> strip_prefix_ci(std::string_view text, std::string_view prefix) {
  if (!items::ascii_istarts_with(text, prefix)) return std::nullopt;
  return items::trim_ws_start(text.substr(prefix.size()));
}

std::string subtitle_to_markdown(std::string_view text, std::uint8_t flavour) {
  // One leading U+FEFF goes, CR LF and lone CR become LF.
  const std::string prepared = text_prepare(text);
  std::vector<SubtitleCue> cues;
  switch (flavour) {
    case 0:
      parse_srt(prepared, cues);
      break;
    case 2:
      parse_vtt(prepared, cues);
      break;
    case 4:
      parse_lrc(prepared, cues);
      break;
    case 5:
      parse_sbv(prepared, cues);
      break;
    case 6:
      parse_ttml(prepared, cues);
      break;
    // Flavours 1 and 3 share this parser, and so does any number without a case of its own.
    default:
      parse_ass(prepared, cues);
  }
  if (cues.empty())
    throw document_error(fmt::format("字幕文件无可识别的字幕条目，请确认文件确是 {} 字幕、编码为 UTF-8",
                                     upper(subtitle_format_label(flavour))));
  // The latest start decides the layout for the whole document. One cue at 3600000 or later gives
  // every cue an hour field, so a cue at 1000 then reads 00:00:01.
  std::uint64_t latest = 0;
  for (const auto& c : cues) latest = std::max(latest, c.start_ms);
  kiv::md::DocNodes nodes;
  nodes.reserve(cues.size());
  for (auto& c : cues) {
    // Fractions of a second are cut, not rounded: 62345 shows as 01:02.
    const std::uint64_t secs = c.start_ms / 1000;
    const std::string time = latest < 3'600'000 ? fmt::format("{:02}:{:02}", (secs % 3600) / 60, secs % 60)
                                                : fmt::format("{:02}:{:02}:{:02}", c.start_ms / 3'600'000,
                                                              (secs % 3600) / 60, secs % 60);
    // A cue is a single paragraph, so its line breaks turn into spaces.
    std::replace(c.text.begin(), c.text.end(), '\n', ' ');
    std::replace(c.text.begin(), c.text.end(), '\r', ' ');
    nodes.push_back(paragraph_text_node(fmt::format("[{}] {}", time, c.text)));
  }
  return doc_nodes_render(std::move(nodes));
}

}  // namespace varo
