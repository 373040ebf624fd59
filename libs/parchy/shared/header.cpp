/*
 * Decides whether the first row of a finished table reads as a header by comparing it with up to
 * fifty body rows. An explicit count from the caller wins; otherwise checks on spans, width and
 * header names can reject the row before column types are looked at. Cells are reduced to plain
 * text, each text is sorted into a kind, and a column may then cast a vote. The guess itself is 0
 * or 1; larger results come from the explicit count.
 */
#include "libs/parchy/shared/header.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// The whole string must be consumed, so trailing letters fail. strtod also takes words such as nan
// and inf, which is why the caller asks for a digit as well.
bool parses_as_number(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}
bool date_like(std::string_view t) {
  // Three "-" separated numeric parts, optionally followed by a time.
  auto sp = t.find_first_of(" T");
  std::string_view date = t.substr(0, sp);
  std::size_t a = date.find('-');
  if (a == std::string_view::npos) return false;
  std::size_t b = date.find('-', a + 1);
  if (b == std::string_view::npos || date.find('-', b + 1) != std::string_view::npos) return false;
  if (!all_digits(date.substr(0, a)) || !all_digits(date.substr(a + 1, b - a - 1)) ||
      !all_digits(date.substr(b + 1)))
    return false;
  if (sp == std::string_view::npos) return true;
  std::string_view time = t.substr(sp + 1);
  if (time.empty()) return false;
  return std::all_of(time.begin(), time.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ':' || c == '.'; });
}
}  // namespace

CellValueKind cell_value_kind(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return CellValueKind::Blank;
  // One trailing % and the grouping marks space, comma, underscore and no-break space (bytes C2
  // A0) are dropped before parsing, so "1,234 %" is read as 1234. A date such as 2024-01-05 stops
  // strtod at the first dash and falls through to the date test.
  std::string n = t;
  if (!n.empty() && n.back() == '%') n.pop_back();
  std::string cleaned;
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (n[i] == ' ' || n[i] == ',' || n[i] == '_') continue;
    if ((unsigned char)n[i] == 0xC2 && i + 1 < n.size() && (unsigned char)n[i + 1] == 0xA0) {
      ++i;
      continue;
    }
    cleaned += n[i];
  }
  if (parses_as_number(cleaned) && cleaned.find_first_of("0123456789") != std::string::npos)
    return CellValueKind::Number;
  std::string l = ascii_lower(t);
  if (l == "true" || l == "false" || l == "yes" || l == "no") return CellValueKind::Boolean;
  if (date_like(t)) return CellValueKind::Date;
  return CellValueKind::Text;
}

namespace {
std::optional<std::string> cell_text(const std::optional<TableCell>& c) {
  if (!c) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto& b : c->blocks) {
    if (b.kind != BlockKind::Paragraph && b.kind != BlockKind::InnerParagraph) continue;
    if (!first) out += '\n';
    out += inline_plain_text(b.inlines);
    first = false;
  }
  return out;
}
// One past the last column with visible text, or 0 for a blank row, so trailing empty columns do
// not take part in the tests.
std::size_t used_width(const std::vector<std::optional<std::string>>& texts) {
  for (std::size_t i = texts.size(); i > 0; --i)
    if (texts[i - 1] && !trim(*texts[i - 1]).empty()) return i;
  return 0;
}
}  // namespace

std::uint64_t detect_header_rows(const std::vector<TableRow>& rows, std::uint64_t explicit_count) {
  if (explicit_count > 0) return std::min<std::uint64_t>(explicit_count, rows.size());
  if (rows.size() < 2) return 0;
  for (const auto& c : rows[0])
    if (!c || std::max<std::uint32_t>(c->row_span, 1) != 1 || std::max<std::uint32_t>(c->col_span, 1) != 1)
      return 0;
  std::size_t last = std::min<std::size_t>(rows.size(), 51);
  std::map<std::size_t, std::size_t> widths;
  for (std::size_t r = 1; r < last; ++r) ++widths[rows[r].size()];
  std::size_t best = 0, best_count = 0;
  // The map runs from narrow to wide and >= lets a later width replace an equal count: two rows of
  // 3 and two rows of 4 give 4.
  for (auto [w, n] : widths)
    if (n >= best_count) {
      best = w;
      best_count = n;
    }
  if (best != rows[0].size()) return 0;
  std::vector<std::vector<std::optional<std::string>>> texts;
  for (std::size_t r = 0; r < last; ++r) {
    std::vector<std::optional<std::string>> row;
    for (const auto& c : rows[r]) row.push_back(cell_text(c));
    texts.push_back(std::move(row));
  }
  std::size_t n = 0;
  for (const auto& t : texts) n = std::max(n, used_width(t));
  if (n == 0 || rows[0].size() < n) return 0;
  std::set<std::string> seen;
  std::vector<std::string> header;
  for (std::size_t c = 0; c < n; ++c) {
    // Only the first header may be blank. A line break, or a name repeated in any letter case,
    // rules the row out.
    std::string h = trim(texts[0][c].value_or(""));
    if (h.empty() && c != 0) return 0;
    if (h.find('\n') != std::string::npos) return 0;
    if (!h.empty() && !seen.insert(ascii_lower(h)).second) return 0;
    header.push_back(h);
  }
  int votes_for = 0, votes_against = 0;
  bool voted = false;
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<std::string> body;
    for (std::size_t r = 1; r < texts.size(); ++r)
      body.push_back(c < texts[r].size() ? texts[r][c].value_or("") : std::string());
    std::optional<CellValueKind> dominant;
    for (auto k : {CellValueKind::Number, CellValueKind::Boolean, CellValueKind::Date, CellValueKind::Text}) {
      std::size_t cnt =
          std::count_if(body.begin(), body.end(), [&](const auto& t) { return cell_value_kind(t) == k; });
      // Nine tenths in integer arithmetic: 10 body rows need 9 of a kind, 9 rows need all 9. Blank
      // cells count in the total but for none of the kinds.
      if (cnt * 10 >= body.size() * 9) {
        dominant = k;
        break;
      }
    }
    // A typed column speaks for the header when its heading is text and against it otherwise.
    if (dominant && *dominant != CellValueKind::Text) {
      voted = true;
      (cell_value_kind(header[c]) == CellValueKind::Text ? votes_for : votes_against)++;
    } else {
      std::string hl = ascii_lower(header[c]);
      for (const auto& t : body)
        if (ascii_lower(trim(t)) == hl) {
          voted = true;
          ++votes_against;
          break;
        }
    }
  }
  // A tie means no header. With no votes at all the row is a header unless a name reaches 65 code
  // points.
  if (voted) return votes_for > votes_against ? 1 : 0;
  for (const auto& h : header)
    if (utf8_to_u32(h).size() >= 65) return 0;
  return 1;
}

}  // namespace parchy
