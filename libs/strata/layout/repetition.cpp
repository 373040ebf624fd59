#include "libs/strata/layout/repetition.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

namespace {

// What a tally of the document's pages finds, fed them one at a time.
template <typename Tally, typename... Args>
auto tally_pages(const std::vector<ProjectedPage>& pages, const Args&... args) {
  Tally tally;
  for (const auto& p : pages) tally.add(p, args...);
  return tally.finish();
}

}  // namespace

std::string repeat_key(std::string_view text) {
  // ASCII, most lines, in one pass: trimmed, each run of spaces one space,
  // lower case, each run of digits '#' (as the steps below make it).
  const std::string_view trimmed = trim(text);
  if (std::all_of(trimmed.begin(), trimmed.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    out.reserve(trimmed.size());
    bool space = false;
    for (size_t i = 0; i < trimmed.size();) {
      char c = trimmed[i];
      if (is_space(char32_t(static_cast<unsigned char>(c)))) {
        space = true;
        ++i;
        continue;
      }
      if (space) out += ' ';
      space = false;
      if (c >= '0' && c <= '9') {
        while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9') ++i;
        out += '#';
        continue;
      }
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
    }
    return out;
  }
  std::string collapsed = heading_text_normalise(text);
  std::string lower = to_lower(collapsed);
  std::string out;
  out.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    if (lower[i] >= '0' && lower[i] <= '9') {
      while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') ++i;
      out += '#';
    } else {
      out += lower[i++];
    }
  }
  return out;
}

static bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static bool digit(char c) { return c >= '0' && c <= '9'; }
// What a folio's figures are: one to four digits, nothing else.
static bool folio_figures(std::string_view t) {
  return !t.empty() && t.size() <= 4 && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// The text between a dash and the same dash again, spaces aside, where
// there is any: a folio set off by dashes ("-ii-", "– 3 –").
static std::optional<std::string_view> between_dashes(std::string_view t) {
  for (std::string_view d : {"-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
    if (t.size() <= 2 * d.size() || !t.starts_with(d) || !t.ends_with(d)) continue;
    auto inner = trim(t.substr(d.size(), t.size() - 2 * d.size()));
    if (!inner.empty()) return inner;
  }
  return std::nullopt;
}

// A copyright named: the sign, the word, "all rights reserved".
bool names_copyright(std::string_view text) {
  std::string t(trim(text));
  std::string L = to_lower(t);
  // The word, not a name that holds it: a caption naming the
  // "\setcopyright" command at a page's top is the page's text.
  auto has_word = [&](std::string_view s) {
    for (size_t p = L.find(s); p != std::string::npos; p = L.find(s, p + 1))
      if (p == 0 || !ascii_alnum(L[p - 1])) return true;
    return false;
  };
  return t.find("\xC2\xA9") != std::string::npos || has_word("copyright ") ||
         L.find("all rights reserved") != std::string::npos;
}

// A link named: an address with its scheme, or one opening with "www.".
static bool names_link(std::string_view text) {
  const std::string t = to_lower(trim(text));
  return t.find("://") != std::string::npos || t.starts_with("www.");
}

// Marks of a head or foot that a body line seldom carries, a copyright
// aside: a link, a DOI, a volume, "Page 3", a bare folio.
static bool names_a_source_but_a_copyright(std::string_view text, const BoilerplateSettings& settings) {
  std::string t(trim(text));
  if (t.empty()) return false;
  std::string L = to_lower(t);
  auto has = [&](std::string_view s) { return L.find(s) != std::string::npos; };
  if (has("http://") || has("https://") || L.rfind("www.", 0) == 0 || has(" www.")) return true;
  if (has("doi:")) return true;
  for (const auto& host : settings.doi_hosts)
    if (has(host)) return true;
  if (has("please cite this article") || has("contents lists available at") || has("available online at") ||
      has("downloaded from"))
    return true;
  if (L.rfind("page ", 0) == 0 && L.size() > 5 && digit(L[5])) return true;
  if (t.size() <= 4 && std::all_of(t.begin(), t.end(), digit)) return true;
  for (size_t p = L.find("vol"); p != std::string::npos; p = L.find("vol", p + 1)) {
    if (p > 0 && ascii_alnum(L[p - 1])) continue;
    size_t sep = p + 3;
    if (sep + 1 >= L.size()) continue;
    char c = L[sep];
    if (c != ' ' && c != ',' && c != '.') continue;
    if (std::any_of(L.begin() + static_cast<long>(sep) + 1, L.end(), digit)) return true;
  }
  return false;
}

// Marks of a head or foot that a body line seldom carries: a link, a DOI,
// a copyright, a volume, "Page 3", a bare folio.
static bool names_a_source(std::string_view text, const BoilerplateSettings& settings) {
  return names_a_source_but_a_copyright(text, settings) || names_copyright(text);
}

// A year and a range of numbers: a journal's issue and pages in a head or
// foot ("Smith et al. 2020, pp. 45-67"), but as often a body line that cites
// a source ("(2010, p. 47-52 e 135).").
static bool names_year_and_range(std::string_view text) {
  std::string t(trim(text));
  if (t.empty() || t.size() > 120) return false;
  std::string L = to_lower(t);
  bool year = false;
  for (size_t i = 0; i + 4 <= L.size(); ++i) {
    if (!((L[i] == '1' && L[i + 1] == '9') || (L[i] == '2' && L[i + 1] == '0'))) continue;
    if (!digit(L[i + 2]) || !digit(L[i + 3])) continue;
    if (i > 0 && ascii_alnum(L[i - 1])) continue;
    if (i + 4 < L.size() && ascii_alnum(L[i + 4])) continue;
    year = true;
    break;
  }
  if (!year) return false;
  auto chars = utf8_decode(L);
  size_t i = 0;
  while (i < chars.size()) {
    if (!is_ascii_digit(chars[i])) {
      ++i;
      continue;
    }
    size_t a = i;
    while (i < chars.size() && is_ascii_digit(chars[i])) ++i;
    size_t first_len = i - a;
    size_t j = i;
    while (j < chars.size() && chars[j] == U' ') ++j;
    if (j >= chars.size() || !(chars[j] == U'-' || chars[j] == 0x2013 || chars[j] == 0x2014)) continue;
    ++j;
    while (j < chars.size() && chars[j] == U' ') ++j;
    size_t b = j;
    while (j < chars.size() && is_ascii_digit(chars[j])) ++j;
    size_t second_len = j - b;
    if (second_len == 0) continue;
    bool season =
        first_len == 4 &&
        ((chars[a] == U'1' && chars[a + 1] == U'9') || (chars[a] == U'2' && chars[a + 1] == U'0')) &&
        second_len <= 2;
    // A short number and then a year is a paper's or a report's number
    // ("Paper 999-2021"), no pages.
    bool numbered =
        first_len < 4 && second_len == 4 &&
        ((chars[b] == U'1' && chars[b + 1] == U'9') || (chars[b] == U'2' && chars[b + 1] == U'0'));
    if (season || numbered) {
      i = j;
      continue;
    }
    return true;
  }
  return false;
}

bool is_boilerplate_line(std::string_view text, const BoilerplateSettings& settings) {
  return names_a_source(text, settings) || names_year_and_range(text);
}

bool is_credit_line(std::string_view text) {
  std::string t = to_lower(trim(text));
  for (const char* label : {"author:", "authors:", "source:", "作者：", "作者:", "来源：", "来源:"})
    if (t.rfind(label, 0) == 0) return true;
  return false;
}

uint64_t text_digest(std::string_view text) { return std::hash<std::string_view>{}(text); }

// A line opening with a note's raised number: a note at the page's foot,
// though its number steps like the folios (a to-do noted once on each of
// two pages). A head's or a foot's page number is set at its text's size,
// on its baseline.
static bool opens_with_note_mark(const ProjectedLine& l) {
  return l.items.size() >= 2 && is_note_mark(l.items[0], l.items[1]);
}

// A line opening with a note's symbol, once or doubled ("*", "†", "‡‡"),
// then its words: a title page's thanks note at the foot ("*For bug
// reports ... go to http://..."). A class's thanks mark may be a star of
// another shape ("✩ The package is available at http://..."). A rule of
// stars has no words after it. The note's first word may hold a hyphen
// after its first letter ("∗e-mail: ...; web: http://..."). The Japanese
// classes number their notes after a star ("*1 Robert Messer, ...",
// "*2 http://..."): the star and its figures are the mark.
static bool opens_with_note_symbol(std::string_view text) {
  auto t = utf8_decode(trim(text));
  auto symbol = [](char32_t c) {
    return c == U'*' || c == 0x2217 || c == 0x2020 || c == 0x2021 || c == 0x00A7 || c == 0x00B6 ||
           c == 0x2016 || c == 0x204E || c == 0x22C6 || c == 0x2605 || c == 0x2606 || c == 0x2729;
  };
  // A number in a circle ("①", or its figures with a circle drawn over
  // them, "5⃝", "1○") marks a note as the Chinese classes number them.
  auto circled = [](char32_t c) {
    return (c >= 0x2460 && c <= 0x2473) || (c >= 0x2776 && c <= 0x2793) || (c >= 0x3251 && c <= 0x325F) ||
           (c >= 0x32B1 && c <= 0x32BF);
  };
  auto circle = [](char32_t c) { return c == 0x20DD || c == 0x25CB || c == 0x25EF; };
  // One or two figures, then the circle drawn over them: the figures' count.
  auto figures_circled = [&]() -> size_t {
    size_t f = 0;
    while (f < t.size() && f < 2 && t[f] >= U'0' && t[f] <= U'9') ++f;
    return f > 0 && f < t.size() && circle(t[f]) ? f : 0;
  };
  size_t k = 0;
  if (!t.empty() && circled(t[0])) {
    k = 1;
  } else if (const size_t figures = figures_circled(); figures > 0) {
    k = figures + 1;
  } else {
    while (k < t.size() && k < 3 && symbol(t[k])) ++k;
    if (k == 0 || (k > 1 && t[k - 1] != t[0])) return false;
  }
  if (k == 1 && (t[0] == U'*' || t[0] == 0x2217)) {
    size_t d = 0;
    while (k + d < t.size() && d < 4 && t[k + d] >= U'0' && t[k + d] <= U'9') ++d;
    // Up to three figures, then a space: a starred number with more is no
    // note's mark.
    if (d > 0 && d <= 3 && k + d < t.size() && t[k + d] == U' ') k += d;
  }
  if (k < t.size() && t[k] == U' ') ++k;
  const size_t second = k + 2 < t.size() && t[k + 1] == U'-' ? k + 2 : k + 1;
  return second < t.size() && is_alpha(t[k]) && is_alpha(t[second]);
}

static std::vector<std::string> apart_parts(const ProjectedLine& l);

// A repeat key keeps a line's letters lower-cased: one with none is
// figures and signs alone.
static bool has_lower_letter(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The key an edge line repeats under. A foot set once under each column (a
// draft's stamp) is read as one line where the page's feet come out on one
// row, and as a line in each column where the columns are cut apart first:
// the row of two copies set apart keys as the one text, so that the pages
// of both readings count alike.
static std::string edge_key(const ProjectedLine& l) {
  std::string key = repeat_key(trim(l.text));
  const size_t half = key.size() / 2;
  if (key.size() % 2 == 0 || key[half] != ' ' || key.compare(0, half, key, half + 1, half) != 0) return key;
  std::string one = key.substr(0, half);
  if (!has_lower_letter(one)) return key;
  if (apart_parts(l).size() < 2) return key;
  return one;
}

static bool in_top_band(const ProjectedLine& l, float page_height) { return l.y <= 0.12f * page_height; }
// A line laid out below the page's foot (the upright text read after a
// turned block is set under it) stands at no edge of the page.
static bool in_bottom_band(const ProjectedLine& l, float page_height) {
  return l.y + l.height >= 0.88f * page_height && l.y < page_height;
}

// Whether a row of an edge band's lines (left to right) is a table's head
// set again atop each page rather than a running head: two of its pieces
// or more each stand over a cell of the lines under it (over them, at the
// foot), within a few lines, starting, ending or centred where the piece
// does and reaching no other piece; or its pieces stand over two cells at
// least of a line of three or more cells parted by white. A head's pieces
// stand over the text's lines, which span them and run on with no such
// white.
// A key of four or more bare numbers and nothing else: a chart's or a
// table's row of column numbers ("128 129 … 143" atop each page of a code
// chart, stepping by the page), never a running head or foot, which holds
// a folio or two beside words.
static bool bare_numbers_row(std::string_view key) {
  size_t numbers = 0;
  for (size_t i = 0; i < key.size(); i += 2) {
    if (key[i] != '#' || (i + 1 < key.size() && key[i + 1] != ' ')) return false;
    ++numbers;
  }
  return numbers >= 4;
}

static bool heads_table_columns(const std::vector<ProjectedLine>& lines, const std::vector<size_t>& row,
                                bool top) {
  auto gap_to = [&](const ProjectedLine& edge, const ProjectedLine& c) {
    return top ? c.y - (edge.y + edge.height) : edge.y - (c.y + c.height);
  };
  auto reaches = [&](size_t o, float left, float right) {
    return std::min(lines[o].x + lines[o].width, right) > std::max(lines[o].x, left);
  };
  size_t over_cells = 0;
  for (size_t r : row) {
    const auto& m = lines[r];
    const float reach = 4 * std::max(m.height, 1.0f);
    over_cells += std::any_of(lines.begin(), lines.end(), [&](const ProjectedLine& c) {
      const float gap = gap_to(m, c);
      if (&c == &m || gap < 0 || gap > reach || trim(c.text).empty()) return false;
      const bool aligned = std::fabs(c.x - m.x) <= 2 || std::fabs((c.x + c.width) - (m.x + m.width)) <= 2 ||
                           std::fabs((c.x + 0.5f * c.width) - (m.x + 0.5f * m.width)) <= 2;
      return aligned && std::none_of(row.begin(), row.end(),
                                     [&](size_t o) { return o != r && reaches(o, c.x, c.x + c.width); });
    });
  }
  if (over_cells >= 2) return true;
  const auto& first = lines[row.front()];
  for (size_t j = 0; j < lines.size(); ++j) {
    const auto& c = lines[j];
    const float gap = gap_to(first, c);
    if (std::find(row.begin(), row.end(), j) != row.end() || gap < 0 ||
        gap > 4 * std::max(first.height, 1.0f))
      continue;
    std::vector<const TextItem*> items;
    for (const auto& it : c.items)
      if (!is_blank(it.text)) items.push_back(&it);
    std::sort(items.begin(), items.end(), [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
    const float white = std::max(c.height, 1.0f);
    std::vector<std::pair<float, float>> cells;
    for (const TextItem* it : items) {
      if (!cells.empty() && it->x - cells.back().second < white)
        cells.back().second = std::max(cells.back().second, it->x + it->width);
      else
        cells.emplace_back(it->x, it->x + it->width);
    }
    if (cells.size() < 3) continue;
    std::vector<bool> taken(cells.size(), false);
    size_t over = 0;
    for (size_t r : row)
      for (const auto& a : lines[r].items) {
        if (is_blank(a.text)) continue;
        for (size_t k = 0; k < cells.size(); ++k)
          if (!taken[k] && std::min(a.x + a.width, cells[k].second) > std::max(a.x, cells[k].first)) {
            taken[k] = true;
            ++over;
            break;
          }
      }
    if (over >= 2) return true;
  }
  return false;
}

// An edge band's lines that share one baseline, side by side, read left to
// right as the one row they are. A head's title and its page number come
// out as one line on most pages, and as two where the page's cuts part them
// (a chapter's opening page, whose title stands apart); the row keys as the
// one line does, so that both readings count alike.
struct BandRow {
  std::vector<size_t> members;  // left to right
  std::string text;
};
static std::vector<BandRow> band_rows(const std::vector<ProjectedLine>& lines, float page_height) {
  std::vector<size_t> band;
  for (size_t i = 0; i < lines.size(); ++i)
    if ((in_top_band(lines[i], page_height) || in_bottom_band(lines[i], page_height)) &&
        !trim(lines[i].text).empty())
      band.push_back(i);
  std::vector<BandRow> rows;
  std::vector<bool> used(lines.size(), false);
  for (size_t a : band) {
    if (used[a]) continue;
    std::vector<size_t> row{a};
    used[a] = true;
    for (size_t b : band) {
      if (used[b]) continue;
      const auto& l = lines[a];
      const auto& m = lines[b];
      const float h = std::max({l.height, m.height, 1.0f});
      if (std::fabs((m.y + 0.5f * m.height) - (l.y + 0.5f * l.height)) > 0.25f * h) continue;
      if (in_top_band(l, page_height) != in_top_band(m, page_height)) continue;
      const bool overlaps = std::any_of(row.begin(), row.end(), [&](size_t r) {
        return std::min(lines[r].x + lines[r].width, m.x + m.width) > std::max(lines[r].x, m.x);
      });
      if (overlaps) continue;
      row.push_back(b);
      used[b] = true;
    }
    if (row.size() < 2) continue;
    std::sort(row.begin(), row.end(), [&](size_t x, size_t y) { return lines[x].x < lines[y].x; });
    if (heads_table_columns(lines, row, in_top_band(lines[row.front()], page_height))) continue;
    BandRow r;
    for (size_t k : row) r.text += (r.text.empty() ? "" : " ") + std::string(trim(lines[k].text));
    r.members = std::move(row);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Per edge band, the repeat keys the band holds on lines at two heights or
// more: rows of a table that runs into the band ("02:00 4.5 8" and "04:00
// 4.5 9" are one key, digits aside), not a head or foot, which is set once
// a band (a two-up sheet's two feet share one baseline). Three times side by
// side at one height is no head either: grids of blocks laid out alike (a
// year's months in a row, each with its weekday rows "Do 5 12 19 26").
// Nor are a list's entries, each opening with its number in brackets, one
// under another ("[1] ..." over "[2] ..."): a poster shown again on each
// page of its tutorial sets its reading list at every page's foot.
static std::array<std::set<std::string>, 2> stacked_keys(const std::vector<ProjectedLine>& lines,
                                                         float page_height) {
  std::array<std::map<std::string, float>, 2> first_y;
  std::array<std::map<std::string, std::vector<float>>, 2> beside;
  std::array<std::set<std::string>, 2> out;
  std::array<std::map<std::string, float>, 2> entries;  // "[#] ..." keys, at their heights
  for (const auto& l : lines) {
    // Only the lines in the bands at the top and foot are keyed.
    const bool bands[2] = {in_top_band(l, page_height), in_bottom_band(l, page_height)};
    if (!bands[0] && !bands[1]) continue;
    auto t = trim(l.text);
    if (t.empty()) continue;
    std::string key = edge_key(l);
    if (key.empty()) continue;
    for (int band = 0; band < 2; ++band) {
      if (!bands[band]) continue;
      auto [it, fresh] = first_y[band].emplace(key, l.y);
      if (!fresh && std::fabs(it->second - l.y) > 0.5f * std::max(l.height, 1.0f)) out[band].insert(key);
      // Side by side, the letters alone: the weeks of one month start on
      // other days than the next's ("Mo 2 9 16" beside "Mo 6 13 20 27").
      std::string letters;
      for (char c : key)
        if (c != '#' && c != ' ') letters += c;
      auto& ys = beside[band][letters];
      ys.push_back(l.y);
      const float tolerance = 0.5f * std::max(l.height, 1.0f);
      if (std::count_if(ys.begin(), ys.end(), [&](float y) { return std::fabs(y - l.y) <= tolerance; }) >= 3)
        out[band].insert(key);
      if (key.starts_with("[#] ")) entries[band].emplace(key, l.y);
    }
  }
  for (int band = 0; band < 2; ++band) {
    if (entries[band].size() < 2) continue;
    const auto [low, high] =
        std::minmax_element(entries[band].begin(), entries[band].end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    if (high->second - low->second < 1.0f) continue;
    for (const auto& [key, y] : entries[band]) out[band].insert(key);
  }
  return out;
}

// A line of prose: ten words of two letters or more, two thirds of them
// opening lower-case ("you could visit the page which is designed by the
// first author."). A head's or a foot's title capitalises its words, a
// notice of a few words ("All rights reserved.") is shorter, and a title
// set letter-spaced ("T e c h n i c a l") is letters, no words.
static bool reads_as_prose(std::string_view text) {
  size_t words = 0, lower = 0, letters = 0;
  bool first_lower = false;
  auto word_end = [&] {
    if (letters >= 2) ++words, lower += first_lower;
    letters = 0;
  };
  for (char32_t c : utf8_decode(text)) {
    if (is_alpha(c)) {
      if (letters++ == 0) first_lower = is_lower(c);
    } else if (!(letters > 0 && (is_ascii_digit(c) || c == U'\'' || c == U'\u2019'))) {
      word_end();
    }
  }
  word_end();
  return words >= 10 && 3 * lower >= 2 * words;
}

void RunningTextTally::see(int band, const std::string& key, uint64_t text, uint32_t page, float y,
                           float height, uint64_t page_text, bool larger, bool heading, bool wide,
                           uint64_t inward, bool prose, uint64_t ridden, uint64_t heading_over) {
  auto& places = seen_[band][text_digest(key)];
  const float tolerance = 0.5f * std::max(height, 1.0f);
  auto it = std::find_if(places.begin(), places.end(),
                         [&](const Seen& s) { return std::fabs(s.y - y) <= tolerance; });
  if (it == places.end()) {
    it = places.insert(places.end(), Seen{});
    it->y = y;
    it->page_text = page_text;
    it->first_page = page;
    it->text = text;
    it->inward = inward;
    it->prose = prose;
  }
  if (it->pages > 0 && it->last_page == page) return;
  if (it->page_text != page_text) it->copies = false;
  else
    ++it->same_page;
  if (it->text != text) it->varies = true;
  if (inward == 0 || it->inward != inward) it->same_inward = false;
  if (it->pages == 0) {
    it->ridden = ridden;
    it->heading_over = heading_over;
  }
  if (heading_over == 0) it->under_heading = false;
  if (heading_over != it->heading_over) it->same_heading = false;
  if (ridden == 0) it->rides = false;
  if (ridden != it->ridden) it->same_ridden = false;
  ++it->by_parity[page % 2];
  it->larger = it->larger || larger;
  it->heading = it->heading && heading;
  it->wide = it->wide && wide;
  // The text of a line that comes back, and of each line of a document's
  // first three pages: a lone head is looked for in a document of three.
  if (++it->pages == 2 || (it->pages == 1 && pages_ <= 3)) texts_[band].emplace(text_digest(key), key);
  it->last_page = page;
}

void RunningTextTally::add(const ProjectedPage& p) {
  if (++pages_ == 1) first_page_ = static_cast<uint32_t>(p.page_number);
  ++pages_by_parity_[p.page_number % 2];
  if (in_title_pages_) {
    if (holds_few_lines(p)) {
      title_pages_end_ = static_cast<uint32_t>(p.page_number);
    } else {
      in_title_pages_ = false;
      past_title_pages_ = pages_ > 1;
    }
  }
  std::string whole;
  for (const auto& l : p.lines) {
    whole += trim(l.text);
    whole += '\n';
  }
  const uint64_t page_text = text_digest(whole);
  auto stacked = stacked_keys(p.lines, p.height);
  // A head is set once a page. A line of words that comes again twice or
  // more further down the page, clear of both bands, is the page's own
  // text (the title over each of a sheet's cards), not its head. A bare
  // folio's key is a listing's or a table's figures as often.
  std::map<std::string, int> body_keys;
  for (const auto& l : p.lines)
    if (!in_top_band(l, p.height) && !in_bottom_band(l, p.height))
      if (!trim(l.text).empty()) ++body_keys[edge_key(l)];
  auto recurs = [&](const std::string& key) {
    if (!has_lower_letter(key)) return false;
    auto it = body_keys.find(key);
    return it != body_keys.end() && it->second >= 2;
  };
  // The page's text size: the size most of its lines are set no larger than.
  std::vector<float> sizes;
  for (const auto& l : p.lines)
    if (!trim(l.text).empty()) sizes.push_back(l.size);
  float text_size = 0;
  if (!sizes.empty()) {
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    text_size = sizes[sizes.size() / 2];
  }
  // The size most of the page's letters are set at: a page of small print
  // (a calendar's rows) with fewer lines of text has the text's size all
  // the same.
  std::vector<std::pair<float, size_t>> letter_sizes;
  for (const auto& l : p.lines)
    if (l.size > 0) letter_sizes.emplace_back(l.size, char_count(l.text));
  const float letter_size = weighted_median(std::move(letter_sizes));
  const bool wide = p.width > p.height;
  // The text of the nearest line clear of the band that stands under a top
  // line (over a bottom one) and shares some of its width, reached line by
  // line, each no further from the one before than half again a line's
  // height: the lines run on as one block does. A head stands apart from
  // the text by white; 0 for one.
  auto inward_of = [&](const ProjectedLine& edge, bool down) -> uint64_t {
    const ProjectedLine* at = &edge;
    for (size_t steps = 0; steps < p.lines.size(); ++steps) {
      const ProjectedLine* next = nullptr;
      for (const auto& l : p.lines) {
        if (&l == at || (down ? l.y <= at->y : l.y >= at->y)) continue;
        if (l.x >= at->x + at->width || at->x >= l.x + l.width || trim(l.text).empty()) continue;
        if (!next || (down ? l.y < next->y : l.y > next->y)) next = &l;
      }
      if (!next) return 0;
      const float white = down ? next->y - (at->y + at->height) : at->y - (next->y + next->height);
      if (white > 1.5f * std::max({at->height, next->height, 1.0f})) return 0;
      if (!(down ? in_top_band(*next, p.height) : in_bottom_band(*next, p.height)))
        return text_digest(trim(next->text));
      at = next;
    }
    return 0;
  };
  // The line right under `edge`, sharing some of its width, is typewriter
  // too, with no more white over it than a line's height.
  auto opens_a_listing = [&](const ProjectedLine& edge) {
    const ProjectedLine* next = nullptr;
    for (const auto& l : p.lines) {
      if (&l == &edge || l.y <= edge.y || trim(l.text).empty()) continue;
      if (l.x >= edge.x + edge.width || edge.x >= l.x + l.width) continue;
      if (!next || l.y < next->y) next = &l;
    }
    return next && next->monospace && next->y - (edge.y + edge.height) <= std::max(edge.height, 1.0f);
  };
  // A label's keys set small in typewriter over a line, their foot reaching
  // into the line's top (a draft's cross-reference keys over its foot line,
  // the same on every page): the line's own marks, a foot only where the
  // line is one. The digest of the line's key, 0 for none.
  auto ridden_line = [&](const ProjectedLine& label) -> uint64_t {
    if (!label.monospace) return 0;
    for (const auto& l : p.lines) {
      if (&l == &label || l.y <= label.y || l.y >= label.y + label.height || trim(l.text).empty()) continue;
      if (l.x >= label.x + label.width || label.x >= l.x + l.width) continue;
      if (label.size <= 0.9f * l.size) return text_digest(edge_key(l));
    }
    return 0;
  };
  // The text of the heading over a top line: reached line by line upwards,
  // each sharing some of the width of the one under it, with no more white
  // between them than half again a line's height, through two lines of its
  // block at most, to the first set larger than the line; 0 for none, and
  // for a line not set at the page's text size (a poster's title and its
  // author's address under it, set again on each page showing the poster).
  auto heading_over = [&](const ProjectedLine& edge) -> uint64_t {
    if (edge.size <= 0 || std::fabs(edge.size - text_size) > 0.5f) return 0;
    const ProjectedLine* at = &edge;
    for (int steps = 0; steps < 3; ++steps) {
      const ProjectedLine* over = nullptr;
      for (const auto& l : p.lines) {
        if (&l == at || l.y >= at->y || trim(l.text).empty()) continue;
        if (l.x >= at->x + at->width || at->x >= l.x + l.width) continue;
        if (!over || l.y > over->y) over = &l;
      }
      if (!over || at->y - (over->y + over->height) > 1.5f * std::max({at->height, over->height, 1.0f}))
        return 0;
      if (over->size > 1.15f * edge.size) return text_digest(trim(over->text));
      if (std::fabs(over->size - edge.size) > 0.5f) return 0;
      at = over;
    }
    return 0;
  };
  // The band's lines that count on their own: those alone may make a row.
  std::vector<bool> counted(p.lines.size(), false);
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const auto& l = p.lines[i];
    const bool top = in_top_band(l, p.height), bottom = in_bottom_band(l, p.height);
    if (!top && !bottom) continue;
    auto t = trim(l.text);
    if (t.empty()) continue;
    // A list of references atop an index's page ("243, 255, 360") is the
    // rest of the entry the page before broke off, however like another
    // page's it is with its figures aside.
    if (index_entry_runs_on(std::nullopt, t)) continue;
    // A table's caption set again atop each page it runs on to ("Table 6:
    // ..., cont.") is the table's, not the page's head.
    if (is_caption_label(t)) continue;
    std::string key = edge_key(l);
    if (key.empty() || bare_numbers_row(key)) continue;
    const bool larger = l.size > text_size + 0.5f;
    const bool heading = letter_size > 0 && l.size > 1.15f * letter_size;
    const uint64_t text = text_digest(t);
    if (recurs(key)) continue;
    // A listing's line running on into the next line of code under it, a
    // line's pitch down, is the listing's own, however alike two listings
    // open at the top of their pages ("\begin{table}"): a head stands
    // apart.
    if (top && l.monospace && opens_a_listing(l)) continue;
    const bool prose = reads_as_prose(t);
    const uint64_t ridden = ridden_line(l);
    counted[i] = ridden == 0 && (top ? !stacked[0].count(key) : !stacked[1].count(key));
    if (top && !stacked[0].count(key))
      see(0, key, text, p.page_number, l.y, l.height, page_text, larger, heading, wide, inward_of(l, true),
          prose, ridden, heading_over(l));
    if (bottom && !stacked[1].count(key))
      see(1, key, text, p.page_number, l.y, l.height, page_text, larger, heading, wide, inward_of(l, false),
          prose, ridden, 0);
  }
  for (const auto& row : band_rows(p.lines, p.height)) {
    std::string key = repeat_key(row.text);
    if (row.members.size() > 3 ||
        !std::all_of(row.members.begin(), row.members.end(), [&](size_t k) { return counted[k]; }))
      continue;
    if (key.empty() || bare_numbers_row(key) || recurs(key) || index_entry_runs_on(std::nullopt, row.text))
      continue;
    const ProjectedLine& first = p.lines[row.members.front()];
    const bool top = in_top_band(first, p.height);
    if (stacked[top ? 0 : 1].count(key)) continue;
    float y = first.y, height = 0;
    // Set larger than the text, or as a heading, where any piece is: a
    // title beside its date on a short document's pages is its own text.
    bool larger = false, heading = false;
    for (size_t k : row.members) {
      const auto& l = p.lines[k];
      y = std::min(y, l.y);
      height = std::max(height, l.height);
      larger = larger || l.size > text_size + 0.5f;
      heading = heading || (letter_size > 0 && l.size > 1.15f * letter_size);
    }
    see(top ? 0 : 1, key, text_digest(row.text), p.page_number, y, height, page_text, larger, heading, wide,
        inward_of(first, top), reads_as_prose(row.text), 0, 0);
  }
}

std::set<std::string> RunningTextTally::finish() const {
  std::set<std::string> out;
  if (pages_ <= 1) return out;
  size_t threshold = std::max<size_t>(2, static_cast<size_t>(0.5 * static_cast<double>(pages_)));
  // A head set only on the even pages, or only on the odd ones, of a
  // two-sided book falls short of half the pages once its chapters open
  // with none: on two thirds of its side's pages, three at least, and never
  // larger than the text, it runs all the same. A heading that a sample
  // repeats at the top of some pages is set larger.
  auto one_side = [&](const Seen& s) {
    if (s.larger || s.pages < 3) return false;
    for (int side = 0; side < 2; ++side)
      if (s.by_parity[side] == s.pages && 3 * static_cast<size_t>(s.pages) >= 2 * pages_by_parity_[side])
        return true;
    return false;
  };
  for (int band = 0; band < 2; ++band) {
    // A slide's title set again on each slide of one frame (the frame shown
    // in steps, or its text carried on under the title) stands where
    // another slide sets a title of its own, at a heading's size: the
    // frame's heading, no head, which a deck sets small in its head line.
    // A frame's slides follow one another; a two-sided document's heads
    // alternate, each at the other's height.
    auto frame_title = [&](const Seen& s) {
      if (band != 0 || !s.wide || !s.heading || s.varies || s.last_page + 1 - s.first_page != s.pages)
        return false;
      for (const auto& [digest, places] : seen_[band])
        for (const auto& o : places)
          if (&o != &s && o.wide && o.heading && std::fabs(o.y - s.y) <= 1.0f) return true;
      return false;
    };
    std::vector<uint64_t> runs;
    std::vector<float> varying;
    for (const auto& [digest, places] : seen_[band])
      for (const auto& s : places)
        // A heading on two pages only is the document's own text (a short
        // report's two sections of one title, each opening a page), not a
        // head, though two is half of a few pages.
        // A line that comes back with other figures counts the pages, as a
        // head does, whatever text it stands against. A line of prose on a
        // few pages is their own text, unless it comes back with the page's
        // figures (a form's foot, "page 1 / 2 - ...").
        // Where the first page a line stands on is set again word for word,
        // those copies tell nothing of a head: it must come on as many other
        // pages as a head does (a sheet of tickets set five times, four of
        // them alike, holds its top row as its own text).
        // A line the same on the title pages a document opens with and on
        // none of the fuller pages after them (a thesis's place and year at
        // the foot of its title page, set again in a second language) is
        // their own text.
        if ((s.pages >= threshold || one_side(s)) && !s.copies && !(s.same_inward && !s.varies) &&
            !(s.same_page >= 2 && s.pages - s.same_page < threshold) && !(s.heading && s.pages < 3) &&
            !(past_title_pages_ && !s.varies && s.first_page == first_page_ &&
              s.last_page <= title_pages_end_) &&
            !(s.prose && !s.varies && s.pages < std::max<size_t>(4, (3 * pages_ + 3) / 4)) &&
            !(s.under_heading && !s.same_heading && !s.varies) && !frame_title(s)) {
          runs.push_back(digest);
          if (s.varies) varying.push_back(s.y);
        }
    // A head or foot is a few lines, a page number or a date the figures
    // that change in them; a panel of links set alike on every page repeats
    // word for word. Lines that come back with other figures at six heights
    // and more of one band are the rows of pages laid out alike (a
    // calendar's weekday rows, each with its dates), the document's own text.
    std::sort(varying.begin(), varying.end());
    size_t heights = 0;
    for (size_t i = 0; i < varying.size(); ++i)
      if (i == 0 || varying[i] - varying[i - 1] > 1.0f) ++heights;
    if (heights >= 6) continue;
    // Keys set over a line that is no head or foot of its own are that
    // line's, the page's text as it is.
    auto over_text = [&](uint64_t digest) {
      for (const auto& s : seen_[band].at(digest))
        if (s.rides && (!s.same_ridden || std::find(runs.begin(), runs.end(), s.ridden) == runs.end()))
          return true;
      return false;
    };
    for (uint64_t r : runs)
      if (!over_text(r)) out.insert(texts_[band].at(r));
    // A two-sided document of three pages sets its even side's head on its
    // one even page: a line alone there, at the height the odd side's head
    // stands at on both odd pages, set no larger than it, is that page's
    // head, though it comes only once.
    if (pages_ != 3 || pages_by_parity_[0] != 1) continue;
    const Seen* odd_head = nullptr;
    for (uint64_t r : runs)
      for (const auto& s : seen_[band].at(r))
        if (s.pages == 2 && s.by_parity[1] == 2 && !s.varies && !s.larger && !s.heading && !s.prose)
          odd_head = &s;
    if (!odd_head) continue;
    // The one line of the even page at that height, none beside it.
    std::optional<uint64_t> lone;
    size_t at_height = 0;
    for (const auto& [digest, places] : seen_[band])
      for (const auto& s : places)
        if (s.pages == 1 && s.by_parity[0] == 1 && std::fabs(s.y - odd_head->y) <= 1.0f) {
          ++at_height;
          if (!s.larger && !s.heading && !s.prose) lone = digest;
        }
    if (at_height != 1 || !lone) continue;
    if (auto it = texts_[band].find(*lone); it != texts_[band].end()) out.insert(it->second);
  }
  return out;
}

std::set<std::string> RunningTextTally::first_page_few(const std::set<std::string>& running) const {
  std::set<std::string> out;
  for (int band = 0; band < 2; ++band)
    for (const auto& [digest, places] : seen_[band]) {
      auto text = texts_[band].find(digest);
      if (text == texts_[band].end() || !running.count(text->second)) continue;
      bool first = false, most = false;
      for (const auto& s : places) {
        first = first || s.first_page == first_page_;
        most = most || 2 * static_cast<size_t>(s.pages) > pages_;
      }
      if (first && !most) out.insert(text->second);
    }
  return out;
}

bool holds_few_lines(const ProjectedPage& page) {
  size_t lines = 0;
  for (const auto& l : page.lines)
    if (!trim(l.text).empty() && ++lines > 12) return false;
  return true;
}

std::set<std::string> find_running_texts(const std::vector<ProjectedPage>& pages) {
  if (pages.size() <= 1) return {};
  return tally_pages<RunningTextTally>(pages);
}

// "4/21", "4 / 21": a number no larger than the total after its slash.
static std::optional<std::pair<long, long>> page_count_text(std::string_view t) {
  t = trim(t);
  auto digits = [&](size_t& at) {
    size_t from = at;
    while (at < t.size() && at - from < 4 && digit(t[at])) ++at;
    return at > from && (at == t.size() || !digit(t[at])) ? std::optional<size_t>(from) : std::nullopt;
  };
  size_t at = 0;
  auto a = digits(at);
  if (!a) return std::nullopt;
  long n = std::strtol(std::string(t.substr(*a, at - *a)).c_str(), nullptr, 10);
  while (at < t.size() && t[at] == ' ') ++at;
  if (at >= t.size() || t[at] != '/') return std::nullopt;
  ++at;
  while (at < t.size() && t[at] == ' ') ++at;
  auto b = digits(at);
  if (!b || at != t.size()) return std::nullopt;
  long m = std::strtol(std::string(t.substr(*b, at - *b)).c_str(), nullptr, 10);
  if (n < 1 || m < 2 || n > m) return std::nullopt;
  return std::pair{n, m};
}

void PageCountTally::add(const ProjectedPage& page) {
  auto& out = pages_.emplace_back();
  for (size_t l = 0; l < page.lines.size(); ++l)
    for (size_t k = 0; k < page.lines[l].items.size(); ++k) {
      const auto& it = page.lines[l].items[k];
      if (auto c = page_count_text(it.text))
        out.push_back(Count{l, k, c->first, c->second, it.x + 0.5f * it.width, it.y, it.width, it.height});
    }
}

std::vector<std::vector<std::pair<size_t, size_t>>> PageCountTally::finish() const {
  std::vector<std::vector<std::pair<size_t, size_t>>> out(pages_.size());
  // Places: a total at one spot, and the pages that show a count there.
  struct Place {
    long total;
    float cx, y, width, height;
    std::vector<std::pair<size_t, const Count*>> seen;
    std::set<long> numbers;
  };
  std::vector<Place> places;
  for (size_t p = 0; p < pages_.size(); ++p)
    for (const auto& c : pages_[p]) {
      auto at = std::find_if(places.begin(), places.end(), [&](const Place& q) {
        return q.total == c.total && std::fabs(q.cx - c.cx) <= 0.5f * std::max(q.width, c.width) &&
               std::fabs(q.y - c.y) <= 0.5f * std::max({q.height, c.height, 1.0f});
      });
      if (at == places.end())
        at = places.insert(places.end(), Place{c.total, c.cx, c.y, c.width, c.height, {}, {}});
      if (!at->seen.empty() && at->seen.back().first == p) continue;
      at->seen.emplace_back(p, &c);
      at->numbers.insert(c.number);
    }
  // On half the pages and three at least, its number taking more than one
  // value: a fraction that a table repeats is the same on each page.
  const size_t least = std::max<size_t>(3, (pages_.size() + 1) / 2);
  std::map<long, std::vector<std::optional<long>>> counted;  // per total: each page's number
  for (const auto& q : places) {
    if (q.seen.size() < least || q.numbers.size() < 2) continue;
    auto& numbers = counted.try_emplace(q.total, pages_.size()).first->second;
    for (const auto& [p, c] : q.seen) {
      out[p].emplace_back(c->line, c->item);
      numbers[p] = c->number;
    }
  }
  // A page that sets its panel elsewhere (a slide showing where else it can
  // go) shows the same count at another place: its number lies between
  // those of the pages round it.
  for (const auto& [total, numbers] : counted) {
    std::optional<long> before;
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (numbers[p]) {
        before = numbers[p];
        continue;
      }
      std::optional<long> after;
      for (size_t q = p + 1; q < pages_.size() && !after; ++q) after = numbers[q];
      for (const auto& c : pages_[p])
        if (c.total == total && before && after && c.number >= *before && c.number <= *after) {
          out[p].emplace_back(c.line, c.item);
          break;
        }
    }
  }
  return out;
}

// Where most of a line's letters end below: a letter set lower than its
// line (the E of TeX's logo, lowered under a running head's baseline)
// reaches further down than the line does.
static float letters_bottom(const ProjectedLine& l) {
  std::vector<std::pair<float, size_t>> bottoms;
  for (const auto& it : l.items)
    if (!is_blank(it.text)) bottoms.emplace_back(it.y + it.height, char_count(it.text));
  return weighted_median(std::move(bottoms), l.y + l.height);
}

// Lines at the top or bottom edge of a page that stand apart from the rest
// of the page's text (lines that pass `skip` do not count as the rest).
// With `over_a_heading`, a top line needs only half the white over a
// chapter's title set large: the heads' tallies, which weigh the other
// pages too, ask so.
static std::vector<size_t> isolated_edge_lines(const ProjectedPage& page, float body_size,
                                               const std::vector<bool>& skip, bool over_a_heading = false) {
  std::vector<size_t> out;
  const auto& L = page.lines;
  if (L.empty() || !(page.height > 0)) return out;
  // The first and last lines of the page reach a little further in: TeX's
  // margins put a folio lower than the edge band on a page it did not size.
  // A page's only line is no folio. Turned text read apart below the page
  // stands on no edge of it.
  float first_top = std::numeric_limits<float>::infinity(), last_bottom = -first_top;
  size_t text_lines = 0;
  for (const auto& l : L)
    if (!trim(l.text).empty() && l.y < page.height) {
      first_top = std::min(first_top, l.y);
      last_bottom = std::max(last_bottom, l.y + l.height);
      ++text_lines;
    }
  if (text_lines < 2) {
    first_top = -std::numeric_limits<float>::infinity();
    last_bottom = std::numeric_limits<float>::infinity();
  }
  for (size_t i = 0; i < L.size(); ++i) {
    auto t = trim(L[i].text);
    if (t.empty()) continue;
    float top = L[i].y, bottom = L[i].y + L[i].height;
    float limit = body_size > 0 ? body_size : std::max(L[i].height, 1.0f);
    std::optional<float> gap;
    bool in_band = false;
    bool upper = bottom <= 0.15f * page.height || (top <= first_top && bottom <= 0.25f * page.height);
    bool lower = (top >= 0.85f * page.height || (bottom >= last_bottom && top >= 0.75f * page.height)) &&
                 top < page.height;
    // A body line set tight reaches into its neighbour's box (a writer's
    // line boxes taller than their pitch): the next row still counts, at no
    // gap, once it starts past this line's middle; a piece of the same row
    // does not.
    const float half = 0.5f * L[i].height;
    if (upper) {
      in_band = true;
      // A head's white under it is measured from its letters' foot. A
      // chapter's title set large at the text's top stands closer under
      // the head than the text does on the other pages (its letters fill
      // its box).
      const float foot = std::min(bottom, letters_bottom(L[i]));
      for (size_t j = 0; j < L.size(); ++j)
        if (j != i && L[j].y > top + half && !skip[j]) {
          float g = std::max(0.0f, L[j].y - foot);
          if (over_a_heading && body_size > 0 && L[j].size > 1.3f * body_size && L[j].size > L[i].size + 0.5f)
            g *= 2;
          gap = gap ? std::min(*gap, g) : g;
        }
    } else if (lower) {
      in_band = true;
      for (size_t j = 0; j < L.size(); ++j) {
        float bj = L[j].y + L[j].height;
        if (j != i && bj < bottom - half && !skip[j]) {
          float g = std::max(0.0f, top - bj);
          gap = gap ? std::min(*gap, g) : g;
        }
      }
    }
    if (in_band && (!gap || *gap >= limit)) out.push_back(i);
  }
  return out;
}

// A line inside a drawn frame, rules above and below it and on both its
// sides (a form's box on an exam sheet, a ruled table), is the frame's own
// text, not the page's head or foot, whatever it names.
static bool framed(const ProjectedLine& l, const std::vector<GraphicElement>& graphics) {
  const float left = l.x, right = l.x + l.width, mid = l.y + 0.5f * l.height;
  bool above = false, below = false, before = false, after = false;
  auto rule = [&](float x0, float y0, float x1, float y1) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (y1 - y0 <= 2 && x1 - x0 > 2) {
      if (x0 <= left + 2 && x1 >= right - 2) (y1 < mid ? above : below) = true;
    } else if (x1 - x0 <= 2 && y1 - y0 > 2 && y0 <= mid && y1 >= mid) {
      if (x1 <= left + 2) before = true;
      if (x0 >= right - 2) after = true;
    }
  };
  for (const auto& g : graphics) {
    if (const auto* s = std::get_if<LineSegment>(&g))
      rule(s->x0, s->y0, s->x1, s->y1);
    else if (const auto* f = std::get_if<FilledShape>(&g))
      rule(f->x, f->y, f->x + f->width, f->y + f->height);
    if (above && below && before && after) return true;
  }
  return false;
}

// A line set right over or under a picture is the picture's credit or
// caption, not a head or foot: those stand apart at the page's edge, white
// between them and whatever is inside, a picture as much as a line
// ("Copyright by ..., GNU Free Documentation License" in small type under a
// photograph that opens or closes a page).
static bool against_a_picture(const ProjectedPage& page, const ProjectedLine& l, float body_size) {
  const float reach = std::max(body_size, l.height);
  return std::any_of(page.images.begin(), page.images.end(), [&](const ImageBox& img) {
    if (!(img.width > 0 && img.height > 0) || img.x >= l.x + l.width || l.x >= img.x + img.width)
      return false;
    const float under = l.y - (img.y + img.height), over = img.y - (l.y + l.height);
    return (under >= -1.0f && under < reach) || (over >= -1.0f && over < reach);
  });
}

// A sentence of ten words or more ends in the text: at its end, or before
// a capital. A word set in capitals ends one too ("PELLENTESQUE HABITANT
// MORBI. Copyright © 2008 by ..." atop a book's copyright page), an
// initial ("A. U.") not.
static bool sentence_of_ten_words(std::u32string t) {
  while (!t.empty() && (is_space(t.back()) || t.back() == U')' || t.back() == U'"' || t.back() == 0x201D ||
                        t.back() == 0x2019))
    t.pop_back();
  auto capitals_before = [&](size_t k) {
    size_t n = 0;
    while (n < k && is_upper(t[k - 1 - n])) ++n;
    return n >= 3 && (n == k || !is_alpha(t[k - 1 - n]));
  };
  bool sentence = !t.empty() && t.back() == U'.';
  for (size_t k = 0; k + 2 < t.size() && !sentence; ++k)
    sentence = t[k] == U'.' && t[k + 1] == U' ' && is_upper(t[k + 2]) && k > 0 &&
               (is_lower(t[k - 1]) || capitals_before(k));
  if (!sentence) return false;
  size_t words = 0;
  bool in_word = false;
  for (char32_t c : t) {
    bool letter = is_alpha(c);
    if (letter && !in_word) ++words;
    in_word = letter || (in_word && !is_space(c));
  }
  return words >= 10;
}

// A bulleted line is a list's item, never a page's head or foot: it names
// a copyright and years at the page's top with more such lines below it (a
// license chapter's list of copyrights), or a chapter by its heading as a
// list's last item over the page's foot ("• Section Including tables ...").
static bool bulleted_item(std::string_view text) {
  auto m = parse_list_marker(trim(text));
  return m && !m->ordered;
}

// A figure alone on its line that ends a plot's scale: the next two marks
// inward stand flush with it and step on as it does, in value and in
// height ("52" over "51" and "50", "46" under "48" and "47", "1" over "0.9"
// and "0.8" down a graph's axis). A mark may share its row with a plotted
// point or the axis's name. A folio stands apart from any such column.
static bool ends_a_scale(const ProjectedPage& page, size_t i) {
  const auto& L = page.lines;
  const auto t0 = trim(L[i].text);
  if (!folio_figures(t0)) return false;
  const double v0 = std::stod(std::string(t0));
  // A mark's value: figures with a decimal point or comma at most, a minus
  // sign before them ("-2", "−0.5").
  auto value = [](std::string_view text) -> std::optional<double> {
    auto t = trim(text);
    bool minus = false;
    for (std::string_view sign : {"-", "\xE2\x88\x92"})
      if (!minus && t.starts_with(sign)) {
        t.remove_prefix(sign.size());
        minus = true;
      }
    if (t.empty() || t.size() > 6 || !digit(t.front()) || !digit(t.back()) ||
        t.find_first_not_of("0123456789.,") != std::string_view::npos ||
        std::count_if(t.begin(), t.end(), [](char c) { return c == '.' || c == ','; }) > 1)
      return std::nullopt;
    std::string s(t);
    std::replace(s.begin(), s.end(), ',', '.');
    return minus ? -std::stod(s) : std::stod(s);
  };
  const bool upper = L[i].y + L[i].height / 2 < page.height / 2;
  const float right = L[i].x + L[i].width;
  // The marks of the column inward of it, nearest first.
  std::vector<std::pair<float, double>> column;  // distance down or up, value
  for (size_t j = 0; j < L.size(); ++j) {
    if (j == i) continue;
    for (const auto& it : L[j].items) {
      if (is_blank(it.text) || std::fabs(it.x + it.width - right) > 1.0f) continue;
      // The mark ends the run flush with it: the axis's name before it may
      // be of the same run ("y 1").
      const auto t = trim(it.text);
      const float d = upper ? it.y - L[i].y : L[i].y - it.y;
      if (d > 0)
        if (auto v = value(t.substr(t.find_last_of(' ') + 1))) column.emplace_back(d, *v);
      break;
    }
  }
  if (column.size() < 2) return false;
  std::partial_sort(column.begin(), column.begin() + 2, column.end());
  const auto [d1, v1] = column[0];
  const auto [d2, v2] = column[1];
  const float pitch = d2 - d1;
  const double step = v1 - v0;
  return step != 0 && std::fabs((v2 - v1) - step) <= 1e-6 * std::max(1.0, std::fabs(step)) && pitch > 0 &&
         std::fabs(pitch - d1) <= 0.1f * d1;
}

std::set<size_t> find_furniture_lines(const ProjectedPage& page, float body_size,
                                      const BoilerplateSettings& st, bool title_foot_is_text,
                                      bool last_page, bool one_page_document) {
  std::set<size_t> out;
  const auto& L = page.lines;
  std::vector<bool> boiler(L.size()), by_years(L.size()), copyright_only(L.size());
  // A Roman folio stands alone on its row: a letter at a row's end is a
  // table's or a list's ("mathematical bold italic capital" ... "i").
  auto alone_in_row = [&](size_t i) {
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y < L[i].y + L[i].height &&
          L[i].y < L[j].y + L[j].height)
        return false;
    return true;
  };
  // A folio may stand between dashes ("-ii-", "- 12 -", "– 3 –").
  auto folio_text = [&](size_t i) {
    auto t = trim(L[i].text);
    auto inner = between_dashes(t);
    return inner ? *inner : t;
  };
  // In capitals ("IV") only at the page's foot: at its top a lone "I" or
  // "X" is as often an index's group letter over the entries below it.
  auto roman_folio = [&](size_t i) {
    auto t = folio_text(i);
    if (lower_roman_folio(t)) return true;
    std::string lower(t);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : '\0';
    return L[i].y > 0.5f * page.height && lower_roman_folio(lower);
  };
  auto dashed_figures = [&](size_t i) {
    auto t = trim(L[i].text);
    auto inner = between_dashes(t);
    return inner && inner->size() <= 4 && all_ascii_digits(*inner);
  };
  // An index's head names the page's first and last entries, set apart at
  // the top ("standard class" and "\stockold" over "standard class, xxv"
  // and "\stockold, 2"): each part opens a line of the page, the entry's
  // name whole, before its pages or alone over its subentries. Only on an
  // index's page: a drawing's labels come back on their page too.
  const bool index = is_index_page(L);
  auto entries_head = [&](size_t i) {
    if (!index || !(L[i].y + 0.5f * L[i].height < 0.5f * page.height)) return false;
    const auto parts = apart_parts(L[i]);
    if (parts.size() != 2) return false;
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      if (letter_count(part) < 2) return false;
      for (size_t j = 0; j < L.size(); ++j) {
        if (j == i || L[j].y <= L[i].y) continue;
        const std::string t = to_lower(heading_text_normalise(trim(L[j].text)));
        if (t.starts_with(part) && (t.size() == part.size() || t[part.size()] == ',')) return true;
      }
      return false;
    });
  };
  for (size_t i = 0; i < L.size(); ++i) {
    // A copyright named and no other mark of a head or foot: a heading or
    // a notice under one may still be the page's text.
    const bool source = names_a_source_but_a_copyright(L[i].text, st);
    copyright_only[i] = !source && names_copyright(L[i].text);
    boiler[i] = source || copyright_only[i] ||
                ((roman_folio(i) || dashed_figures(i)) && alone_in_row(i) && !L[i].behind_text) ||
                entries_head(i);
    by_years[i] = !boiler[i] && names_year_and_range(L[i].text);
    boiler[i] = boiler[i] || by_years[i];
  }
  // A number set far larger than the text is a chapter's number, not a
  // folio, though it stands alone at the page's top.
  auto display = [&](size_t i) { return body_size > 0 && L[i].size > 1.5f * body_size; };
  // A note at the page's foot that gives a link or a source ("8 Extraído
  // de: <http://...>"), set smaller than the body and opening with its
  // number, is the document's text; so is an entry of a reference list
  // ("[1] D. E. Knuth. The TeXbook. 1984. ISBN 0-201-13448-9").
  // A note's number may stand in parentheses ("(1) Site: https://..."),
  // its text right after it where that is Chinese ("(1)网址：...").
  // So is a note whose number is raised on the link's own line, the link
  // alone after it, whatever the link's size ("1" raised before
  // "http://www.latex-project.org/lppl.txt" set as the text is): a folio
  // before a foot's link stands on the link's baseline.
  auto note_or_entry = [&](size_t i) {
    const auto& l = L[i];
    if (opens_with_note_mark(l)) {
      const auto rest =
          trim(std::string_view(l.text).substr(std::min(l.items[0].text.size(), l.text.size())));
      if (rest.find(' ') == std::string_view::npos && names_link(rest)) return true;
    }
    auto t = trim(L[i].text);
    const bool smaller = body_size > 0 && L[i].size < body_size - 0.25f;
    if (smaller && opens_with_note_symbol(t)) return true;
    // Its number may be the face's superscript figures ("⁸ https://...").
    if (smaller && opens_with_superscript_number(t)) return true;
    const char open = !t.empty() && (t[0] == '[' || t[0] == '(') ? t[0] : '\0';
    size_t d = 0, k = open ? 1 : 0;
    while (k + d < t.size() && digit(t[k + d])) ++d;
    if (d == 0 || d > 3) return false;
    k += d;
    if (open) {
      if (k >= t.size() || t[k] != (open == '[' ? ']' : ')')) return false;
      ++k;
    }
    if (open == '(' && smaller && k < t.size() && is_alpha(first_char(t.substr(k)))) return true;
    // Some classes set a note's number with a stop ("6. Either texdoc
    // natbib or http://..."), Japanese ones with a parenthesis alone, its
    // words or its link after a space ("2) 千葉大の...がメンテ．http://...",
    // "3) http://...が公式ページである．"): a note all the same, when set smaller.
    // A French class's note may be an address alone in angle brackets after
    // its stop ("9. <http://www.fptex.org/>.").
    if (!open && smaller && k + 2 < t.size() && (t[k] == ')' || t[k] == '.') && t[k + 1] == ' ' &&
        (is_alpha(first_char(t.substr(k + 2))) ||
         (t[k] == ')' && t.substr(k + 2).find("://") != std::string_view::npos) ||
         (t[k] == '.' && t[k + 2] == '<' && names_link(t.substr(k + 3)))))
      return true;
    if (k >= t.size() || t[k] != ' ' || k + 1 >= t.size() || digit(t[k + 1])) return false;
    return open == '[' || smaller;
  };
  // The line next to a line on its inner side, the body's way.
  auto inner_neighbour = [&](size_t i) -> std::optional<size_t> {
    bool upper = L[i].y + L[i].height / 2 < page.height / 2;
    std::optional<size_t> best;
    for (size_t j = 0; j < L.size(); ++j) {
      if (j == i || trim(L[j].text).empty()) continue;
      bool inward = upper ? L[j].y > L[i].y : L[j].y < L[i].y;
      if (!inward) continue;
      if (!best || (upper ? L[j].y < L[*best].y : L[j].y > L[*best].y)) best = j;
    }
    return best;
  };
  // A line that names only years and pages is furniture where it is also
  // set smaller than the text next to it: a citation in a body sentence at
  // the page's last line is set as the body is.
  auto smaller_than_inside = [&](size_t i) {
    auto j = inner_neighbour(i);
    return !j || L[i].size < L[*j].size - 0.25f;
  };
  // A sentence of ten words or more that names a copyright or a link in
  // passing ("This guide is from the project ... and is copyright © 1997-2022
  // SIL International."), on its line or over the lines set close to it,
  // is the document's own text; a foot that repeats on the pages is still
  // found as running text.
  // The line set right below line a, if any.
  auto below = [&](size_t a) -> std::optional<size_t> {
    const auto& x = L[a];
    for (size_t j = 0; j < L.size(); ++j) {
      const auto& y = L[j];
      if (j == a || trim(y.text).empty() || y.y < x.y + 0.5f * x.height) continue;
      float gap = y.y - (x.y + x.height);
      if (gap < 0.6f * std::max(x.height, 1.0f) &&
          std::max(x.size, y.size) <= 1.4f * std::min(x.size, y.size) && y.x < x.x + x.width &&
          x.x < y.x + y.width)
        return j;
    }
    return std::nullopt;
  };
  auto prose = [&](size_t i) {
    // Up to three lines above and below, as one paragraph.
    size_t first = i;
    for (int n = 0; n < 3; ++n) {
      std::optional<size_t> up;
      for (size_t j = 0; j < L.size() && !up; ++j)
        if (j != first && below(j) == first) up = j;
      if (!up) break;
      first = *up;
    }
    std::u32string t;
    size_t k = first;
    for (int n = 0; n < 7; ++n) {
      t += utf8_decode(trim(L[k].text));
      t += U' ';
      auto next = below(k);
      if (!next || L[*next].y > L[i].y + 4 * std::max(L[i].height, 1.0f)) break;
      k = *next;
    }
    return sentence_of_ten_words(std::move(t));
  };
  // A line that closes a block of the page's text set right against it,
  // on its outer side (a proceedings' name over its dates and place at the
  // page's top), is that block's last line, not a head or foot apart. A
  // line naming years and pages that stays text, set as the line inside
  // it is, is the block's too: a journal's name, volume and pages over the
  // article's address at the first page's top.
  auto text_of_the_page = [&](size_t j) { return !boiler[j] || (by_years[j] && !smaller_than_inside(j)); };
  auto closes_a_block = [&](size_t i) {
    if (L[i].y + L[i].height / 2 < page.height / 2) {
      for (size_t j = 0; j < L.size(); ++j)
        if (j != i && text_of_the_page(j) && below(j) == i) return true;
      return false;
    }
    auto next = below(i);
    return next && text_of_the_page(*next);
  };
  // A line naming a link under a line of the page's text above it, on the
  // page's upper half, is no head at the page's top edge: a command naming a
  // link at a page's top under the running head (a manual's example carried
  // over a page break) is the text's.
  auto under_text = [&](size_t i) {
    if (L[i].y + L[i].height / 2 >= page.height / 2 || L[i].text.find("://") == std::string::npos)
      return false;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !boiler[j] && !trim(L[j].text).empty() && L[j].y + L[j].height <= L[i].y) return true;
    return false;
  };
  // A line naming a link over a line of the page's text set below it, in
  // the body's size, on the page's lower half, is no foot at the page's
  // bottom edge: a license's address set alone between two sentences of a
  // notice ("The latest version of this license is in:", the address, "and
  // version 1.3c or later is part of ...") is the text's.
  auto over_text = [&](size_t i) {
    if (L[i].y + L[i].height / 2 < page.height / 2 || L[i].text.find("://") == std::string::npos)
      return false;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !boiler[j] && L[j].y >= L[i].y + L[i].height && letter_count(trim(L[j].text)) >= 4 &&
          (body_size <= 0 || std::fabs(L[j].size - body_size) <= 0.5f))
        return true;
    return false;
  };
  // A line of words set larger than the text, as a heading is: three
  // letters or more, more than a point larger (`or_a_point`: a point or
  // more) and, given `spaces`, fewer spaces than that.
  auto set_as_heading = [&](size_t i, bool or_a_point, std::optional<ptrdiff_t> spaces) {
    const auto t = trim(L[i].text);
    return body_size > 0 && (or_a_point ? L[i].size >= body_size + 1.0f : L[i].size > body_size + 1.0f) &&
           letter_count(t) >= 3 && (!spaces || std::count(t.begin(), t.end(), ' ') < *spaces);
  };
  // A link right under a line of the page's lower half that ends in a
  // colon, no more than a line and a half's white below it, is the address
  // that line names ("The official homepage is located at:", then the
  // address centred on a line of its own over the page's foot).
  // So is a link right under a heading set larger than the text, the
  // address its section gives ("4 Repository" over the package's address
  // at the page's foot).
  // So is a link a blank line under a sentence left open on "see", "at" or
  // "via" for it to end ("... or any later version, see", then the
  // license's address indented in a plain-text manual's last line), or on
  // a preposition the address is the object of ("Yet this is done in",
  // then the address displayed over the page's foot).
  auto named_after_a_colon = [&](size_t i) {
    if (L[i].y + L[i].height / 2 < page.height / 2 || L[i].text.find("://") == std::string::npos)
      return false;
    auto j = inner_neighbour(i);
    if (!j) return false;
    const auto before = trim(L[*j].text);
    const bool heading = !boiler[*j] && set_as_heading(*j, false, std::nullopt);
    auto ends_on = [&](std::string_view w) {
      return before.size() > w.size() && before.ends_with(w) && before[before.size() - w.size() - 1] == ' ';
    };
    const bool open = !boiler[*j] && (ends_on("see") || ends_on("at") || ends_on("via") || ends_on("in") ||
                                      ends_on("from") || ends_on("on") || ends_on("to") || ends_on("under"));
    if (!heading && !open && !before.ends_with(':')) return false;
    const float limit = body_size > 0 ? body_size : std::max(L[i].height, 1.0f);
    const float gap = L[i].y - (L[*j].y + L[*j].height);
    return gap >= 0 && gap < (open ? 2.0f : 1.5f) * limit;
  };
  // A link set on the page's own step from the line before it, as two
  // other lines of the page at least stand from theirs, and starting where
  // another of its lines starts, is the text's next line: a plain-text
  // manual set line by line with a blank line between ("A TDS version is
  // available at", then the address indented as the others are). So is a
  // line of words that names a volume or a year's pages: a reference
  // list's last entry at the page's foot ("Gibbard A. Morality in Living
  // // Ethics. — 1999. — Vol. 110 ..."), as far under the entry before as
  // each entry is under the one before it.
  auto in_step = [&](size_t i) {
    if (L[i].text.find("://") == std::string::npos && letter_count(trim(L[i].text)) < 12) return false;
    auto j = inner_neighbour(i);
    if (!j) return false;
    const float step = std::fabs(L[i].y - L[*j].y), size = L[i].size;
    auto alike = [&](size_t k) {
      return k != i && !trim(L[k].text).empty() && std::fabs(L[k].size - size) <= 0.25f;
    };
    bool aligned = false;
    for (size_t k = 0; k < L.size() && !aligned; ++k)
      aligned = alike(k) && k != *j && std::fabs(L[k].x - L[i].x) <= 1.0f;
    if (!aligned) return false;
    size_t steps = 0;
    for (size_t a = 0; a < L.size(); ++a) {
      if (!alike(a)) continue;
      std::optional<size_t> next;  // the line right below a, across its width
      for (size_t b = 0; b < L.size(); ++b)
        if (alike(b) && L[b].y > L[a].y + 0.5f * L[a].height && L[b].x < L[a].x + L[a].width &&
            L[a].x < L[b].x + L[b].width && (!next || L[b].y < L[*next].y))
          next = b;
      if (next && *next != i && std::fabs(L[*next].y - L[a].y - step) <= 0.5f) ++steps;
    }
    return steps >= 2;
  };
  // An address in a link drawn with a border, framed on the reader's
  // screen as a drawn box frames it on paper, that opens or closes the
  // page (a manual's address boxed over its title, where it may be
  // fetched), is the page's text. Under another line of the edge (a
  // journal's name and issue) it is that head's, and a folio is no
  // address, framed or not ("Page 2 of 33").
  auto address_framed_by_link = [&](size_t i) {
    const auto& items = L[i].items;
    if (std::none_of(items.begin(), items.end(), [](const TextItem& it) { return !is_blank(it.text); }) ||
        !std::all_of(items.begin(), items.end(),
                     [](const TextItem& it) { return is_blank(it.text) || it.link_framed; }))
      return false;
    if (!names_link(L[i].text)) return false;
    // Turned text (a cover's title up its spine) is read away from where
    // it stands, past the page's foot: no line beyond this one.
    auto turned = [](const ProjectedLine& l) {
      return std::any_of(l.items.begin(), l.items.end(), [](const TextItem& it) { return it.rotation != 0; });
    };
    const bool upper = L[i].y + L[i].height / 2 < page.height / 2;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && !turned(L[j]) &&
          (upper ? L[j].y + L[j].height <= L[i].y : L[j].y >= L[i].y + L[i].height))
        return false;
    return true;
  };
  // A link set on the row of a line the page keeps as its text, no mark of
  // a head or foot in it (a title page's foot: the institution's name,
  // its address beside it), is that line's: the row is the page's text.
  auto beside_text = [&](size_t i) {
    if (!names_link(L[i].text)) return false;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !boiler[j] && letter_count(L[j].text) >= 2 &&
          std::min(L[i].y + L[i].height, L[j].y + L[j].height) - std::max(L[i].y, L[j].y) >
              0.5f * std::min(L[i].height, L[j].height))
        return true;
    return false;
  };
  // A title page's foot (its copyright, the author's address, the date it
  // was prepared) is the page's own text: on the document's first page, a
  // dozen lines at most, a line of words in its lower half stays. A folio
  // stays furniture, and a foot the other pages repeat is still found as
  // running text.
  const bool few_lines = holds_few_lines(page);
  auto title_page_foot = [&](size_t i) {
    const std::string t = to_lower(trim(L[i].text));
    if (!title_foot_is_text || !few_lines || !(L[i].y > 0.5f * page.height) || letter_count(t) < 4 ||
        roman_folio(i) || (t.starts_with("page ") && t.size() > 5 && digit(t[5])))
      return false;
    if (page.page_number == 1) return true;
    // On the page after it, the title's back, the imprint a course text or
    // a book sets there ends in its copyright ("© 2010 ..., All rights
    // reserved." under the typesetting's notes): a line in the size of the
    // page's text right above it, no more than two lines' white under it.
    if (page.page_number != 2) return false;
    auto j = inner_neighbour(i);
    if (!j || boiler[*j] || std::fabs(L[*j].size - L[i].size) > 0.25f) return false;
    const float gap = L[i].y - (L[*j].y + L[*j].height);
    return gap >= 0 && gap <= 2 * std::max(L[i].size, 1.0f);
  };
  // A section's heading that names a copyright ("Copyright notice", "5
  // Copyright and License"), set larger than the text, opens a section of
  // the page's text, and so does the notice's first line right under such
  // a heading, where the heading starts ("4 License" over "Copyright 2013
  // ...", "Copyright notice" over "Copyright 1999 ...") or centred under
  // it (a reference card's title over "(Copyright 2000-2012 by ...)"): a
  // head names a copyright in the text's size or smaller, apart from the
  // text.
  auto heading_size = [&](size_t i) { return set_as_heading(i, true, 8); };
  auto copyright_heading = [&](size_t i) { return copyright_only[i] && heading_size(i); };
  auto under_a_heading = [&](size_t i) {
    if (!copyright_only[i] || L[i].y + L[i].height / 2 >= page.height / 2) return false;
    std::optional<size_t> up;  // the line right above it, across its width
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y + L[j].height <= L[i].y + 0.5f * L[i].height &&
          L[j].x < L[i].x + L[i].width && L[i].x < L[j].x + L[j].width &&
          (!up || L[j].y + L[j].height > L[*up].y + L[*up].height))
        up = j;
    if (!up || (boiler[*up] && !copyright_heading(*up)) || !heading_size(*up)) return false;
    const float mid = L[i].x + L[i].width / 2, up_mid = L[*up].x + L[*up].width / 2;
    if (std::fabs(L[*up].x - L[i].x) > 1.0f && std::fabs(up_mid - mid) > 1.0f) return false;
    const float gap = L[i].y - (L[*up].y + L[*up].height);
    return gap >= 0 && gap < 2 * body_size;
  };
  // A note that is a link alone, set smaller than the text, its number
  // raised before it on a line of its own ("6" over the left of
  // "https://www.tabelacutter.com/" at the page's foot), is the page's
  // text, the number with it: a head's or foot's link has no number
  // raised before it.
  auto raised_mark_before = [&](size_t mark, size_t link) {
    const auto t = trim(L[mark].text);
    if (!is_note_number(t) || !names_link(L[link].text)) return false;
    if (!(body_size > 0 && L[link].size < body_size - 0.25f && L[mark].size < body_size - 0.25f))
      return false;
    const float white = L[link].x - (L[mark].x + L[mark].width);
    return white >= -0.5f && white < 1.5f * L[link].size && L[mark].y <= L[link].y &&
           L[mark].y + L[mark].height > L[link].y;
  };
  auto note_by_raised_mark = [&](size_t i) {
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && (raised_mark_before(j, i) || raised_mark_before(i, j))) return true;
    return false;
  };
  // Notes set side by side at the page's foot, a row after a row: the
  // row under one kept as notes (its line above, smaller than the text),
  // holding a note whose number is raised before its link ("site/?p=185
  // 14https://www.dropbox.com/", the first address's rest opening it), is
  // the notes' too. A foot's link has no number raised before it.
  auto notes_row_under_notes = [&](size_t i) {
    if (!(body_size > 0) || !(L[i].size < body_size - 0.25f) || !names_link(L[i].text)) return false;
    const auto& items = L[i].items;
    // The number and its link read as one run ("14https://..."), at the
    // number's size, or as two, the number the smaller.
    auto glued = [&](const TextItem& it) {
      const std::string_view t = trim(it.text);
      size_t d = 0;
      while (d < t.size() && d < 4 && digit(t[d])) ++d;
      return d >= 1 && d <= 3 && names_link(t.substr(d)) && it.font_size && items[0].font_size &&
             *it.font_size < 0.85f * *items[0].font_size;
    };
    bool raised = false;
    for (size_t k = 1; k < items.size() && !raised; ++k) {
      const auto &mark = items[k - 1], &link = items[k];
      raised = glued(link) || (is_note_number(trim(mark.text)) && names_link(link.text) && mark.font_size &&
                               link.font_size && *mark.font_size < 0.85f * *link.font_size);
    }
    if (!raised) return false;
    // The row right above it, across its width (a stamp turned up the
    // margin beside the rows is none).
    std::optional<size_t> up;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y + L[j].height <= L[i].y + 0.5f * L[i].height &&
          L[j].x < L[i].x + L[i].width && L[i].x < L[j].x + L[j].width &&
          std::none_of(L[j].items.begin(), L[j].items.end(), [](const TextItem& it) { return it.rotation != 0; }) &&
          (!up || L[j].y + L[j].height > L[*up].y + L[*up].height))
        up = j;
    if (!up || !(L[*up].size < body_size - 0.25f) || !note_or_entry(*up)) return false;
    const float gap = L[i].y - (L[*up].y + L[*up].height);
    return gap >= 0 && gap <= 2 * std::max(L[i].height, 1.0f);
  };
  // On the document's last page, a copyright as the page's last line, the
  // page's folio right under it (no more than three lines' white between),
  // closes the text: a manual's last words pushed down to the foot
  // ("Copyright (c) 1995-1998 by ..."), as a title page's foot is the
  // title's. A foot stands beside its folio or under it, or has none.
  // A document of one page, first and last, has no foot that others repeat:
  // its copyright as its last line closes it, folio or none (a form's
  // template naming its version, date and author at the sheet's foot).
  auto closing_copyright = [&](size_t i) {
    if (!last_page || !copyright_only[i] || L[i].y + L[i].height / 2 < page.height / 2) return false;
    const float bottom = L[i].y + L[i].height;
    if (!one_page_document && !(page.folio_under && *page.folio_under >= bottom &&
                                   *page.folio_under - bottom < 3 * std::max(body_size, L[i].height)))
      return false;
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y + 0.5f * L[j].height > bottom) return false;
    return true;
  };
  // A link with the page's running foot under it, its folio first or last
  // on its line and no mark of a head or foot in its words, stands inside
  // the foot: the text's last line (an example's address after the note
  // that names it, "http://.../cone-dir_02.pst" over "chapter-name 101").
  // A foot's link stands beside its folio or under it.
  auto over_a_foot = [&](size_t i) {
    if (!names_link(L[i].text) || L[i].y + L[i].height / 2 < page.height / 2) return false;
    std::optional<size_t> next;  // the line right under it
    for (size_t j = 0; j < L.size(); ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y >= L[i].y + L[i].height &&
          (!next || L[j].y < L[*next].y))
        next = j;
    if (!next || boiler[*next] || L[*next].items.size() < 2 || letter_count(L[*next].text) < 4) return false;
    const auto& items = L[*next].items;
    return folio_figures(trim(items.front().text)) || folio_figures(trim(items.back().text));
  };
  auto furniture = [&](size_t i) {
    return boiler[i] && !title_page_foot(i) && !copyright_heading(i) && !under_a_heading(i) &&
           !closing_copyright(i) && !over_a_foot(i) && !note_by_raised_mark(i) && !notes_row_under_notes(i) &&
           char_count(trim(L[i].text)) <= 200 && !bulleted_item(L[i].text) && !prose(i) && !under_text(i) &&
           !over_text(i) && !named_after_a_colon(i) && !closes_a_block(i) && !in_step(i) &&
           !is_credit_line(L[i].text) && !display(i) && !framed(L[i], page.graphics) && !ends_a_scale(page, i) &&
           !note_or_entry(i) && (!by_years[i] || smaller_than_inside(i)) &&
           !against_a_picture(page, L[i], body_size) && !address_framed_by_link(i) && !beside_text(i);
  };
  // Furniture lines stacked at the edge do not part one another from the
  // page's text, but a line that is no furniture does: the last line of a
  // reference list with a link stays text when the line before it also
  // holds a link and the body's text above them both.
  // Whether a line is furniture depends on the page's lines alone, not on
  // the round: each line is asked once.
  std::vector<int8_t> is_furniture(L.size(), -1);
  std::vector<bool> skip = boiler;
  for (size_t round = 0; round <= L.size(); ++round) {
    out.clear();
    for (size_t i : isolated_edge_lines(page, body_size, skip)) {
      if (is_furniture[i] < 0) is_furniture[i] = furniture(i) ? 1 : 0;
      if (is_furniture[i]) out.insert(i);
    }
    std::vector<bool> next(L.size());
    for (size_t i : out) next[i] = true;
    if (next == skip) break;
    skip = std::move(next);
  }
  return out;
}

static std::vector<std::string> apart_parts(const ProjectedLine& l);

// A head stands apart from the text on its inner side and has no text right
// beyond it: a contents line under the contents' title and a group name
// names a heading too, and a small page puts it in the edge band; a note's
// first line at the page's foot opens with its number and goes on below.
static bool crowded_outside(const ProjectedPage& page, size_t i, float body_size) {
  const auto& L = page.lines;
  bool upper = L[i].y + L[i].height / 2 < page.height / 2;
  // Whether line b stands right beyond line a, and whether it does so only
  // by reaching into a's box: line boxes taller than their pitch (a
  // writer's font boxes) overlap the next row's, which still stands right
  // by the line where it ends (starts) short of the line's middle; a piece
  // of the same row does not.
  auto right_beyond = [&](size_t a, size_t b, bool& overlapping) {
    const float gap = upper ? L[a].y - (L[b].y + L[b].height) : L[b].y - (L[a].y + L[a].height);
    overlapping = false;
    if (gap >= 0) return gap < 0.5f * body_size;
    const float middle = L[a].y + 0.5f * L[a].height;
    overlapping = upper ? L[b].y < L[a].y && L[b].y + L[b].height < middle
                        : L[b].y > middle && L[b].y + L[b].height > L[a].y + L[a].height;
    return overlapping;
  };
  for (size_t j = 0; j < L.size(); ++j) {
    if (j == i || trim(L[j].text).empty()) continue;
    bool overlapping = false;
    if (!right_beyond(i, j, overlapping)) continue;
    if (!overlapping) return true;
    // Rows whose boxes overlap crowd the line where they read as a
    // paragraph's: a third row goes on beyond them, or the first of the two
    // is set in one part. A foot of two lines overlaps so too, its first
    // set apart in parts (a school's name at the left, the author's at the
    // right, over the date).
    if (apart_parts(L[upper ? j : i]).empty()) return true;
    for (size_t k = 0; k < L.size(); ++k) {
      bool further = false;
      if (k != i && k != j && !trim(L[k].text).empty() && right_beyond(j, k, further)) return true;
    }
  }
  return false;
}

// Three pieces or more on line i, two of them starting where pieces of a
// line of three or more start within four lines' height above it (or
// below it).
static bool shares_columns(const std::vector<ProjectedLine>& L, size_t i, bool below) {
  auto pieces = [](const ProjectedLine& l) {
    return std::count_if(l.items.begin(), l.items.end(),
                         [](const TextItem& it) { return !is_blank(it.text); });
  };
  if (pieces(L[i]) < 3) return false;
  const float reach = 4 * std::max(L[i].height, 1.0f);
  for (size_t j = 0; j < L.size(); ++j) {
    float gap = below ? L[j].y - (L[i].y + L[i].height) : L[i].y - (L[j].y + L[j].height);
    if (j == i || gap < 0 || gap > reach || pieces(L[j]) < 3) continue;
    size_t aligned = 0;
    for (const auto& a : L[i].items)
      if (!is_blank(a.text) && std::any_of(L[j].items.begin(), L[j].items.end(), [&](const TextItem& b) {
            return !is_blank(b.text) && std::fabs(a.x - b.x) <= 2;
          }))
        ++aligned;
    if (aligned >= 2) return true;
  }
  return false;
}

// A table's row: its columns kept from a row above it (a glossary's last
// entry under the white that parts its groups). A head or foot keeps no
// columns with the text.
static bool row_under_columns(const ProjectedPage& page, size_t i) {
  return shares_columns(page.lines, i, false);
}

// The numbers a running head or foot may carry as its page's at its start
// and at its end: one to four digits set apart by white space from a text
// with letters ("2  A. Author et al.", "Short title 17", both in "6
// IMPLEMENTATION 13"), the one at the start first.
static std::vector<int> edge_numbers(std::string_view text) {
  auto t = trim(text);
  auto has_letter = [](std::string_view s) {
    for (char32_t c : utf8_decode(s))
      if (is_alpha(c)) return true;
    return false;
  };
  std::vector<int> out;
  size_t first_space = t.find_first_of(" \t"), last_space = t.find_last_of(" \t");
  if (first_space == std::string_view::npos) return out;
  std::string_view head = t.substr(0, first_space), tail = t.substr(last_space + 1);
  if (folio_figures(head) && has_letter(t.substr(first_space))) out.push_back(std::stoi(std::string(head)));
  if (folio_figures(tail) && has_letter(t.substr(0, last_space))) out.push_back(std::stoi(std::string(tail)));
  return out;
}

// The page number a running head or foot carries at its start or end.
static std::optional<int> edge_page_number(std::string_view text) {
  auto n = edge_numbers(text);
  if (n.empty()) return std::nullopt;
  return n.front();
}

// The number at a line's end where it opens with one too: "6 IMPLEMENTATION
// 13" is section 6's head on page 13.
static std::optional<int> end_number_after_a_leading_one(std::string_view text) {
  auto t = trim(text);
  size_t first_space = t.find_first_of(" \t"), last_space = t.find_last_of(" \t");
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  std::string_view head = t.substr(0, first_space), tail = t.substr(last_space + 1);
  if (!folio_figures(head) || !folio_figures(tail)) return std::nullopt;
  for (char32_t c : utf8_decode(t.substr(first_space, last_space - first_space)))
    if (is_alpha(c)) return std::stoi(std::string(tail));
  return std::nullopt;
}

// A note at a page's foot: a number, then a sentence of its own ("3 Fonts
// are configured in the configuration file."). A head ends in no full stop
// but for an abbreviation ("2  A. Author et al.").
static bool reads_as_note(std::string_view text) {
  auto t = trim(text);
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits > 4) return false;
  auto rest = trim(t.substr(digits));
  if (rest.empty()) return false;
  auto ends = utf8_decode(rest);
  char32_t last = ends.back();
  if (last != U'.' && last != U'\u3002' && last != U'!' && last != U'?' && last != U')') return false;
  size_t words = 0, start = 0;
  std::string_view last_word;
  for (size_t k = 0; k <= rest.size(); ++k)
    if (k == rest.size() || rest[k] == ' ') {
      if (k > start) {
        ++words;
        last_word = rest.substr(start, k - start);
      }
      start = k + 1;
    }
  if (last_word == "al." || last_word == "Jr." || last_word == "Inc.") return false;
  return words >= 4;
}

static bool note_under_its_rule(const ProjectedPage& page, size_t i);
static std::vector<std::u32string> letter_words(std::string_view s);

// A numbered list broken over a page ends one page with "9 …" and opens the
// next with "10 …", stepping like folios; the line next inwards then carries
// the number before (at a foot) or after (at a head), which a head never has.
static bool in_numbered_run(const std::vector<ProjectedLine>& L, size_t i, int n, bool top) {
  std::optional<size_t> next;
  for (size_t k = 0; k < L.size(); ++k) {
    if (k == i || (top ? L[k].y <= L[i].y : L[k].y >= L[i].y)) continue;
    if (!next || (top ? L[k].y < L[*next].y : L[k].y > L[*next].y)) next = k;
  }
  if (!next) return false;
  auto t = trim(L[*next].text);
  size_t d = 0;
  while (d < t.size() && d < 5 && t[d] >= '0' && t[d] <= '9') ++d;
  if (d == 0 || d > 4 || d == t.size() || t[d] != ' ') return false;
  return std::stoi(std::string(t.substr(0, d))) == (top ? n + 1 : n - 1);
}

// A line whose first or last run is a number alone, set apart from the
// rest by more than two ems: a folio flushed to the margin, not a label's
// number ("Case 3", a slide's title). Gives the line's first and last
// runs, left to right, where it is.
struct LineEnds {
  const TextItem* first;
  const TextItem* last;
};
static std::optional<LineEnds> folio_ends_set_apart(const ProjectedLine& l) {
  std::vector<const TextItem*> items;
  for (const auto& it : l.items)
    if (!is_blank(it.text)) items.push_back(&it);
  if (items.size() < 2) return std::nullopt;
  std::stable_sort(items.begin(), items.end(),
                   [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
  auto figure = [](const TextItem* it) { return folio_figures(trim(it->text)); };
  const float em = std::max(l.size, 1.0f);
  const TextItem *first = items[0], *second = items[1], *last = items.back(),
                 *before = items[items.size() - 2];
  if ((figure(last) && last->x - (before->x + before->width) > 2 * em) ||
      (figure(first) && second->x - (first->x + first->width) > 2 * em))
    return LineEnds{first, last};
  return std::nullopt;
}

static bool folio_set_apart(const ProjectedLine& l) { return folio_ends_set_apart(l).has_value(); }

// A foot line that opens or ends with a number alone at the page's middle,
// set apart from words with no figure by more than two ems: a folio centred
// under the text, the words beside it a mark of the page's own (a label at
// the margin), not the folio's foot. A date beside it (a head's "31 August,
// 2003", whose other parts the line lost) is the head's.
// Gives the folio's item in the line.
static std::optional<size_t> words_beside_a_centred_folio(const ProjectedPage& page, const ProjectedLine& l) {
  const float width = page.width;
  if (width <= 0 || l.y < 0.5f * page.height) return std::nullopt;
  const auto ends = folio_ends_set_apart(l);
  if (!ends) return std::nullopt;
  for (const TextItem* folio : {ends->first, ends->last}) {
    if (!folio_figures(trim(folio->text)) || std::fabs(folio->x + 0.5f * folio->width - 0.5f * width) > 0.03f * width)
      continue;
    if (std::any_of(l.items.begin(), l.items.end(), [&](const TextItem& it) {
          return &it != folio && std::any_of(it.text.begin(), it.text.end(), digit);
        }))
      return std::nullopt;
    return size_t(folio - l.items.data());
  }
  return std::nullopt;
}

void NumberedHeadTally::add(const ProjectedPage& page, float body_size) {
  const auto& L = page.lines;
  std::vector<bool> none(L.size(), false);
  std::vector<Numbered> found;
  for (size_t i : isolated_edge_lines(page, body_size, none, true)) {
    // Headings are larger than the body text; running heads are not, but
    // where most of a document is small print (listings) the text's own
    // size reads larger: a line carrying its section's number and the
    // folio then still counts, by the folio.
    // A line a step over it and no more (a file's foot in the document's
    // own size, the text's measured smaller by its listings) counts too, but
    // only beside the same words, digits aside, on the next page, and at the
    // page's top only with its folio set apart: a slide's title numbered
    // with the slides ("Case 3") is none.
    const auto end = end_number_after_a_leading_one(L[i].text);
    const bool larger = body_size > 0 && L[i].size > body_size + 0.5f;
    const bool a_step_larger =
        larger && L[i].size <= 1.15f * body_size && (L[i].y > 0.5f * page.height || folio_set_apart(L[i]));
    if (larger && !end && !a_step_larger) continue;
    if (char_count(trim(L[i].text)) > 200 || is_credit_line(L[i].text)) continue;
    auto n = edge_page_number(L[i].text);
    if (!n || opens_with_note_mark(L[i])) continue;
    // A table's row at the page's edge ends in a figure of its own (a glyph
    // table's "digit 2" over the next page's "digit 3"), stepping with the
    // pages only by chance. Asked after the cheap test: it scans the page.
    if (row_under_columns(page, i)) continue;
    // A note under the notes' rule is no folio, though its number steps like
    // the pages' (a note of the same words on every page, one a page).
    const bool note = reads_as_note(L[i].text);
    if (note && L[i].y > 0.5f * page.height && note_under_its_rule(page, i)) continue;
    // A line with text right beyond it counts only when it comes back: a
    // head set over two lines does, a note going on below its first line
    // does not.
    const bool top = L[i].y < 0.5f * page.height;
    const auto folio = words_beside_a_centred_folio(page, L[i]);
    found.push_back({i, *n, repeat_key(trim(L[i].text)), note || crowded_outside(page, i, body_size), L[i].y,
                     top, in_numbered_run(L, i, *n, top), end.value_or(-1), larger, a_step_larger,
                     folio.has_value(), folio.value_or(0)});
  }
  pages_.push_back({page.page_number, std::move(found)});
}

// Of the lines taken for heads on one page, only the outermost in each half:
// the topmost above, the lowest below. A chapter's heading set under the head
// (which repeats it, or whose chapter number steps from the page before's)
// is the page's text.
struct EdgeMark {
  size_t line;
  float y;
  bool top;
  // The line's words, to tell a head set again beside itself, where it is
  // set in a legible size.
  std::string_view key = {};
};
static std::set<size_t> outermost_heads(const std::vector<EdgeMark>& marks) {
  std::optional<EdgeMark> up, down;
  for (const auto& m : marks) {
    if (m.top && (!up || m.y < up->y)) up = m;
    if (!m.top && (!down || m.y > down->y)) down = m;
  }
  // A head set again at the page's other side, level with itself (the
  // contents' title over each of their columns), goes with it.
  std::set<size_t> out;
  for (const std::optional<EdgeMark>& edge : {up, down}) {
    if (!edge) continue;
    out.insert(edge->line);
    if (edge->key.empty()) continue;
    for (const auto& m : marks)
      if (m.top == edge->top && m.key == edge->key && std::fabs(m.y - edge->y) <= 0.5f) out.insert(m.line);
  }
  return out;
}

std::vector<std::set<size_t>> NumberedHeadTally::finish(
    std::vector<std::vector<std::pair<size_t, size_t>>>* folios) const {
  std::vector<std::set<size_t>> out(pages_.size());
  if (folios) folios->assign(pages_.size(), {});
  // Notes numbered one a page step like page numbers. A note reads as a
  // sentence and its text seldom comes back, where a head's comes back on
  // every page or every other one. Where a note's words do come back (a
  // warning noted on each page it holds on), its number still falls behind
  // the page's on a page with no note and runs ahead on one with two, where
  // a folio keeps one distance from the page's place over the document.
  std::map<std::string, size_t> pages_with;
  std::map<std::string, std::set<int64_t>> offsets;
  for (const auto& [number, lines] : pages_) {
    std::set<std::string> keys;
    for (const auto& l : lines) {
      keys.insert(l.key);
      if (l.note) offsets[l.key].insert(int64_t(l.number) - int64_t(number));
    }
    for (const auto& k : keys) ++pages_with[k];
  }
  // Words beside a centred folio are the page's own but where they come
  // back on another page.
  auto recurs = [&](const Numbered& l) {
    if (l.beside_centred_folio && pages_with[l.key] < 2) return false;
    return !l.note || (pages_with[l.key] >= 2 && offsets[l.key].size() == 1);
  };
  // A line with figures at both ends whose end steps with the end of a
  // line on the page before or after carries its folio at its end ("4 An
  // antiprism as a fan 8"): the figure it opens with is its section's, which
  // steps with the next section's heading set at the text's size under the
  // next page's head ("5 List of all optional arguments"), not with the pages.
  std::set<const Numbered*> folio_at_end;
  for (size_t p = 0; p + 1 < pages_.size(); ++p) {
    const int64_t step = int64_t(pages_[p + 1].first) - int64_t(pages_[p].first);
    if (step < 1) continue;
    for (const auto& a : pages_[p].second)
      for (const auto& b : pages_[p + 1].second)
        if (a.end >= 0 && b.end >= 0 && int64_t(b.end) - a.end == step) {
          folio_at_end.insert(&a);
          folio_at_end.insert(&b);
        }
  }
  std::vector<std::pair<std::pair<size_t, const Numbered*>, std::pair<size_t, const Numbered*>>> pairs;
  for (size_t p = 0; p + 1 < pages_.size(); ++p) {
    int64_t step = int64_t(pages_[p + 1].first) - int64_t(pages_[p].first);
    if (step < 1) continue;
    // A head's number at its start or at its end (a section's number
    // before its title, the folio after it).
    auto steps = [&](const Numbered& a, const Numbered& b) {
      const bool sized = (!a.larger && !b.larger) || (a.step_larger && b.step_larger && a.key == b.key);
      const bool starts =
          sized && !folio_at_end.count(&a) && !folio_at_end.count(&b) && int64_t(b.number) - a.number == step;
      return starts || (a.end >= 0 && b.end >= 0 && int64_t(b.end) - a.end == step);
    };
    for (const auto& a : pages_[p].second)
      for (const auto& b : pages_[p + 1].second)
        if (steps(a, b) && !a.in_list && !b.in_list) {
          // Kept for its words, the line still loses its folio.
          auto take = [&](size_t page, const Numbered& l) {
            if (recurs(l))
              out[page].insert(l.line);
            else if (l.beside_centred_folio && folios)
              (*folios)[page].push_back({l.line, l.folio_item});
          };
          take(p, a);
          take(p + 1, b);
          pairs.push_back({{p, &a}, {p + 1, &b}});
        }
  }
  // The first page's line, paired with the next page's line only, its words
  // set on no other page, rests on its number alone: sharing a few words
  // with its partner but holding more of its own, it is the cover's text
  // set beside its folio (a tagline sharing "type family" with the next
  // page's foot "2 Roboto type family"). A head further on that changes
  // with its chapter shares a word or two with the one before as well, and
  // a first page's own head or foot repeats its partner's words but for one
  // or two.
  std::map<const Numbered*, size_t> partners;
  for (const auto& [a, b] : pairs) ++partners[a.second], ++partners[b.second];
  auto words_of = [](const std::string& key) {
    std::set<std::u32string> out;
    for (auto& w : letter_words(key))
      if (w.size() >= 2) out.insert(std::move(w));
    return out;
  };
  for (const auto& [a, b] : pairs) {
    const auto wa = words_of(a.second->key), wb = words_of(b.second->key);
    size_t shared = 0;
    for (const auto& w : wa) shared += wb.count(w);
    if (shared == 0) continue;
    for (const auto& [side, own] : {std::pair{a, wa.size() - shared}, std::pair{b, wb.size() - shared}})
      if (side.first == 0 && own > shared && partners[side.second] == 1 && pages_with[side.second->key] == 1)
        out[side.first].erase(side.second->line);
  }
  for (size_t p = 0; p < pages_.size(); ++p) {
    if (out[p].size() < 2) continue;
    std::vector<EdgeMark> marks;
    for (const auto& l : pages_[p].second)
      if (out[p].count(l.line)) marks.push_back({l.line, l.y, l.top});
    out[p] = outermost_heads(marks);
  }
  return out;
}

std::vector<std::set<size_t>> numbered_running_lines(const std::vector<ProjectedPage>& pages,
                                                     float body_size) {
  return tally_pages<NumberedHeadTally>(pages, body_size);
}

// The keys of a line's parts set apart by more than two ems, left to right;
// none for a line in one part.
static std::vector<std::string> apart_parts(const ProjectedLine& l) {
  std::vector<const TextItem*> items;
  for (const auto& it : l.items)
    if (!is_blank(it.text)) items.push_back(&it);
  std::stable_sort(items.begin(), items.end(),
                   [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
  const float em = std::max(l.size, 1.0f);
  std::vector<std::string> parts;
  std::string part;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0 && items[k]->x - (items[k - 1]->x + items[k - 1]->width) > 2 * em) {
      parts.push_back(to_lower(heading_text_normalise(trim(part))));
      part.clear();
    }
    part += (part.empty() ? "" : " ") + items[k]->text;
  }
  if (parts.empty()) return parts;
  parts.push_back(to_lower(heading_text_normalise(trim(part))));
  return parts;
}

// A heading's words set again right beside it, with the page's text going
// on beyond them (a web page's picture whose alt text repeats the article's
// title under it): the page's own text, though the line stands in an edge
// band and names a heading. A head stands outermost on its page, none of
// the page's text beyond it.
static bool repeats_the_heading_beside_it(const ProjectedPage& page, size_t i, float body_size) {
  const auto& L = page.lines;
  const bool top = L[i].y + 0.5f * L[i].height < 0.5f * page.height;
  std::optional<size_t> above, below;
  bool beyond = false;
  for (size_t j = 0; j < L.size(); ++j) {
    if (j == i || trim(L[j].text).empty()) continue;
    const bool up = L[j].y + L[j].height <= L[i].y + 0.5f * L[i].height && L[j].y < L[i].y;
    const bool down = L[j].y >= L[i].y + 0.5f * L[i].height;
    if (up && (!above || L[j].y > L[*above].y)) above = j;
    if (down && (!below || L[j].y < L[*below].y)) below = j;
    beyond = beyond || (top ? up : down);
  }
  if (!beyond) return false;
  const std::string key = to_lower(heading_text_normalise(trim(L[i].text)));
  for (auto n : {above, below})
    if (n && L[*n].size > body_size + 0.5f && to_lower(heading_text_normalise(trim(L[*n].text))) == key)
      return true;
  return false;
}

// A contents line's page number at its end, after white or a leader's
// stop, a letter before it: short titles too ("D Index 51"), which a
// contents page's count leaves out. A section's number after its title
// ("All of the options 1.2", a head's) is none.
static bool ends_in_entry_page(std::string_view t) {
  size_t d = t.size();
  while (d > 0 && digit(t[d - 1])) --d;
  if (d == t.size() || t.size() - d > 4 || d < 2) return false;
  if (t[d - 1] != ' ' && !(t[d - 1] == '.' && (t[d - 2] == '.' || t[d - 2] == ' '))) return false;
  const std::u32string title = utf8_decode(t.substr(0, d));
  return std::any_of(title.begin(), title.end(), [](char32_t c) { return is_alpha(c); });
}

// Whether a piece to the right of line i on its row, its middle within
// half a line of i's, ends in a contents entry's page.
static bool entry_page_beside(const std::vector<ProjectedLine>& L, size_t i) {
  const float mid = L[i].y + 0.5f * L[i].height;
  for (size_t j = 0; j < L.size(); ++j)
    if (j != i && L[j].x >= L[i].x + L[i].width &&
        std::fabs(L[j].y + 0.5f * L[j].height - mid) <= 0.5f * L[i].height &&
        ends_in_entry_page(trim(L[j].text)))
      return true;
  return false;
}

namespace {
// An e-mail address in the text: a letter or figure on either side of an
// "@", a dot inside what follows it.
bool holds_mail_address(std::string_view t) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = t.find('@'); at != std::string_view::npos; at = t.find('@', at + 1)) {
    if (at == 0 || !word_char(t[at - 1])) continue;
    size_t end = at + 1;
    while (end < t.size() && (word_char(t[end]) || t[end] == '.' || t[end] == '-')) ++end;
    while (end > at + 1 && t[end - 1] == '.') --end;
    const auto host = t.substr(at + 1, end - at - 1);
    const size_t dot = host.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < host.size()) return true;
  }
  return false;
}
}  // namespace

void HeadingHeadTally::add(const ProjectedPage& page, float body_size) {
  edges_.emplace_back();
  page_numbers_.push_back(page.page_number);
  text_tops_.push_back(std::numeric_limits<float>::infinity());
  closing_titles_.emplace_back();
  if (!(body_size > 0)) return;
  for (const auto& l : page.lines) {
    if (!(l.size > body_size + 0.5f) || l.in_region) continue;
    std::string key = to_lower(heading_text_normalise(trim(l.text)));
    // A wide letter of a script written without spaces is a word's half
    // ("目录" is two): it counts as two towards a title's length.
    size_t width = 0;
    for (char32_t c : utf8_decode(key)) width += is_cjk_wide(c) ? 2 : 1;
    // A mail address set large under the title names where to write, no
    // heading: a note at the foot giving it again is the note's own line.
    const bool address = key.find(' ') == std::string::npos && holds_mail_address(key);
    if (width >= 4 && !address) titles_.emplace(std::move(key), edges_.size() - 1);
  }
  const auto& L = page.lines;
  std::vector<bool> none(L.size(), false);
  // A contents page, or the page a contents runs on to (its last two
  // entries, too few for a contents page of their own).
  const bool contents_page = is_toc_page(L);
  const bool contents_run_on = contents_before_;
  contents_before_ = contents_page;
  for (size_t i : isolated_edge_lines(page, body_size, none, true)) {
    if (L[i].size > body_size + 0.5f || char_count(trim(L[i].text)) > 200) continue;
    if (crowded_outside(page, i, body_size) || row_under_columns(page, i)) continue;
    if (repeats_the_heading_beside_it(page, i, body_size)) continue;
    const auto t = trim(L[i].text);
    if (bulleted_item(t)) continue;
    // A sentence naming a copyright after the title it names ("THE TITLE.
    // Copyright © 2008 by ...") opens a copyright page; a head names no
    // source in a sentence of its own.
    if (names_a_source(t, {}) && sentence_of_ten_words(utf8_decode(t))) continue;
    // A note's raised number opening the line is no folio: a footnote that
    // names the document's title is the page's text. At the foot it is a
    // note whatever else it names (a page of the site whose address the
    // title page sets large, its other words those of the other notes).
    const bool note = opens_with_note_mark(L[i]);
    if (note && L[i].y > 0.5f * page.height) continue;
    std::vector<int> numbers = note ? std::vector<int>{} : edge_numbers(t);
    const bool figure = folio_figures(t);
    if (figure) numbers.push_back(std::stoi(std::string(t)));
    Edge e;
    e.key = to_lower(heading_text_normalise(t));
    e.parts = apart_parts(L[i]);
    e.line = i;
    e.y = L[i].y;
    e.em = body_size;
    e.size = L[i].size;
    // A line of figures alone has no space, and one with a space has its
    // figures at its ends only: two at most.
    for (int n : numbers)
      if (e.number_count < e.numbers.size()) e.numbers[e.number_count++] = n;
    e.folio = !numbers.empty() || lower_roman_folio(t) || figure;
    e.top = L[i].y < 0.5f * page.height;
    e.contents_entry = (contents_page || contents_run_on) && ends_in_entry_page(t);
    // An entry's label set apart from its title ("Appendix D." before
    // "Illustrations, Tables, Graphs 33") is a piece of its own: the
    // entry's page ends the piece beside it on the row.
    if ((contents_page || contents_run_on) && !e.contents_entry)
      e.contents_entry = entry_page_beside(L, i);
    e.first = e.top;
    for (size_t j = 0; j < L.size() && e.first; ++j)
      if (j != i && !trim(L[j].text).empty() && L[j].y + L[j].height <= L[i].y) e.first = false;
    if (!numbers.empty() && !figure) {
      e.folio_beyond = !e.top && page.folio_under && *page.folio_under >= L[i].y + L[i].height;
      for (size_t j = 0; j < L.size() && !e.folio_beyond; ++j)
        e.folio_beyond = j != i && folio_figures(trim(L[j].text)) &&
                         (e.top ? L[j].y + L[j].height <= L[i].y : L[j].y >= L[i].y + L[i].height);
    }
    edges_.back().push_back(std::move(e));
  }
  float& text_top = text_tops_.back();
  std::optional<size_t> last;
  for (size_t i = 0; i < L.size(); ++i) {
    if (trim(L[i].text).empty() ||
        std::any_of(edges_.back().begin(), edges_.back().end(), [&](const Edge& e) { return e.line == i; }))
      continue;
    text_top = std::min(text_top, L[i].y);
    if (!last || L[i].y + L[i].height > L[*last].y + L[*last].height) last = i;
  }
  // Only at the page's foot, under its last quarter's top: a chapter's
  // heading alone atop its page ends the text there too, and the next
  // page's head names it.
  if (last && L[*last].size > body_size + 0.5f && !L[*last].in_region && L[*last].y >= 0.75f * page.height) {
    std::string key = to_lower(heading_text_normalise(trim(L[*last].text)));
    if (char_count(key) >= 4) closing_titles_.back() = std::move(key);
  }
}

// The runs of letters of a line, lower-cased as its key is.
static std::vector<std::u32string> letter_words(std::string_view s) {
  std::vector<std::u32string> words;
  std::u32string w;
  for (char32_t c : utf8_decode(s)) {
    if (is_alpha(c)) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

// Whether the title stands in the key as words of its own: a heading's
// words ending another word ("titel" in "schmutztitel") do not name it.
// Scripts written without spaces join no words so.
static bool holds_as_words(std::string_view key, std::string_view title) {
  if (title.empty()) return false;
  auto joins = [](char32_t a, char32_t b) {
    return is_alnum(a) && is_alnum(b) && !is_cjk_wide(a) && !is_cjk_wide(b);
  };
  const char32_t first = first_char(title), last = last_char(title);
  for (size_t at = key.find(title); at != std::string_view::npos; at = key.find(title, at + 1)) {
    const size_t end = at + title.size();
    if ((at == 0 || !joins(last_char(key.substr(0, at)), first)) &&
        (end == key.size() || !joins(last, first_char(key.substr(end)))))
      return true;
  }
  return false;
}

std::vector<std::set<size_t>> HeadingHeadTally::finish() const {
  constexpr size_t kNoLine = std::numeric_limits<size_t>::max();
  std::vector<std::set<size_t>> out(edges_.size());
  if (titles_.empty()) return out;
  // A head's words beside the heading it repeats are a head's too: a folio, a
  // chapter's label, a book's title, which come back at the edges of two
  // other pages or more, or name headings themselves. A line of the page's
  // text naming a heading holds words of its own.
  std::map<std::u32string, size_t> edge_pages;
  for (const auto& page : edges_) {
    std::set<std::u32string> words;
    for (const auto& e : page)
      for (auto& w : letter_words(e.key)) words.insert(std::move(w));
    for (const auto& w : words) ++edge_pages[w];
  }
  // Each heading's letters counted once: every edge line of the document is
  // matched against every heading, so this is the tally's inner loop.
  std::vector<std::pair<const std::string*, size_t>> titles;
  titles.reserve(titles_.size());
  std::vector<size_t> title_pages;
  title_pages.reserve(titles_.size());
  for (const auto& [t, page] : titles_) {
    titles.emplace_back(&t, letter_count(t));
    title_pages.push_back(page);
  }
  std::vector<const std::string*> longest_first;
  for (const auto& [t, page] : titles_) longest_first.push_back(&t);
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  // Letters of the words in the line's part holding the heading (a head's
  // parts set apart are read alone), every heading it holds aside, that are
  // neither a folio nor words of two other pages' edges.
  auto letters_not_a_heads = [&](std::string scope) {
    for (const std::string* t : longest_first)
      for (size_t at = scope.find(*t); at != std::string::npos; at = scope.find(*t, at + 1))
        scope.replace(at, t->size(), " ");
    size_t n = 0;
    for (const auto& w : letter_words(scope)) {
      const bool roman = std::all_of(w.begin(), w.end(), [](char32_t c) { return c < 0x80; }) &&
                         lower_roman_folio(std::string(w.begin(), w.end()));
      auto seen = edge_pages.find(w);
      if (!roman && (seen == edge_pages.end() || seen->second < 3)) n += w.size();
    }
    return n;
  };
  // The part holding the heading, and the line's other parts apart.
  auto part_with = [](const Edge& e, const std::string& title) -> const std::string* {
    for (const auto& part : e.parts)
      if (part.find(title) != std::string::npos) return &part;
    return nullptr;
  };
  auto own_letters = [&](const Edge& e, const std::string& title) {
    const std::string* part = part_with(e, title);
    return letters_not_a_heads(part ? *part : e.key);
  };
  // A foot that sets a name apart beside a letter's sender's address,
  // telephone and mail (an invoice's foot under the sender's name as its
  // heading) holds far more words of its own in its other parts than the
  // name: the page's text, though one part repeats a heading. A head's other
  // parts are a folio, a book's title or a chapter's label, words of many
  // pages' edges.
  auto others_own_letters = [&](const Edge& e, const std::string& title) {
    const std::string* holder = part_with(e, title);
    size_t n = 0;
    if (holder)
      for (const auto& part : e.parts)
        if (&part != holder) n += letters_not_a_heads(part);
    return n;
  };
  // A folio keeps one distance from its page's place over the document (or
  // over its front matter, its body): the distances of the figures the edge
  // lines carry, by the pages they stand on. A figure at the edge of a
  // heading or a contents line under the page's head ("1 List of keys"
  // under "References 5") keeps a distance no other page's figure keeps.
  // Sorted (distance, page) pairs, each once: a long document's edges
  // carry a figure or two a page, and a tree of them held several times
  // the tally's own room.
  std::vector<std::pair<int64_t, size_t>> distances;
  size_t numbered_pages = 0;
  for (size_t p = 0; p < edges_.size(); ++p) {
    const size_t before = distances.size();
    for (const auto& e : edges_[p])
      for (int n : e.figures()) distances.emplace_back(int64_t(n) - int64_t(page_numbers_[p]), p);
    if (distances.size() > before) ++numbered_pages;
  }
  std::sort(distances.begin(), distances.end());
  distances.erase(std::unique(distances.begin(), distances.end()), distances.end());
  // A line with a figure at each end carries its folio at one of them, the
  // one keeping the distance more pages keep ("3 Examples 8", its end); the
  // other is its section's number, whose distance is no folio's: the next
  // section's heading under the head of the page after ("4 List of all
  // optional arguments" under "References 9") keeps it by chance. And where
  // a line at a page's edge keeps a distance three pages keep or more, its
  // figure is that page's folio: the figures of the other lines at that
  // edge are none ("1 Introduction" under "1 Introduction 4"), though two
  // such headings' numbers keep one distance by chance.
  {
    auto tally = [](const std::vector<std::pair<int64_t, size_t>>& pairs) {
      std::map<int64_t, size_t> pages_at;
      for (const auto& [d, p] : pairs) ++pages_at[d];
      return pages_at;
    };
    auto pages_at = tally(distances);
    // Per page, per edge line: the distances of the figures it keeps.
    std::vector<std::vector<std::vector<int64_t>>> kept(edges_.size());
    std::vector<std::pair<int64_t, size_t>> pairs;
    for (size_t p = 0; p < edges_.size(); ++p)
      for (const auto& e : edges_[p]) {
        const auto figures = e.figures();
        std::array<int64_t, 2> d{};
        for (size_t k = 0; k < figures.size(); ++k) d[k] = int64_t(figures[k]) - int64_t(page_numbers_[p]);
        auto& own = kept[p].emplace_back();
        for (size_t k = 0; k < figures.size(); ++k)
          if (figures.size() < 2 || pages_at[d[k]] >= pages_at[d[1 - k]]) {
            own.push_back(d[k]);
            pairs.emplace_back(d[k], p);
          }
      }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    pages_at = tally(pairs);
    distances.clear();
    for (size_t p = 0; p < edges_.size(); ++p) {
      auto folio = [&](size_t k) {
        return std::any_of(kept[p][k].begin(), kept[p][k].end(), [&](int64_t d) { return pages_at[d] >= 3; });
      };
      std::array<bool, 2> held{};  // by side: the top, the foot
      for (size_t k = 0; k < edges_[p].size(); ++k)
        if (folio(k)) held[edges_[p][k].top ? 0 : 1] = true;
      for (size_t k = 0; k < edges_[p].size(); ++k)
        if (!held[edges_[p][k].top ? 0 : 1] || folio(k))
          for (int64_t d : kept[p][k]) distances.emplace_back(d, p);
    }
    std::sort(distances.begin(), distances.end());
    distances.erase(std::unique(distances.begin(), distances.end()), distances.end());
  }
  const uint32_t last_page =
      page_numbers_.empty() ? 0 : *std::max_element(page_numbers_.begin(), page_numbers_.end());
  auto reads_as_folio = [&](size_t p, const Edge& e) {
    if (!e.folio) return false;
    // Two other pages with figures at their edges show the distance a
    // folio keeps; with fewer, a figure is taken for one.
    if (e.number_count == 0) return true;
    // A line of figures alone beyond it is the page's folio, and the line's
    // figure something else ("4 cubic curves" captioning a drawing over the
    // page's "1").
    // With so few, a figure of four places beyond ten times the document's
    // last page is still none: a year ("..., 2002, 2012" closing the back
    // of a title page).
    if (numbered_pages - 1 < 2)
      return !e.folio_beyond && std::none_of(e.figures().begin(), e.figures().end(), [&](int n) {
        return n >= 1000 && int64_t(n) > 10 * int64_t(last_page);
      });
    for (int n : e.figures()) {
      const int64_t d = int64_t(n) - int64_t(page_numbers_[p]);
      auto from = std::lower_bound(distances.begin(), distances.end(), std::pair<int64_t, size_t>(d, 0));
      // Another page at that distance: the pairs of this distance are more
      // than one, or the one there is another page's.
      for (auto it = from; it != distances.end() && it->first == d; ++it)
        if (it->second != p) return true;
    }
    return false;
  };
  std::vector<float> tops;
  for (float t : text_tops_)
    if (std::isfinite(t)) tops.push_back(t);
  std::sort(tops.begin(), tops.end());
  // Alone, a page has nothing to tell a head by but its form: a line
  // with words of its own beside the heading it names is a head only in a
  // manual page's form, the same word opening and closing it ("shelf(1)
  // general commands manual shelf(1)"). A sheet's line over its title
  // ("informatik 9g | ein informationsblatt | informationsblatt") is the
  // sheet's own.
  auto alone = [&](size_t p) { return tops.size() == (std::isfinite(text_tops_[p]) ? 1u : 0u); };
  auto same_word_at_both_ends = [](std::string_view key) {
    const size_t first_end = key.find(' '), last_begin = key.rfind(' ');
    if (first_end == std::string_view::npos || first_end == last_begin) return false;
    return key.substr(0, first_end) == key.substr(last_begin + 1);
  };
  // Per edge line: whether it names a heading, and whether its words read as
  // a head's (or it is a folio).
  std::vector<std::vector<std::pair<bool, bool>>> read(edges_.size());
  for (size_t p = 0; p < edges_.size(); ++p)
    for (const auto& e : edges_[p]) {
      // A head that repeats a heading is for a good part that heading ("chapter 1. introduction",
      // "book title chapter 1: foundations"); a line of text that merely names a short title ("... the
      // varo program ...") is no head. The rest of a head is under three times the title: a line of four
      // words that ends in a one-word heading ("configuration logic for varo") is a sentence naming it.
      const size_t line_letters = letter_count(e.key);
      bool names = false, head = reads_as_folio(p, e);
      for (const auto& [t, title_letters] : titles) {
        if (4 * title_letters <= line_letters || !holds_as_words(e.key, *t)) continue;
        names = true;
        const size_t own = own_letters(e, *t), others_own = others_own_letters(e, *t);
        if (2 * own < title_letters && others_own <= 2 * title_letters) {
          if (alone(p) && own + others_own > 0 && !same_word_at_both_ends(e.key)) continue;
          head = true;
          break;
        }
      }
      // A head repeats the heading of its page or of one before. A contents
      // page's first or last entry stands at its edge as a head does, apart
      // from the next entry by the white over a chapter's entry, and names
      // a heading as a head does, but one set on a later page only ("1
      // Introduction 4" atop the contents' second page): the contents' own.
      if (names && e.contents_entry) {
        bool named_before = false;
        for (size_t k = 0; k < titles.size() && !named_before; ++k)
          named_before = title_pages[k] <= p && 4 * titles[k].second > line_letters &&
                         holds_as_words(e.key, *titles[k].first);
        names = named_before;
      }
      read[p].push_back({names, head});
    }
  // A line naming a heading with words of its own ("field guide to the
  // lantern") is still a head where it opens its page, nothing above it (a
  // book's title and the chapter's, once), or stands in the place of
  // another page's head (a section's title shortened for the head). Below
  // the text, or under a line of it, it is a line of the page's text that
  // names the heading ("spare wicks for the lantern" under its own heading).
  // The heads' places by page side and height, so that a line is looked up
  // near its own place, not against every page of the document.
  struct Place {
    bool top;
    float y;
    size_t page;
  };
  // A heading that the text ends with, its section all to come, is
  // named again by the section's first line with words of its own: at the
  // foot right under it, or atop the next page (a command reference's
  // usage line under the command's name, a web page's link to more of the
  // section). Such a line is the section's, not a head or foot, unless
  // another page has a head at its height (a chapter's title atop the page
  // after its heading was left at a page's foot), and makes no head's place
  // itself. The heading's words alone again are a copy of it (a picture's
  // caption that repeats the title over it).
  auto opens_section = [&](size_t p, const Edge& e) {
    if (e.top && p == 0) return false;
    const std::string& closing = closing_titles_[e.top ? p - 1 : p];
    return holds_as_words(e.key, closing) && letter_count(e.key) > letter_count(closing);
  };
  std::vector<Place> places;
  for (size_t q = 0; q < edges_.size(); ++q)
    for (size_t k = 0; k < edges_[q].size(); ++k)
      if (read[q][k].second && std::isfinite(edges_[q][k].y) && !opens_section(q, edges_[q][k]))
        places.push_back({edges_[q][k].top, edges_[q][k].y, q});
  auto before = [](const Place& a, const Place& b) { return a.top != b.top ? a.top < b.top : a.y < b.y; };
  std::sort(places.begin(), places.end(), before);
  auto at_a_heads_place = [&](size_t p, const Edge& e) {
    const float reach = 0.5f * e.em;
    if (!std::isfinite(e.y) || !std::isfinite(reach)) return false;
    // The window a little wider than the test, which decides alone.
    auto it = std::lower_bound(places.begin(), places.end(), Place{e.top, e.y - 2 * reach - 1, 0}, before);
    size_t found = SIZE_MAX;
    for (; it != places.end() && it->top == e.top && it->y <= e.y + 2 * reach + 1; ++it) {
      if (it->page == p || it->page == found || !(std::fabs(it->y - e.y) <= reach)) continue;
      if (found != SIZE_MAX) return true;
      found = it->page;
    }
    return false;
  };
  // Of the pages other than `p` that have a top in `page_tops` (all of
  // them, sorted, in `sorted`), how many there are and how many begin at
  // the middle of `e`'s line or below it.
  auto others_below = [](const std::vector<float>& page_tops, const std::vector<float>& sorted, size_t p,
                         const Edge& e) {
    const bool own = std::isfinite(page_tops[p]);
    const size_t others = sorted.size() - (own ? 1 : 0);
    const float line = e.y + 0.5f * e.em;
    size_t below = size_t(sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), line));
    if (own && page_tops[p] >= line) --below;
    return std::pair{others, below};
  };
  // A line opening its page is a head only above where the text begins on
  // half the other pages or more: a line of text at the very top of a page
  // stands where the other pages' text begins. With one other page, that
  // page beginning lower is no evidence of a head for a line with words of
  // its own beside the heading it names: atop the second of two pages
  // ("... book cover (inside)" under the first page's "... book cover
  // (outside)") it opens the page's text. Alone, a page goes by the form
  // above.
  auto above_the_text = [&](size_t p, const Edge& e) {
    const auto [others, below] = others_below(text_tops_, tops, p, e);
    if (others == 0) return same_word_at_both_ends(e.key);
    if (others == 1) return false;
    return 2 * below >= others;
  };
  // A line set atop two pages or more, its figures aside, is a head
  // however the pages begin ("111:2 • Doe et al." on each left page).
  auto figureless = [](std::string_view key) {
    std::string out;
    for (char c : key)
      if (!(c >= '0' && c <= '9')) out += c;
    return out;
  };
  std::map<std::string, size_t> top_keys;
  for (const auto& page : edges_) {
    std::set<std::string> seen;
    for (const auto& e : page)
      if (e.top && seen.insert(figureless(e.key)).second) ++top_keys[figureless(e.key)];
  }
  auto repeats_atop = [&](const Edge& e) { return top_keys[figureless(e.key)] > 1; };
  // Where each page's first line stands, unless it names a heading, is a
  // folio or comes back atop another page: a heading of the page's own set
  // alone atop it ("Acknowledgements") is an edge line too, but the page's
  // text begins there.
  std::vector<float> page_tops(edges_.size()), first_tops;
  for (size_t p = 0; p < edges_.size(); ++p) {
    float top = text_tops_[p];
    for (size_t k = 0; k < edges_[p].size(); ++k)
      if (edges_[p][k].first && !edges_[p][k].folio && !read[p][k].first && !repeats_atop(edges_[p][k]))
        top = std::min(top, edges_[p][k].y);
    page_tops[p] = top;
    if (std::isfinite(top)) first_tops.push_back(top);
  }
  std::sort(first_tops.begin(), first_tops.end());
  // A line naming a heading that opens its page, set atop no other page,
  // no higher than half the other pages' first lines stand, is the page's
  // text: the heading set again over it (a thesis's title atop its
  // abstract), no head above it. A head stands above the text of the pages
  // without one and is the first line of those with one.
  auto where_pages_begin = [&](size_t p, const Edge& e) {
    if (repeats_atop(e) || !e.first || e.folio) return false;
    const auto [others, below] = others_below(page_tops, first_tops, p, e);
    return others >= 2 && 2 * below < others;
  };
  // Over four points and no smaller than most of the body's: a picture of
  // pages shrinks their heads past reading size.
  auto legible = [](const Edge& e) { return e.em > 0 && e.size >= 0.6f * e.em && e.size >= 4.0f; };
  for (size_t p = 0; p < edges_.size(); ++p) {
    std::vector<EdgeMark> marks;
    for (size_t k = 0; k < edges_[p].size(); ++k) {
      const auto& e = edges_[p][k];
      const auto [names, head] = read[p][k];
      // The section's first line is text, and so is every line inward of
      // it: it stands as the outermost mark, for none.
      if (names && opens_section(p, e) && !at_a_heads_place(p, e))
        marks.push_back({kNoLine, e.y, e.top});
      else if (names && at_a_heads_place(p, e))
        marks.push_back({e.line, e.y, e.top, legible(e) ? std::string_view(e.key) : std::string_view()});
      else if (names && (head || (e.first && above_the_text(p, e)))) {
        // The page's text begins with it, and every line inward of it is
        // the text's too.
        const bool begins = where_pages_begin(p, e);
        marks.push_back({begins ? kNoLine : e.line, e.y, e.top,
                         begins || !legible(e) ? std::string_view() : std::string_view(e.key)});
      }
    }
    out[p] = outermost_heads(marks);
    out[p].erase(kNoLine);
  }
  return out;
}

std::vector<std::set<size_t>> heading_running_lines(const std::vector<ProjectedPage>& pages,
                                                    float body_size) {
  return tally_pages<HeadingHeadTally>(pages, body_size);
}

// Whether line b goes on line a's text right below it (down) or right above
// it: the two share columns and stand less than half a line apart.
static bool runs_on(const ProjectedLine& a, const ProjectedLine& b, bool down) {
  if (std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x) <= 0) return false;
  const float gap = down ? b.y - (a.y + a.height) : a.y - (b.y + b.height);
  const float centre = (b.y + 0.5f * b.height) - (a.y + 0.5f * a.height);
  if (down ? centre <= 0.5f * a.height : centre >= -0.5f * a.height) return false;
  return gap < 0.5f * std::max({a.height, b.height, 1.0f});
}

// A line of running text that reads on into the text beside it at the
// leading of a paragraph (the next line below a head's place, the line
// above a foot's) is the body's own: a filler paragraph set alike on each
// page repeats at the same places, where a head or foot stands apart from
// the text by white. Lines that are dropped do not hold one another.
static std::vector<bool> held_by_text(const std::vector<ProjectedLine>& lines, float page_height,
                                      const std::vector<bool>& candidate, const std::set<size_t>& furniture) {
  std::vector<bool> held(lines.size(), false);
  auto kept = [&](size_t j) {
    return !trim(lines[j].text).empty() && !(candidate[j] && !held[j]) && !furniture.count(j);
  };
  // A piece on the line's own baseline beside it whose text reads on right
  // under (over) it: the first (last) row of a table without rules, whose
  // row label ("today") comes back on every page while its other cells
  // change. A head beside a varying piece stands apart from the text by
  // white all the same, and a panel set alike on every page beside the
  // text runs on in lines of its own.
  auto row_runs_on = [&](size_t i, bool down) {
    const auto& l = lines[i];
    for (size_t j = 0; j < lines.size(); ++j)
      if (j != i && !trim(lines[j].text).empty() &&
          (runs_on(l, lines[j], true) || runs_on(l, lines[j], false)))
        return false;
    for (size_t j = 0; j < lines.size(); ++j) {
      if (j == i || !kept(j)) continue;
      const auto& b = lines[j];
      const float h = std::max({l.height, b.height, 1.0f});
      if (std::fabs((b.y + 0.5f * b.height) - (l.y + 0.5f * l.height)) > 0.25f * h) continue;
      if (std::min(l.x + l.width, b.x + b.width) > std::max(l.x, b.x)) continue;
      for (size_t k = 0; k < lines.size(); ++k)
        if (k != i && k != j && kept(k) && runs_on(b, lines[k], down)) return true;
    }
    return false;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!candidate[i] || held[i]) continue;
      const auto& l = lines[i];
      const bool top = in_top_band(l, page_height), bottom = in_bottom_band(l, page_height);
      for (size_t j = 0; j < lines.size() && !held[i]; ++j) {
        if (j == i || !kept(j)) continue;
        if ((top && runs_on(l, lines[j], true)) || (bottom && runs_on(l, lines[j], false)))
          held[i] = changed = true;
      }
      if (!held[i] && ((top && row_runs_on(i, true)) || (bottom && row_runs_on(i, false))))
        held[i] = changed = true;
    }
  }
  return held;
}

// The short rules in a page's lower half, no wider than half the page, that
// may set its notes apart from the text.
namespace {
struct NoteRule {
  float x0, x1, y;
};
}  // namespace
static std::vector<NoteRule> note_rules(float page_width, float page_height,
                                        const std::vector<GraphicElement>& graphics) {
  std::vector<NoteRule> rules;
  if (!(page_width > 0) || !(page_height > 0)) return rules;
  for (const auto& t : thin_rules(graphics))
    if (t.rise < 0.5f && t.y > 0.5f * page_height && t.y < page_height && t.x1 - t.x0 <= 0.5f * page_width)
      rules.push_back({t.x0, t.x1, t.y});
  return rules;
}

// Whether line i is one of the page's notes: the first line right under a
// notes' rule, starting near its left end, or a line that goes on right
// under such a line. A note may say what a note on another page says, word
// for word and at the same place (a note made once for each page a warning
// holds on); it stays all the same. A running foot stands apart from the
// notes by white.
static bool under_note_rule(const std::vector<ProjectedLine>& lines, size_t i,
                            const std::vector<NoteRule>& rules) {
  // Notes are a few lines: the walk up stops after a page's foot's worth.
  for (int steps = 0; steps < 40; ++steps) {
    const auto& l = lines[i];
    const float em = std::max(l.size, 1.0f);
    for (const auto& r : rules) {
      if (r.x1 - r.x0 < 3 * em || r.x0 > l.x + 4 * em || r.x0 < l.x - 4 * em || r.y > l.y ||
          r.y < l.y - 3 * em)
        continue;
      // The first line under it: no other line between the rule and it.
      bool first = true;
      for (size_t j = 0; j < lines.size() && first; ++j)
        if (j != i && !trim(lines[j].text).empty() && lines[j].y + lines[j].height > r.y &&
            lines[j].y < l.y && std::min(lines[j].x + lines[j].width, r.x1) > std::max(lines[j].x, r.x0))
          first = false;
      if (first) return true;
    }
    size_t above = lines.size();
    for (size_t j = 0; j < lines.size() && above == lines.size(); ++j)
      if (j != i && !trim(lines[j].text).empty() && runs_on(lines[j], l, true)) above = j;
    if (above == lines.size()) return false;
    i = above;
  }
  return false;
}

static bool note_under_its_rule(const ProjectedPage& page, size_t i) {
  const auto rules = note_rules(page.width, page.height, page.graphics);
  return !rules.empty() && under_note_rule(page.lines, i, rules);
}

std::vector<size_t> drop_running_lines(const ProjectedPage& page, const std::set<std::string>& running,
                                       const std::set<size_t>& furniture) {
  return drop_running_lines(page.lines, page.height, running, furniture, page.width, page.graphics);
}

std::vector<size_t> drop_running_lines(const std::vector<ProjectedLine>& lines, float page_height,
                                       const std::set<std::string>& running,
                                       const std::set<size_t>& furniture, float page_width,
                                       const std::vector<GraphicElement>& graphics) {
  std::array<std::set<std::string>, 2> stacked;
  if (!running.empty()) stacked = stacked_keys(lines, page_height);
  std::vector<bool> repeated(lines.size(), false);
  std::optional<std::vector<NoteRule>> rules;
  for (size_t i = 0; i < lines.size() && !running.empty(); ++i) {
    const auto& l = lines[i];
    if (furniture.count(i) || !(in_top_band(l, page_height) || in_bottom_band(l, page_height))) continue;
    std::string key = edge_key(l);
    bool top = in_top_band(l, page_height) && !stacked[0].count(key);
    bool bottom = in_bottom_band(l, page_height) && !stacked[1].count(key);
    // A long table's head set again at each page's top stands over the
    // columns it heads; a running head keeps no columns with the text.
    repeated[i] = (top || bottom) && running.count(key) && !(top && shares_columns(lines, i, true));
    if (repeated[i] && bottom && !top) {
      if (!rules) rules = note_rules(page_width, page_height, graphics);
      if (!rules->empty() && under_note_rule(lines, i, *rules)) repeated[i] = false;
    }
  }
  if (!running.empty())
    for (const auto& row : band_rows(lines, page_height)) {
      std::string key = repeat_key(row.text);
      const bool top = in_top_band(lines[row.members.front()], page_height);
      if (!running.count(key) || stacked[top ? 0 : 1].count(key)) continue;
      if (std::any_of(row.members.begin(), row.members.end(), [&](size_t k) {
            return furniture.count(k) || (top && shares_columns(lines, k, true));
          }))
        continue;
      if (!top) {
        if (!rules) rules = note_rules(page_width, page_height, graphics);
        if (!rules->empty() && std::any_of(row.members.begin(), row.members.end(),
                                           [&](size_t k) { return under_note_rule(lines, k, *rules); }))
          continue;
      }
      for (size_t k : row.members) repeated[k] = true;
    }
  std::vector<bool> held;
  if (std::find(repeated.begin(), repeated.end(), true) != repeated.end())
    held = held_by_text(lines, page_height, repeated, furniture);
  std::vector<size_t> keep;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (furniture.count(i)) continue;
    if (repeated[i] && !held[i]) continue;
    keep.push_back(i);
  }
  return keep;
}

namespace {
// The lines of a page's top band (0) or bottom band (1) that repeat as
// running lines elsewhere, those stacked over each other in the band aside:
// each line's index and its edge key.
std::vector<std::pair<size_t, std::string>> running_band_lines(const ProjectedPage& page,
                                                               const std::set<std::string>& running,
                                                               const std::set<std::string>& stacked,
                                                               int band) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < page.lines.size(); ++i) {
    const auto& l = page.lines[i];
    if (!(band == 0 ? in_top_band(l, page.height) : in_bottom_band(l, page.height))) continue;
    std::string key = edge_key(l);
    if (!stacked.count(key) && running.count(key)) out.emplace_back(i, std::move(key));
  }
  return out;
}
}  // namespace

std::set<std::string> first_page_letterhead(const ProjectedPage& page, const std::set<std::string>& running) {
  std::set<std::string> out;
  if (running.empty()) return out;
  auto stacked = stacked_keys(page.lines, page.height);
  for (int band = 0; band < 2; ++band) {
    const auto lines = running_band_lines(page, running, stacked[band], band);
    if (lines.size() >= 3)
      for (const auto& [i, key] : lines) out.insert(key);
  }
  return out;
}

namespace {
// Where the text's last sentence starts: after the last full stop, question
// or exclamation mark that a space follows, at 0 where none does.
size_t last_sentence_start(std::string_view t) {
  for (size_t k = t.size(); k-- > 1;)
    if (t[k] == ' ' && (t[k - 1] == '.' || t[k - 1] == '!' || t[k - 1] == '?')) return k + 1;
  return 0;
}

// A sentence's end, an address's closing angle bracket after the stop
// aside.
bool closes_sentence(std::string_view t) {
  t = trim(t);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return ends_sentence(t);
}
}  // namespace

std::set<std::string> first_page_mail_request(const ProjectedPage& page,
                                              const std::set<std::string>& running) {
  std::set<std::string> out;
  if (running.empty()) return out;
  auto stacked = stacked_keys(page.lines, page.height);
  std::vector<size_t> foot;
  for (const auto& [i, key] : running_band_lines(page, running, stacked[1], 1))
    if (!trim(page.lines[i].text).empty()) foot.push_back(i);
  for (size_t last : foot) {
    const auto& end = page.lines[last];
    if (!holds_mail_address(end.text) || !closes_sentence(end.text)) continue;
    // The lines it goes on from are taken with it, up to the one its
    // sentence opens on: the whole request is kept, not its last words.
    std::vector<size_t> chain{last};
    const size_t start = last_sentence_start(end.text);
    size_t words = lettered_words(end.text.substr(start));
    bool opened = start > 0;
    while (!opened && chain.size() < 4) {
      const auto& below = page.lines[chain.back()];
      size_t above = page.lines.size();
      for (size_t j : foot)
        if (j != chain.back() && std::fabs(page.lines[j].x - below.x) <= 0.5f * std::max(below.size, 1.0f) &&
            runs_on(page.lines[j], below, true))
          above = j;
      if (above == page.lines.size() || closes_sentence(page.lines[above].text)) break;
      const std::string& t = page.lines[above].text;
      const size_t from = last_sentence_start(t);
      words += lettered_words(std::string_view(t).substr(from));
      opened = from > 0;
      chain.push_back(above);
    }
    // A sentence of its own over two lines at least, no label and address.
    if (chain.size() < 2 || words < 8) continue;
    for (size_t k : chain) out.insert(edge_key(page.lines[k]));
  }
  return out;
}

std::vector<bool> rule_lattice_flags(const std::vector<GraphicElement>& elements) {
  std::vector<bool> flags(elements.size(), false);
  struct Cand {
    int64_t ends;  // both ends' places, halved and rounded
    uint32_t index;
    float y;
  };
  // Grouped by their ends' places, each group in page order: numbered by a
  // hash of the places and laid out group by group, rather than a map's
  // node and a vector for every one of a drawing's strokes.
  auto flat = [&](size_t i) -> const LineSegment* {
    auto* l = std::get_if<LineSegment>(&elements[i]);
    if (!l) return nullptr;
    float dy = std::fabs(l->y0 - l->y1), dx = std::fabs(l->x0 - l->x1);
    return dy <= 2 && l->stroke_width <= 2 && dx > dy ? l : nullptr;
  };
  // Counted first: a vector grown by doubling holds half as many again.
  size_t count = 0;
  for (size_t i = 0; i < elements.size(); ++i) count += flat(i) != nullptr;
  if (count < 5) return flags;
  std::vector<Cand> cands;
  cands.reserve(count);
  for (size_t i = 0; i < elements.size(); ++i) {
    const LineSegment* l = flat(i);
    if (!l) continue;
    float left = std::min(l->x0, l->x1), right = std::max(l->x0, l->x1);
    const int64_t ends = int64_t(sat_i32(std::round(left / 2))) * (int64_t(1) << 32) +
                         int64_t(uint32_t(sat_i32(std::round(right / 2))));
    cands.push_back({ends, uint32_t(i), (l->y0 + l->y1) / 2});
  }
  std::vector<uint32_t> group(cands.size()), sizes;
  {
    std::unordered_map<int64_t, uint32_t> group_of;
    for (size_t k = 0; k < cands.size(); ++k) {
      auto [at, fresh] = group_of.try_emplace(cands[k].ends, uint32_t(sizes.size()));
      if (fresh) sizes.push_back(0);
      group[k] = at->second;
      ++sizes[at->second];
    }
  }
  // Only a group of five rules or more can be a family.
  std::vector<size_t> start(sizes.size(), 0);
  size_t held = 0;
  for (size_t g = 0; g < sizes.size(); ++g)
    if (sizes[g] >= 5) start[g] = held, held += sizes[g];
  std::vector<Cand> grouped(held);
  std::vector<size_t> filled = start;
  for (size_t k = 0; k < cands.size(); ++k)
    if (sizes[group[k]] >= 5) grouped[filled[group[k]]++] = cands[k];
  std::vector<Cand>().swap(cands);
  std::vector<uint32_t>().swap(group);
  for (size_t g = 0; g < sizes.size(); ++g) {
    if (sizes[g] < 5) continue;
    std::span<Cand> members(grouped.data() + start[g], sizes[g]);
    // Down the page, those at one height in page order.
    std::sort(members.begin(), members.end(), [](const Cand& a, const Cand& b) {
      return total_less(a.y, b.y) || (!total_less(b.y, a.y) && a.index < b.index);
    });
    // The heights the rules stand at, each its run of the group's rules.
    struct Level {
      float y;
      size_t from, to;
    };
    std::vector<Level> levels;
    for (size_t m = 0; m < members.size(); ++m) {
      if (!levels.empty() && members[m].y - levels.back().y < 1)
        levels.back().to = m + 1;
      else
        levels.push_back({members[m].y, m, m + 1});
    }
    size_t k = 0;
    while (k + 1 < levels.size()) {
      float pitch = levels[k + 1].y - levels[k].y;
      float tol = std::max(0.05f * pitch, 0.5f);
      size_t j = k + 1;
      while (j + 1 < levels.size() && std::fabs(levels[j + 1].y - levels[j].y - pitch) <= tol) ++j;
      if (j - k + 1 >= 5)
        for (size_t m = levels[k].from; m < levels[j].to; ++m) flags[members[m].index] = true;
      k = j;
    }
  }
  return flags;
}

}  // namespace strata
