#include "libs/strata/order/fractions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

namespace {

struct Bar {
  float x0, x1, y0, y1;
};

// Thin horizontal rules, stroked or filled, their lengths within [shortest, longest]: what TeX
// draws for a fraction's bar and a brace's halves.
std::vector<Bar> thin_rules(const std::vector<GraphicElement>& graphics, float shortest, float longest) {
  std::vector<Bar> out;
  for (const auto& g : graphics) {
    Bar b{};
    if (auto* l = std::get_if<LineSegment>(&g)) {
      if (std::fabs(l->y1 - l->y0) > 0.2f || l->stroke_width > 1.5f) continue;
      float half = std::max(l->stroke_width, 0.2f) / 2;
      b = {std::min(l->x0, l->x1), std::max(l->x0, l->x1), l->y0 - half, l->y0 + half};
    } else {
      const auto& s = std::get<FilledShape>(g);
      if (s.height > 1.5f || s.height <= 0) continue;
      b = {s.x, s.x + s.width, s.y, s.y + s.height};
    }
    if (b.x1 - b.x0 < shortest || b.x1 - b.x0 > longest) continue;
    out.push_back(b);
  }
  return out;
}

// Short, thin, horizontal: what TeX draws between numerator and denominator.
std::vector<Bar> fraction_bars(const std::vector<GraphicElement>& graphics) {
  auto out = thin_rules(graphics, 3, 200);
  // Inner fractions first: their joined item is then a part of the outer one.
  std::stable_sort(out.begin(), out.end(),
                   [](const Bar& a, const Bar& b) { return a.x1 - a.x0 < b.x1 - b.x0; });
  return out;
}

bool has_operator(const std::string& s) {
  return s.find_first_of(" +-=<>/*") != std::string::npos || s.find("\u2212") != std::string::npos ||
         s.find("\u00D7") != std::string::npos || s.find("\u00B7") != std::string::npos;
}

// The part's items left to right, as one text.
std::string part_text(const std::vector<TextItem>& items, std::vector<size_t>& part) {
  std::sort(part.begin(), part.end(), [&](size_t a, size_t b) { return items[a].x < items[b].x; });
  std::string s;
  float right = 0;
  for (size_t k = 0; k < part.size(); ++k) {
    const auto& it = items[part[k]];
    if (k > 0 && it.x - right > 1.5f) s += ' ';
    s += it.text;
    right = it.x + it.width;
  }
  return has_operator(s) ? "(" + s + ")" : s;
}

// Two items of the part's full height one under the other: lines of text,
// as under a frame's rule, not one row of a formula. A script stacked under
// another is smaller than the part's tallest item. Lines set solid in a
// face whose descriptor gives its whole bounding box as its ascent (a
// family chart's names under the rule of their box) have boxes taller than
// their spacing: the lower one's top past most of the upper one's box is a
// line of its own all the same.
bool holds_two_rows(const std::vector<TextItem>& items, const std::vector<size_t>& part) {
  float tallest = 0;
  for (size_t i : part) tallest = std::max(tallest, items[i].height);
  for (size_t a : part)
    for (size_t b : part) {
      const auto &u = items[a], &l = items[b];
      if (a == b || u.height < 0.8f * tallest || l.height < 0.8f * tallest) continue;
      if (l.y >= u.y + u.height) return true;
      // Boxes overlapping: lines only where both are words of one face's
      // size and box. A formula's pieces (a radical's sign set high over
      // its digits, a derivative's letters) are no words.
      const bool one_face = std::fabs(u.height - l.height) <= 0.02f * tallest && u.font_size && l.font_size &&
                            std::fabs(*u.font_size - *l.font_size) <= 0.01f * *u.font_size;
      if (one_face && letter_count(u.text) >= 3 && letter_count(l.text) >= 3 && l.y >= u.y + 0.6f * u.height)
        return true;
    }
  return false;
}

// A vertical rule ending on the bar, at an end or along it: the bar is a
// ruled table's rule between two rows (a font's table of its glyphs), its
// cells' rules drawn down to it. No rule ends on a fraction's bar.
bool meets_a_vertical_rule(const Bar& bar, const std::vector<GraphicElement>& graphics) {
  for (const auto& g : graphics) {
    float x = 0, top = 0, bottom = 0;
    if (auto* l = std::get_if<LineSegment>(&g)) {
      if (std::fabs(l->x1 - l->x0) > 0.2f) continue;
      x = l->x0, top = std::min(l->y0, l->y1), bottom = std::max(l->y0, l->y1);
    } else {
      const auto& f = std::get<FilledShape>(g);
      if (f.width > 1.5f || f.width <= 0) continue;
      x = f.x + f.width / 2, top = f.y, bottom = f.y + f.height;
    }
    if (bottom - top < 3) continue;
    // Drawn down to the bar or up from it, not across it (a line through a
    // box's parts crossing the formula).
    const float mid = (bar.y0 + bar.y1) / 2;
    if (x >= bar.x0 - 1 && x <= bar.x1 + 1 &&
        (std::fabs(top - mid) <= 1.5f || std::fabs(bottom - mid) <= 1.5f))
      return true;
  }
  return false;
}

}  // namespace

void join_stacked_fractions(std::vector<TextItem>& items, const std::vector<GraphicElement>& graphics) {
  auto bars = fraction_bars(graphics);
  if (bars.empty() || items.empty()) return;
  // How far over or under a bar an item stands, where it may be that
  // bar's numerator or denominator.
  auto over_gap = [](const Bar& bar, const TextItem& it) -> std::optional<float> {
    if (it.rotation != 0 || it.x < bar.x0 - 1 || it.x + it.width > bar.x1 + 1) return std::nullopt;
    const float top = it.y, bottom = it.y + it.height;
    if (bottom >= bar.y0 - 8 && bottom <= bar.y1 + 3 && (top + bottom) / 2 < bar.y0) return bar.y0 - bottom;
    return std::nullopt;
  };
  auto under_gap = [](const Bar& bar, const TextItem& it) -> std::optional<float> {
    if (it.rotation != 0 || it.x < bar.x0 - 1 || it.x + it.width > bar.x1 + 1) return std::nullopt;
    const float top = it.y, bottom = it.y + it.height;
    if (top <= bar.y1 + 8 && top >= bar.y0 - 3 && (top + bottom) / 2 > bar.y1) return top - bar.y1;
    return std::nullopt;
  };
  // Fractions in rows set close (a table's rows of chances, "3/4" over
  // "5/4"): a part between two bars goes with the one it stands nearer,
  // where that bar is as wide as the part and centred on it and has a part
  // on its other side, as a fraction's has. A table's rule under a cell
  // runs on past the cell's fraction, and a radical's bar over a
  // numerator ("√2/2") has nothing over it: neither claims a part.
  // Whether a bar has a part under it (or over it) is asked of the same bar
  // for many items, so it is kept until a join changes the items. An item
  // over a bar is never under it, so the item asking needs no leaving out.
  std::vector<signed char> has_part(2 * bars.size(), -1);
  auto has_part_on = [&](const Bar& other, bool below) {
    signed char& known = has_part[2 * static_cast<size_t>(&other - bars.data()) + (below ? 1 : 0)];
    if (known < 0)
      known = std::any_of(items.begin(), items.end(), [&](const TextItem& o) {
        return below ? under_gap(other, o).has_value() : over_gap(other, o).has_value();
      });
    return known == 1;
  };
  auto nearer_another = [&](const Bar& bar, const TextItem& it, float gap, bool under) {
    for (const Bar& other : bars) {
      if (&other == &bar || other.x1 - other.x0 > it.width + 4 ||
          std::fabs((other.x0 + other.x1) / 2 - (it.x + it.width / 2)) > 2.5f)
        continue;
      const auto g = under ? over_gap(other, it) : under_gap(other, it);
      if (g && *g < gap && has_part_on(other, under)) return true;
    }
    return false;
  };
  for (const Bar& bar : bars) {
    float bw = bar.x1 - bar.x0, centre = (bar.x0 + bar.x1) / 2;
    std::vector<size_t> over, under;
    float over_l = INFINITY, over_r = -INFINITY, under_l = INFINITY, under_r = -INFINITY;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      if (const auto g = over_gap(bar, it)) {
        if (nearer_another(bar, it, *g, false)) continue;
        over.push_back(i);
        over_l = std::min(over_l, it.x), over_r = std::max(over_r, it.x + it.width);
      } else if (const auto g = under_gap(bar, it)) {
        if (nearer_another(bar, it, *g, true)) continue;
        under.push_back(i);
        under_l = std::min(under_l, it.x), under_r = std::max(under_r, it.x + it.width);
      }
    }
    if (over.empty() || under.empty()) continue;
    if (holds_two_rows(items, over) || holds_two_rows(items, under)) continue;
    // Both parts centred on the bar, the wider one spanning it: a rule of a
    // table runs past its cells and has none centred under it like this.
    float ow = over_r - over_l, uw = under_r - under_l;
    if (std::fabs((over_l + over_r) / 2 - centre) > 2.5f ||
        std::fabs((under_l + under_r) / 2 - centre) > 2.5f)
      continue;
    if (std::max(ow, uw) < bw - 4) continue;
    // The bar stands on the formula's axis, the middle of the text beside
    // it; an underline or an overline under a word has none there. A
    // fraction inside a subscript, its parts far smaller than the text
    // beside it, hangs lower: its bar is in the lower part of that text's
    // line, and the fraction belongs on that line.
    float part_h = 0, part_size = 0;
    for (size_t i : over) part_h = std::max(part_h, items[i].height);
    for (size_t i : under) part_h = std::max(part_h, items[i].height);
    for (size_t i : over) part_size = std::max(part_size, items[i].font_size.value_or(INFINITY));
    for (size_t i : under) part_size = std::max(part_size, items[i].font_size.value_or(INFINITY));
    // Each part a reference that ends a line of its own, text of its
    // size level with it beside the bar that is no part of a bar itself (an
    // index entry's leader before its underlined reference, the next
    // entry's leader before the reference under it): the bar is an
    // underline, the parts two lines' ends. Fractions side by side have
    // their parts level, but over and under their own bars.
    auto ends_a_line = [&](const std::vector<size_t>& part) {
      return std::any_of(part.begin(), part.end(), [&](size_t i) {
        const auto& p = items[i];
        return std::any_of(items.begin(), items.end(), [&](const TextItem& it) {
          if (&it == &p || it.rotation != 0 || !(it.height > 0)) return false;
          bool left = it.x + it.width <= bar.x0 + 1 && bar.x0 - (it.x + it.width) <= 20;
          bool right = it.x >= bar.x1 - 1 && it.x - bar.x1 <= 20;
          if (!left && !right) return false;
          if (!(std::fabs(p.height - it.height) <= 0.1f * it.height) ||
              !(std::fabs(p.y + p.height - (it.y + it.height)) <= 0.15f * it.height))
            return false;
          return std::none_of(bars.begin(), bars.end(), [&](const Bar& b) {
            return over_gap(b, it).has_value() || under_gap(b, it).has_value();
          });
        });
      });
    };
    // References alone: figures, a code line's with a letter or two
    // before them ("d1795", "aa329"), commas between them, a leader's dots
    // beside them; or a page, a dash and a file's letter before the line
    // number ("92–d 241"). A drawing's labels over and under a line (a
    // wire's colours) and a formula's letters are left as they were read.
    auto references = [&](const std::vector<size_t>& part) {
      static constexpr std::string_view dash = "\xE2\x80\x93";
      bool figures = false;
      for (size_t i : part) {
        std::string_view t = items[i].text;
        size_t k = 0;
        while (k < t.size()) {
          while (k < t.size() && (t[k] == ' ' || t[k] == ',' || t[k] == '.')) ++k;
          if (k == t.size()) break;
          size_t letters = 0;
          while (k < t.size() && ((t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z'))) ++k, ++letters;
          size_t digits = 0;
          while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
          if (letters == 0 && digits > 0 && t.substr(k).starts_with(dash)) {
            // The page's figures, the dash, the file's letter; its line
            // number, where it has one, the next piece.
            size_t file = k + dash.size(), file_letters = 0;
            while (file < t.size() && t[file] >= 'a' && t[file] <= 'z') ++file, ++file_letters;
            if (file_letters != 1 || (file < t.size() && t[file] != ' ' && t[file] != ',')) return false;
            k = file, figures = true;
            continue;
          }
          if (letters > 2 || digits == 0 || (k < t.size() && t[k] != ' ' && t[k] != ',')) return false;
          figures = true;
        }
      }
      return figures;
    };
    if (references(over) && references(under) && ends_a_line(over) && ends_a_line(under)) continue;
    bool beside = false;
    const TextItem* script_base = nullptr;
    // Words beside it at a larger size, boxed over twice the parts' height,
    // the bar about their middle (a delimiter is no row's words): a face
    // whose descriptor gives its font box boxes its lines so tall that the
    // fraction, boxed by its own parts, would stand below the row's
    // tolerance and read as a line of its own. It takes those words' band.
    const TextItem* tall_row = nullptr;
    float tall_white = INFINITY;
    float mid = (bar.y0 + bar.y1) / 2;
    for (const auto& it : items) {
      if (it.rotation != 0 || it.height <= 0) continue;
      bool left = it.x + it.width <= bar.x0 + 1 && bar.x0 - (it.x + it.width) <= 20;
      bool right = it.x >= bar.x1 - 1 && it.x - bar.x1 <= 20;
      if (!left && !right) continue;
      // Set in the script-of-a-script size, half the text's or less: an
      // underlined number over the next line's is the size of its text.
      bool hangs = part_h <= 0.6f * it.height && part_size <= 0.6f * it.font_size.value_or(0) &&
                   mid >= it.y + 0.65f * it.height && mid <= it.y + it.height;
      if (hangs) script_base = &it;
      const bool level = std::fabs(it.y + it.height / 2 - mid) <= std::max(2.5f, 0.25f * it.height);
      if (hangs || level) beside = true;
      // The nearest such words, not the first in the page's order: another
      // row's words may sit level farther off.
      const float white = left ? bar.x0 - (it.x + it.width) : it.x - bar.x1;
      if (level && !hangs && white < tall_white && it.height >= 2 * part_h && part_size < INFINITY &&
          it.font_size.value_or(0) > part_size && letter_count(it.text) >= 2)
        tall_row = &it, tall_white = white;
    }
    if (!beside || meets_a_vertical_rule(bar, graphics)) continue;
    TextItem joined = items[over.front()];
    joined.spans.clear();
    joined.words.clear();
    joined.advance.reset();
    joined.text = part_text(items, over) + "/" + part_text(items, under);
    joined.x = bar.x0;
    joined.width = bw;
    // On the row of the formula's main line: the bar sits on its maths axis.
    float height = joined.height;
    for (size_t i : over) height = std::max(height, items[i].height);
    joined.y = mid - height / 2;
    joined.height = height;
    if (script_base)
      joined.y = script_base->y, joined.height = script_base->height;
    else if (tall_row)
      joined.y = tall_row->y, joined.height = tall_row->height;
    std::vector<bool> drop(items.size(), false);
    for (size_t i : over) drop[i] = true;
    for (size_t i : under) drop[i] = true;
    erase_marked(items, drop);
    items.push_back(std::move(joined));
    std::fill(has_part.begin(), has_part.end(), -1);
  }
}

namespace {

using Rule = Bar;

// Thin horizontal rules short enough to be a brace's halves, by their
// left ends. One with no place is no brace's half.
std::vector<Rule> brace_rules(const std::vector<GraphicElement>& graphics) {
  auto out = thin_rules(graphics, 0.5f, 300);
  std::erase_if(out, [](const Rule& r) {
    return !std::isfinite(r.x0) || !std::isfinite(r.x1) || !std::isfinite(r.y0) || !std::isfinite(r.y1);
  });
  std::sort(out.begin(), out.end(), [](const Rule& a, const Rule& b) { return a.x0 < b.x0; });
  return out;
}

struct Brace {
  float left, right, gap_centre, y0, y1;
};

// Two rules of one thickness on one line with the brace's middle tips
// between them; the outer tips as wide as a middle one, half the gap.
// A brace's second half is the first rule after the first half, by left
// ends, that pairs with it. A drawing's page holds a hundred thousand
// short strokes: each first half is met only with the rules starting
// within the gap's reach, or those on its line, whichever are fewer.
std::vector<Brace> braces_of(const std::vector<Rule>& rules) {
  std::vector<Brace> out;
  auto pairs = [](const Rule& a, const Rule& b) {
    if (std::fabs(a.y0 - b.y0) > 0.3f || std::fabs((a.y1 - a.y0) - (b.y1 - b.y0)) > 0.3f) return false;
    float gap = b.x0 - a.x1;
    if (gap < 3 || gap > 20) return false;
    // Both halves of one brace are as long as each other.
    return std::fabs((a.x1 - a.x0) - (b.x1 - b.x0)) <= 0.5f;
  };
  std::vector<size_t> by_y(rules.size());
  for (size_t k = 0; k < rules.size(); ++k) by_y[k] = k;
  std::stable_sort(by_y.begin(), by_y.end(), [&](size_t p, size_t q) { return rules[p].y0 < rules[q].y0; });
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& a = rules[i];
    // The second half starts at least the least gap past the first's end
    // and at most the widest: in order of left ends, between these two.
    const auto first =
        std::partition_point(rules.begin(), rules.end(), [&](const Rule& b) { return b.x0 - a.x1 < 3; });
    const auto last =
        std::partition_point(rules.begin(), rules.end(), [&](const Rule& b) { return !(b.x0 - a.x1 > 20); });
    const size_t from = std::max(i + 1, size_t(first - rules.begin()));
    const size_t to = size_t(last - rules.begin());
    if (from >= to) continue;
    const auto low =
        std::partition_point(by_y.begin(), by_y.end(), [&](size_t k) { return a.y0 - rules[k].y0 > 0.3f; });
    const auto high =
        std::partition_point(low, by_y.end(), [&](size_t k) { return !(rules[k].y0 - a.y0 > 0.3f); });
    size_t found = to;
    if (size_t(high - low) < to - from) {
      for (auto k = low; k != high; ++k)
        if (*k >= from && *k < found && pairs(a, rules[*k])) found = *k;
    } else {
      for (size_t j = from; j < to && found == to; ++j)
        if (pairs(a, rules[j])) found = j;
    }
    if (found == to) continue;
    const Rule& b = rules[found];
    float gap = b.x0 - a.x1;
    out.push_back(
        {a.x0 - gap / 2, b.x1 + gap / 2, (a.x1 + b.x0) / 2, std::min(a.y0, b.y0), std::max(a.y1, b.y1)});
  }
  // Inner braces first: the label of an outer one follows theirs.
  std::stable_sort(out.begin(), out.end(),
                   [](const Brace& a, const Brace& b) { return a.right - a.left < b.right - b.left; });
  return out;
}

// Appends `part` to `into` as a span of its own, a space apart; the item's
// first span is its own text as it stood.
void append_piece(TextItem& into, TextItem part) {
  if (into.spans.empty()) {
    TextItem head = into;
    head.spans.clear();
    into.spans.push_back(std::move(head));
  }
  part.spans.clear();
  into.spans.back().text += ' ';
  into.text += ' ' + part.text;
  into.spans.push_back(std::move(part));
  into.words.clear();
}

}  // namespace

void join_brace_labels(std::vector<TextItem>& items, const std::vector<GraphicElement>& graphics) {
  if (items.size() < 2 || graphics.empty()) return;
  auto braces = braces_of(brace_rules(graphics));
  for (const Brace& br : braces) {
    // The label: script-sized, centred on the middle tips, just above the
    // brace (an overbrace) or just under it (an underbrace); the formula
    // on the other side, ending where the brace ends, in a larger size.
    auto base_of = [&](size_t label, bool over) -> std::optional<size_t> {
      const TextItem& lab = items[label];
      for (size_t i = 0; i < items.size(); ++i) {
        if (i == label) continue;
        const auto& it = items[i];
        if (it.rotation != 0 || it.height <= 0) continue;
        float right = it.x + it.width;
        if (std::fabs(right - br.right) > 2.5f || it.x >= br.right - 2.5f) continue;
        float apart = over ? it.y - br.y1 : br.y0 - (it.y + it.height);
        if (apart < -1 || apart > 8) continue;
        if (!(lab.font_size.value_or(0) < 0.85f * it.font_size.value_or(0))) continue;
        return i;
      }
      return std::nullopt;
    };
    std::optional<size_t> label, base;
    for (size_t i = 0; i < items.size() && !base; ++i) {
      const auto& it = items[i];
      if (it.rotation != 0 || it.width <= 0 || it.height <= 0) continue;
      float centre = it.x + it.width / 2, bottom = it.y + it.height;
      if (std::fabs(centre - br.gap_centre) > 2.5f) continue;
      if (bottom <= br.y0 + 0.5f && br.y0 - bottom <= 8)
        base = base_of(i, true);
      else if (it.y >= br.y1 - 0.5f && it.y - br.y1 <= 8)
        base = base_of(i, false);
      if (base) label = i;
    }
    if (!base) continue;
    append_piece(items[*base], items[*label]);
    items.erase(items.begin() + std::ptrdiff_t(*label));
  }
}

namespace {

bool integral(char32_t c) { return (c >= U'\u222B' && c <= U'\u2233') || c == U'\u2A0C'; }

// The operator an item holds: the whole of it a big operator glyph (a
// script beside it may share the item), or a named operator at its end,
// after a space. Gives the operator's left and right ends.
struct Operator {
  float x0, x1;
  bool glyph;
  // An integral leans: its upper limit stands right of its middle, its
  // lower one left of it.
  bool leans = false;
};

std::optional<Operator> operator_of(const TextItem& it) {
  if (it.rotation != 0 || it.width <= 0 || it.height <= 0 || it.text.empty()) return std::nullopt;
  auto u = utf8_decode(it.text);
  if (!u.empty() && is_big_operator(u[0]) && u.size() <= 3) {
    // A script set beside the glyph shares its item: the glyph is its first part.
    float w = u.size() == 1 ? it.width : std::min(it.width, it.font_size.value_or(10) * 1.1f);
    return Operator{it.x, it.x + w, true, integral(u[0])};
  }
  static constexpr std::string_view kNamed[] = {"lim", "max", "min", "sup", "inf", "lim sup", "lim inf"};
  for (std::string_view name : kNamed) {
    if (it.text.size() < name.size() || it.text.compare(it.text.size() - name.size(), name.size(), name) != 0)
      continue;
    if (it.text.size() > name.size() && it.text[it.text.size() - name.size() - 1] != ' ') continue;
    // No glyph boxes here: the name's width from the letters' usual share.
    float share = it.width * float(name.size()) / float(u.size());
    float est = std::min(share, 0.6f * it.font_size.value_or(10) * float(name.size()));
    return Operator{it.x + it.width - est, it.x + it.width, false};
  }
  return std::nullopt;
}

// The item of running text an operator stands in a line with: of body
// size, at least eight ems long, right beside it and overlapping its row.
// A display's operators stand among short pieces of formula.
const TextItem* running_text_beside(const std::vector<TextItem>& items, size_t o, const Operator& op) {
  const TextItem& b = items[o];
  float fs = b.font_size.value_or(0);
  for (size_t i = 0; i < items.size(); ++i) {
    const TextItem& it = items[i];
    if (i == o || it.rotation != 0 || it.height <= 0) continue;
    float size = it.font_size.value_or(0);
    if (!(size >= 0.9f * fs) || it.width < 8 * size) continue;
    float left_gap = op.x0 - (it.x + it.width), right_gap = it.x - (b.x + b.width);
    bool beside =
        (left_gap >= -1 && left_gap <= 0.8f * size) || (right_gap >= -1 && right_gap <= 0.8f * size);
    if (!beside) continue;
    float overlap = std::min(b.y + b.height, it.y + it.height) - std::max(b.y, it.y);
    if (overlap <= 0) continue;
    return &it;
  }
  return nullptr;
}

// The row of a display formula a big operator glyph stands in: a piece of
// the formula right before it, in the formula's size, and one right after
// it, on one row, their tops below the glyph's (its box set high by the
// math extension font's heights, or raised by its upper limit) and the
// glyph's box reaching down to within half a line of them. Gives the
// piece before it.
const TextItem* display_row_beside(const std::vector<TextItem>& items, size_t o, const Operator& op,
                                   float top) {
  const TextItem& b = items[o];
  float fs = b.font_size.value_or(0);
  const TextItem *before = nullptr, *after = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const TextItem& it = items[i];
    if (i == o || it.rotation != 0 || it.height <= 0 || it.width <= 0) continue;
    if (!(it.y > top) || !(b.y + b.height >= it.y - 0.5f * it.height)) continue;
    // The piece after it may open on a function's name and end in its
    // script ("sin2x-1"), boxed and sized as the script: on the row of the
    // piece before it all the same.
    float size = it.font_size.value_or(0);
    float left_gap = op.x0 - (it.x + it.width), right_gap = it.x - (b.x + b.width);
    if (size >= 0.7f * fs && left_gap >= -1 && left_gap <= 0.8f * size && (!before || it.x > before->x))
      before = &it;
    if (right_gap >= -1 && right_gap <= 0.8f * fs && (!after || it.x < after->x)) after = &it;
  }
  if (!before || !after) return nullptr;
  float overlap =
      std::min(before->y + before->height, after->y + after->height) - std::max(before->y, after->y);
  if (!(overlap >= 0.5f * std::min(before->height, after->height))) return nullptr;
  return before;
}

// The row an operator stands in: of running text beside it, or else, for
// a glyph, a display formula's; `top` is the glyph's top as extracted.
const TextItem* row_beside(const std::vector<TextItem>& items, size_t o, const Operator& op, float top) {
  if (const TextItem* row = running_text_beside(items, o, op)) return row;
  return op.glyph ? display_row_beside(items, o, op, top) : nullptr;
}

}  // namespace

void join_operator_limits(std::vector<TextItem>& items) {
  if (items.size() < 2) return;
  // Each item's top as extraction gave it: a limit over a glyph moved onto
  // its row stands over the glyph's own box.
  std::vector<float> top_of;
  top_of.reserve(items.size());
  for (const auto& it : items) top_of.push_back(it.y);
  // A big operator glyph of text size set high by its font's box: on the
  // row of the body text or of the display formula it stands between.
  for (size_t o = 0; o < items.size(); ++o) {
    auto op = operator_of(items[o]);
    if (!op || !op->glyph) continue;
    TextItem& b = items[o];
    const TextItem* row = row_beside(items, o, *op, top_of[o]);
    if (!row || row->y <= b.y || b.height > 1.6f * row->height) continue;
    for (auto& s : b.spans) {
      s.y = row->y;
      s.height = row->height;
    }
    b.y = row->y;
    b.height = row->height;
  }
  for (size_t o = 0; o < items.size(); ++o) {
    auto op = operator_of(items[o]);
    if (!op) continue;
    float fs = items[o].font_size.value_or(0);
    if (fs <= 0) continue;
    // A glyph's row of running text, found once: the limits' scan below
    // leaves the items as they are.
    const TextItem* row = op->glyph ? row_beside(items, o, *op, top_of[o]) : nullptr;
    if (op->glyph && !row) continue;
    if (!op->glyph && items[o].width < 8 * fs) continue;
    float centre = (op->x0 + op->x1) / 2;
    // Script-sized, centred on the operator, just under or just over it.
    // The math extension font's boxes fall short of its glyphs: the gaps
    // are measured against the size, not the box alone.
    std::optional<size_t> lower, upper;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i == o) continue;
      const TextItem& it = items[i];
      if (it.rotation != 0 || it.width <= 0 || it.height <= 0) continue;
      if (!(it.font_size.value_or(0) < 0.85f * fs)) continue;
      float c = it.x + it.width / 2;
      if (std::fabs(c - centre) > std::max(2.5f, (op->x1 - op->x0) / (op->leans ? 1 : 4))) continue;
      if (it.width > 3 * std::max(op->x1 - op->x0, 6.0f)) continue;
      const TextItem& b = items[o];
      float below = it.y - (b.y + b.height), above = top_of[o] - (it.y + it.height);
      if (below >= -0.25f * it.height && below <= 1.2f * fs && !lower)
        lower = i;
      else if (above >= -0.25f * it.height && above <= 0.6f * fs && !upper)
        upper = i;
    }
    // A text-style operator's lower limit set beside it, under the row's
    // baseline, hangs off the line as well: it follows the glyph too.
    if (op->glyph && !lower)
      for (size_t i = 0; i < items.size(); ++i) {
        const TextItem& it = items[i];
        if (i == o || it.rotation != 0 || it.width <= 0 || it.height <= 0) continue;
        if (!(it.font_size.value_or(0) < 0.85f * fs) || it.width > 3 * std::max(op->x1 - op->x0, 6.0f))
          continue;
        float gap = it.x - (items[o].x + items[o].width);
        if (gap < -1 || gap > 2) continue;
        if (it.y + it.height <= row->y + row->height || it.y >= row->y + row->height) continue;
        lower = i;
        break;
      }
    if (!lower && !upper) continue;
    TextItem& b = items[o];
    for (auto part : {lower, upper}) {
      if (!part) continue;
      const TextItem& piece = items[*part];
      // Across the row the item reaches as far as its limits do.
      float left = std::min(b.x, piece.x), right = std::max(b.x + b.width, piece.x + piece.width);
      append_piece(b, piece);
      b.x = left;
      b.width = right - left;
    }
    std::vector<size_t> gone;
    if (lower) gone.push_back(*lower);
    if (upper) gone.push_back(*upper);
    std::sort(gone.rbegin(), gone.rend());
    for (size_t g : gone) {
      items.erase(items.begin() + std::ptrdiff_t(g));
      top_of.erase(top_of.begin() + std::ptrdiff_t(g));
      if (g < o) --o;
    }
  }
}

}  // namespace strata
