#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>

#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

int32_t normalize_rotation(float angle) {
  double a = std::fmod(static_cast<double>(angle), 360.0);
  if (a < 0) a += 360.0;
  const int cands[] = {0, 90, 180, 270};
  int best = 0;
  double bestd = std::numeric_limits<double>::infinity();
  for (int d : cands) {
    double diff = std::fabs(a - d);
    double dist = std::min(diff, 360.0 - diff);
    if (dist < bestd) {
      bestd = dist;
      best = d;
    }
  }
  if (bestd <= 2.0) return best;
  return sat_i32(std::round(a));
}

bool turn_upside_down_page(PageText& page) {
  const float W = page.width, H = page.height;
  if (!(W > 0) || !(H > 0)) return false;
  size_t turned = 0, all = 0;
  for (const auto& it : page.items) {
    size_t n = char_count(it.text);
    all += n;
    if (normalize_rotation(it.rotation) == 180) turned += n;
  }
  if (!(2 * turned > all)) return false;
  auto turn_box = [&](float& x, float& y, float w, float h) {
    x = W - x - w;
    y = H - y - h;
  };
  auto turn_item = [&](TextItem& it) {
    turn_box(it.x, it.y, it.width, it.height);
    it.rotation = static_cast<float>(std::fmod(static_cast<double>(it.rotation) + 180.0, 360.0));
    for (auto& w : it.words) turn_box(w.x, w.y, w.width, w.height);
  };
  for (auto& it : page.items) {
    turn_item(it);
    for (auto& s : it.spans) turn_item(s);
  }
  for (auto& g : page.graphics) {
    if (auto* f = std::get_if<FilledShape>(&g)) {
      turn_box(f->x, f->y, f->width, f->height);
    } else if (auto* l = std::get_if<LineSegment>(&g)) {
      l->x0 = W - l->x0, l->x1 = W - l->x1;
      l->y0 = H - l->y0, l->y1 = H - l->y1;
    }
  }
  for (auto& img : page.images) turn_box(img.x, img.y, img.width, img.height);
  for (auto& e : page.structure)
    if (e.has_bbox) e.bbox = {W - e.bbox[2], H - e.bbox[3], W - e.bbox[0], H - e.bbox[1]};
  return true;
}

bool slanted_angle(float angle) {
  const int32_t a = normalize_rotation(angle);
  return a != 0 && a != 90 && a != 180 && a != 270;
}

bool slanted_run(const TextItem& item) { return slanted_angle(item.rotation) && letter_digit_count(item.text) >= 2; }

namespace {

// Runs at one slant a line's pitch apart across their baselines and
// overlapping along them: each one's next line, linked both ways. Whether
// any was linked.
bool link_turned_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& kept,
                       const std::function<float(size_t)>& em_of, std::vector<size_t>& next,
                       std::vector<size_t>& prev) {
  struct Line {
    size_t i;
    float along, across, half, em;
  };
  std::map<int32_t, std::vector<Line>> at;
  for (size_t i : kept) {
    const auto& it = items[i].item;
    if (!slanted_angle(it.rotation)) continue;
    const double a = static_cast<double>(it.rotation) * M_PI / 180.0;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float cx = it.x + 0.5f * it.width, cy = it.y + 0.5f * it.height, em = em_of(i);
    // The run's length from its upright box: the box of a line of one
    // em's height turned by the angle.
    const float ac = std::fabs(c), as = std::fabs(s);
    const float len = ac >= as ? (it.width - em * as) / ac : (it.height - em * ac) / as;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(len)) continue;
    // Along the baseline (c, -s), across it downwards (s, c), y down.
    at[normalize_rotation(it.rotation)].push_back(
        Line{i, cx * c - cy * s, cx * s + cy * c, 0.5f * std::max(len, 0.0f), em});
  }
  next.assign(items.size(), SIZE_MAX);
  prev.assign(items.size(), SIZE_MAX);
  bool any = false;
  for (auto& [angle, lines] : at) {
    if (lines.size() < 2) continue;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return total_less(a.across, b.across); });
    for (size_t k = 0; k < lines.size(); ++k) {
      const Line& a = lines[k];
      for (size_t m = k + 1; m < lines.size() && m <= k + 16; ++m) {
        const Line& b = lines[m];
        const float pitch = b.across - a.across, em = std::max(a.em, b.em);
        if (pitch > 2 * em) break;
        if (prev[b.i] != SIZE_MAX || pitch < 0.6f * em || std::fabs(a.em - b.em) > 0.2f * em) continue;
        if (std::min(a.along + a.half, b.along + b.half) - std::max(a.along - a.half, b.along - b.half) <= 0)
          continue;
        next[a.i] = b.i, prev[b.i] = a.i, any = true;
        break;
      }
    }
  }
  return any;
}

// The lines of a paragraph turned whole (a framed parbox at some angle)
// stand one under another across its turn, each a run of its own: read
// apart line by line in the order of where they stood, the lines of
// paragraphs set side by side came interleaved. Runs at one slant, a
// line's pitch apart across their baselines and overlapping along them,
// are one paragraph's lines: joined into its first, in their own order
// across the turn. Each run is weighed against the few after it across
// the turn, never against every other.
void join_turned_paragraphs(std::vector<ProjectedItem>& items, std::vector<size_t>& kept,
                            const std::function<float(size_t)>& em_of, std::vector<bool>& joined,
                            std::vector<bool>& many) {
  std::vector<size_t> next, prev;
  if (!link_turned_lines(items, kept, em_of, next, prev)) return;
  std::vector<size_t> heads;
  for (size_t i : kept)
    if (next[i] != SIZE_MAX && prev[i] == SIZE_MAX) heads.push_back(i);
  for (size_t head : heads) {
    many[head] = true;
    auto& a = items[head];
    for (size_t j = next[head]; j != SIZE_MAX; j = next[j]) {
      append_next_line_run(a, items[j]);
      joined[j] = true;
    }
  }
  std::erase_if(kept, [&](size_t i) { return joined[i]; });
}

// Text at a slant (a line turned by some angle, a seal's lettering round
// its curve, a wheel of one sentence at many angles) stands across the
// upright lines its box spans: each such run is read as a line of its own,
// where it stands when it stands clear of other text, else below the
// page's text, flush left as turned blocks are, in the order of where it
// stands, after the turned blocks. The same text tiled at one angle three times or more
// over a page is a watermark, not reading matter, and is left out. A lone
// mark or letter at a slant (an arrow's head, a diagram's label) stays
// where it stands, left out of the text later as before.
void set_slanted_text_apart(std::vector<ProjectedItem>& items, float page_height,
                            const std::vector<bool>& spoke) {
  std::vector<size_t> slanted;
  float bottom = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i].item;
    if (slanted_run(it) || (i < spoke.size() && spoke[i]))
      slanted.push_back(i);
    else
      bottom = fmax_nan(bottom, it.y + it.height);
  }
  if (slanted.empty()) return;
  // A watermark's tiles stand apart; copies of a line that meet (the
  // lines of a paragraph turned whole, "Save the whale" three times one
  // under another) are read, each.
  auto key = [&](size_t i) {
    return std::make_pair(std::string(trim(items[i].item.text)), normalize_rotation(items[i].item.rotation));
  };
  auto meet = [&](size_t i, size_t j) {
    const auto &a = items[i].item, &b = items[j].item;
    return b.x < a.x + a.width && a.x < b.x + b.width && b.y < a.y + a.height && a.y < b.y + b.height;
  };
  std::map<std::pair<std::string, int32_t>, std::vector<size_t>> same;
  for (size_t i : slanted) same[key(i)].push_back(i);
  std::map<std::pair<std::string, int32_t>, size_t> copies;
  std::vector<bool> stacked(items.size(), false);
  for (const auto& [k, group] : same) {
    // A page tiled all over with one word is a watermark, however set.
    if (group.size() <= 64)
      for (size_t i : group)
        for (size_t j : group)
          if (j != i && meet(i, j)) stacked[i] = true;
    for (size_t i : group)
      if (!stacked[i]) ++copies[k];
  }
  std::function<float(size_t)> em_of = [&](size_t i) {
    const auto& it = items[i].item;
    return std::max(it.font_size && *it.font_size > 0 ? *it.font_size : std::min(it.width, it.height), 1.0f);
  };
  // A paragraph tiled at a slant (a cover of the same framed text turned
  // over and over) is read, each copy: a tile's lines are a paragraph's,
  // one under another across the turn, other words each and one of four
  // words or more, where a watermark's phrase stands alone or beside its
  // own copies.
  std::vector<bool> prose_tile(items.size(), false);
  bool tiled = false;
  for (const auto& [k, group] : same) tiled = tiled || (copies[k] >= 3 && whitespace_words(k.first) >= 2);
  std::vector<size_t> next, prev;
  if (tiled && link_turned_lines(items, slanted, em_of, next, prev))
    for (size_t head : slanted) {
      if (prev[head] != SIZE_MAX || next[head] == SIZE_MAX) continue;
      // Every line differs from the next; a watermark's copies linked in
      // a chain repeat one phrase.
      bool differ = true, long_line = false;
      for (size_t j = head; next[j] != SIZE_MAX; j = next[j]) {
        differ = differ && key(j) != key(next[j]);
        long_line = long_line || std::max(whitespace_words(items[j].item.text),
                                          whitespace_words(items[next[j]].item.text)) >= 4;
      }
      if (differ && long_line)
        for (size_t j = head; j != SIZE_MAX; j = next[j]) prose_tile[j] = true;
    }
  std::vector<size_t> kept;
  for (size_t i : slanted)
    if (stacked[i] || copies[key(i)] < 3 || prose_tile[i]) kept.push_back(i);
  std::vector<bool> joined(items.size(), false), many(items.size(), false);
  join_turned_paragraphs(items, kept, em_of, joined, many);
  auto centre_y = [&](size_t i) { return items[i].item.y + 0.5f * items[i].item.height; };
  auto centre_x = [&](size_t i) { return items[i].item.x + 0.5f * items[i].item.width; };
  std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
    const float ya = centre_y(a), yb = centre_y(b);
    if (ya != yb) return total_less(ya, yb);
    return total_less(centre_x(a), centre_x(b));
  });
  // Turned paragraphs side by side (a figure's grid of them) are read
  // along their row, left to right: those after the row's first whose
  // boxes reach up into its height, each turned its own way.
  for (size_t k = 0; k < kept.size();) {
    size_t end = k + 1;
    if (many[kept[k]]) {
      const auto& first = items[kept[k]].item;
      while (end < kept.size() && many[kept[end]] && items[kept[end]].item.y < first.y + first.height) ++end;
      std::stable_sort(kept.begin() + static_cast<long>(k), kept.begin() + static_cast<long>(end),
                       [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    }
    k = end;
  }
  // Where its box meets no other text and its line's band across the page
  // holds no upright text, a run at a slant is read where it stands.
  std::vector<bool> slant_of(items.size(), false);
  for (size_t i : slanted) slant_of[i] = true;
  auto clear = [&](size_t i) {
    const float band_t = centre_y(i) - 0.5f * em_of(i), band_b = centre_y(i) + 0.5f * em_of(i);
    for (size_t j = 0; j < items.size(); ++j) {
      if (j == i || joined[j]) continue;
      const auto& b = items[j].item;
      if (!slant_of[j] && slanted_angle(b.rotation)) continue;  // a lone mark
      const bool in_band = !slant_of[j] && b.y < band_b && band_t < b.y + b.height;
      if (meet(i, j) || in_band) return false;
    }
    return true;
  };
  std::vector<bool> in_place(items.size(), false);
  // A turned paragraph's lines met one another where they stood: joined,
  // it is still read apart, in its row's order.
  for (size_t i : kept) in_place[i] = !many[i] && clear(i);
  float y = bottom + std::max(page_height, 0.0f);
  for (size_t i : kept) {
    auto& it = items[i].item;
    const float em = em_of(i);
    if (in_place[i]) {
      it.y = centre_y(i) - 0.5f * em;
    } else {
      it.x = 0;
      it.y = y;
      y += 3 * em;
      items[i].apart = 1;
    }
    it.height = em;
    // A wheel's spoke at a quarter turn reads as the slanted ones do.
    if (!slanted_angle(it.rotation)) {
      it.width = std::max(it.width, it.height);
      it.rotation = 0;
      items[i].rotated = 1;
    }
  }
  if (kept.size() == slanted.size()) return;
  std::vector<bool> drop(items.size(), false);
  for (size_t i : slanted) drop[i] = true;
  for (size_t i : kept) drop[i] = false;
  erase_marked(items, drop);
}

// A wheel of one sentence (drawn at many angles about one hub) holds
// copies at quarter turns too, which stand among its slanted copies: they
// are read with those, apart, not among the upright text beside the wheel.
// A copy is known by the slanted copies of its sentence, at three angles
// or more, the box they fill holding its centre; turned a quarter, its
// words may come as runs of their own, joined here in their reading order.
std::vector<bool> wheel_spokes(std::vector<ProjectedItem>& items) {
  std::vector<size_t> slanted;
  for (size_t i = 0; i < items.size(); ++i)
    if (slanted_run(items[i].item)) slanted.push_back(i);
  std::vector<bool> spoke(items.size(), false);
  if (slanted.size() < 2 || slanted.size() > 512) return spoke;
  auto words_of = [](std::string_view t) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : t) {
      if (c == ' ') {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
  };
  // The sentences drawn at a slant at three angles or more, and the box
  // their copies fill.
  struct Wheel {
    std::vector<int32_t> angles;
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  };
  std::map<std::string, Wheel> wheels;
  for (size_t s : slanted) {
    const auto& it = items[s].item;
    auto& w = wheels[std::string(trim(it.text))];
    const int32_t a = normalize_rotation(it.rotation);
    if (std::find(w.angles.begin(), w.angles.end(), a) == w.angles.end()) w.angles.push_back(a);
    w.l = std::min(w.l, it.x), w.t = std::min(w.t, it.y);
    w.r = std::max(w.r, it.x + it.width), w.b = std::max(w.b, it.y + it.height);
  }
  for (auto it = wheels.begin(); it != wheels.end();)
    it = it->second.angles.size() < 3 ? wheels.erase(it) : ++it;
  if (wheels.empty()) return spoke;
  bool any = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& q = items[i].item;
    if (slanted_angle(q.rotation) || letter_digit_count(q.text) < 2) continue;
    const float cx = q.x + 0.5f * q.width, cy = q.y + 0.5f * q.height;
    for (const auto& [sentence, w] : wheels) {
      if (!(cx > w.l && cx < w.r && cy > w.t && cy < w.b)) continue;
      const auto mine = words_of(q.text), theirs = words_of(sentence);
      if (std::all_of(mine.begin(), mine.end(), [&](const std::string& m) {
            return std::find(theirs.begin(), theirs.end(), m) != theirs.end();
          })) {
        spoke[i] = any = true;
        break;
      }
    }
  }
  if (!any) return spoke;
  // The pieces of one copy, one after another along its turn.
  std::map<int32_t, std::vector<size_t>> at;
  for (size_t i = 0; i < items.size(); ++i)
    if (spoke[i]) at[normalize_rotation(items[i].item.rotation)].push_back(i);
  std::vector<bool> gone(items.size(), false);
  for (auto& [angle, idx] : at) {
    auto ahead = [&, angle = angle](size_t i) {
      const auto& it = items[i].item;
      return angle == 90    ? -(it.y + it.height)
             : angle == 270 ? it.y
             : angle == 180 ? -(it.x + it.width)
                            : it.x;
    };
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return total_less(ahead(a), ahead(b)); });
    for (size_t k = 1; k < idx.size(); ++k) {
      size_t head = idx[0];
      for (size_t h = k; h-- > 0;)
        if (!gone[idx[h]]) {
          head = idx[h];
          break;
        }
      auto& a = items[head].item;
      const auto& b = items[idx[k]].item;
      const bool across = angle == 90 || angle == 270;
      const float thick = across ? std::max(a.width, b.width) : std::max(a.height, b.height);
      const float gap = across ? std::max(b.y - (a.y + a.height), a.y - (b.y + b.height))
                               : std::max(b.x - (a.x + a.width), a.x - (b.x + b.width));
      const bool level =
          across ? b.x < a.x + a.width && a.x < b.x + b.width : b.y < a.y + a.height && a.y < b.y + b.height;
      if (!level || gap > 1.5f * thick) continue;
      a.text += ends_with_space(a.text) ? "" : " ";
      a.text += b.text;
      unite_box(a, b);
      gone[idx[k]] = true;
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (!gone[i]) {
      if (w != i) items[w] = std::move(items[i]);
      spoke[w] = spoke[i];
      ++w;
    }
  items.resize(w);
  spoke.resize(w);
  return spoke;
}

// Lines a block of runs turned a quarter holds: runs apart across the turn.
size_t turned_line_count(const std::vector<ProjectedItem>& items, const std::vector<size_t>& idx) {
  std::vector<std::pair<float, float>> spans;
  for (size_t i : idx) {
    const auto& it = items[i].item;
    if (!std::isnan(it.x) && !std::isnan(it.width)) spans.push_back({it.x, it.x + it.width});
  }
  std::sort(spans.begin(), spans.end());
  size_t lines = 0;
  float reach = -std::numeric_limits<float>::infinity();
  for (const auto& [a, b] : spans) {
    if (a >= reach) ++lines;
    reach = std::max(reach, b);
  }
  return lines;
}

// The words of one turned line set a word at a time (a chart's labels up
// its points, each word shown apart) follow each other along the turn on
// one baseline: each is joined into the line's first word in its reading
// order, and marked in `joined`. Read apart, the words of a label stood at
// one place across the row they were set in, one over another, and came
// out of order or were dropped as overprint.
void join_turned_words(std::vector<ProjectedItem>& items, std::vector<size_t>& idx, int angle,
                       std::vector<bool>& joined) {
  auto by_x = idx;
  std::stable_sort(by_x.begin(), by_x.end(),
                   [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
  std::vector<size_t> next(items.size(), SIZE_MAX), prev(items.size(), SIZE_MAX);
  bool any = false;
  for (size_t k = 0; k < by_x.size(); ++k) {
    const auto& p = items[by_x[k]].item;
    const float t = p.width;
    if (!(t > 0)) continue;
    // The word space is the font's: a word of small capitals, no ascender
    // nor descender, is a box far thinner than its size.
    const float space = 0.6f * std::max(t, p.font_size.value_or(0.0f));
    size_t best = SIZE_MAX;
    float best_gap = 0;
    auto weigh = [&](size_t m) {
      const auto& q = items[by_x[m]].item;
      if (!(std::fabs(q.width - t) <= 0.25f * t)) return;
      // Upwards at a quarter turn to the left, downwards to the right.
      const float gap = angle == 90 ? p.y - (q.y + q.height) : q.y - (p.y + p.height);
      if (!(gap >= -0.1f * t && gap <= space) || (best != SIZE_MAX && gap >= best_gap)) return;
      best = by_x[m], best_gap = gap;
    };
    // Only the words at the same place across the turn, found beside it in x order.
    for (size_t m = k + 1; m < by_x.size() && items[by_x[m]].item.x - p.x <= 0.25f * t; ++m) weigh(m);
    for (size_t m = k; m-- > 0 && p.x - items[by_x[m]].item.x <= 0.25f * t;) weigh(m);
    if (best == SIZE_MAX || prev[best] != SIZE_MAX) continue;
    next[by_x[k]] = best, prev[best] = by_x[k], any = true;
  }
  if (!any) return;
  for (size_t head : idx) {
    if (prev[head] != SIZE_MAX || next[head] == SIZE_MAX) continue;
    for (size_t j = next[head]; j != SIZE_MAX && !joined[j]; j = next[j]) {
      append_next_line_run(items[head], items[j]);
      joined[j] = true;
    }
  }
  std::erase_if(idx, [&](size_t i) { return joined[i]; });
}

// A short turned word, no other turned word along its turn, set beside an
// upright line of text and no longer than the line is high (a badge saying
// which library a key needs, set inline): it is that line's word, read
// where it stands. Laid at the middle of all the turned words near it, badges of lines one under
// another met on a line of their own between them, parting the lines'
// sentences and joining a head to the note under it as a table's rows.
// Each seated badge leaves `idx`.
void seat_badges_in_their_lines(std::vector<ProjectedItem>& items, std::vector<size_t>& idx) {
  std::vector<bool> seated(items.size(), false);
  struct Seat {
    size_t i;
    float y, height;
  };
  std::vector<Seat> seats;
  // The upright lines of words a badge may sit in, gathered once, the first
  // time a word may be one.
  std::vector<const TextItem*> upright;
  bool gathered = false;
  for (size_t i : idx) {
    const auto& b = items[i].item;
    const auto word = trim(b.text);
    const size_t n = char_count(word);
    // A lone turned letter is a piece of a logo drawn round its line's
    // word ("τℵbU"), not a badge: seated, it took the logo's size into the
    // line and made its paragraph a heading.
    if (n < 2 || n > 6 || letter_digit_count(word) == 0 || !(b.width > 0) || !(b.height > 0)) continue;
    // A word of a longer turned line (a drawing's measure "4,8 cm" up a
    // side) is no badge: another turned word follows it along the turn, a
    // word space on. Pieces of one word (a logo's letters set apart,
    // raised and lowered) abut.
    const bool in_turned_line = std::any_of(idx.begin(), idx.end(), [&](size_t j) {
      if (j == i) return false;
      const auto& q = items[j].item;
      const float along = std::max(b.y, q.y) - std::min(b.y + b.height, q.y + q.height);
      return q.x < b.x + b.width && b.x < q.x + q.width && along > 0.15f * b.width && along <= 0.4f * b.width;
    });
    if (in_turned_line) continue;
    const float mid_across = b.x + 0.5f * b.width;
    const TextItem* line = nullptr;
    float nearest = std::numeric_limits<float>::infinity();
    if (!gathered) {
      gathered = true;
      for (const auto& o : items) {
        const auto& u = o.item;
        if (normalize_rotation(u.rotation) == 0 && !slanted_run(u) && letter_digit_count(u.text) > 0)
          upright.push_back(&u);
      }
    }
    for (const TextItem* up : upright) {
      const auto& u = *up;
      const float slack = 0.1f * u.height;
      if (!(b.height <= u.height && b.y >= u.y - slack && b.y + b.height <= u.y + u.height + slack)) continue;
      if (mid_across > u.x && mid_across < u.x + u.width) continue;
      const float gap = std::max(u.x - (b.x + b.width), b.x - (u.x + u.width));
      if (gap <= 1.5f * u.height && gap < nearest) nearest = gap, line = &u;
    }
    if (!line) continue;
    seats.push_back({i, line->y, line->height});
  }
  // Seated once all are weighed, each by where the others were drawn.
  for (const auto& [i, y, height] : seats) {
    auto& b = items[i].item;
    b.y = y;
    b.height = height;
    b.rotation = 0;
    // Drawn upright where it now stands: read as any word of its line.
    items[i].source_box = SourceBox{b.x, b.y, b.width, b.height, 0};
    seated[i] = true;
  }
  std::erase_if(idx, [&](size_t i) { return seated[i]; });
}

}  // namespace

void flatten_rotated_text(std::vector<ProjectedItem>& items, float page_height) {
  const std::vector<bool> spoke = wheel_spokes(items);
  struct Cluster {
    int angle;
    std::vector<size_t> idx;
    bool letters = false;  // lone letters down one column, read as one line
    bool apart = false;    // a box of turned lines among others, read below the page
    int tiers = -1;        // blocks of one column writing parted down the page
  };
  // Group by normalised angle, keeping list order inside each group.
  std::map<int, std::vector<size_t>> groups;
  std::vector<int> order;
  for (size_t i = 0; i < items.size(); ++i) {
    if (spoke[i]) continue;
    int a = normalize_rotation(items[i].item.rotation);
    if (!groups.count(a)) order.push_back(a);
    groups[a].push_back(i);
  }
  // A page set sideways (a landscape page turned on the portrait sheet)
  // holds most of its text at one quarter turn: that text is the page's
  // own, read as upright text, not a stamp or a label beside it.
  std::map<int, size_t> chars_at;
  size_t all_chars = 0;
  for (const auto& p : items) {
    size_t n = char_count(p.item.text);
    chars_at[normalize_rotation(p.item.rotation)] += n;
    all_chars += n;
  }
  auto page_turned = [&](int angle) { return 2 * chars_at[angle] > all_chars; };
  auto by_y = [&](size_t a, size_t b) { return total_less(items[a].item.y, items[b].item.y); };
  std::vector<Cluster> clusters;
  for (int a : order) {
    auto idx = groups[a];
    std::stable_sort(idx.begin(), idx.end(), by_y);
    if ((a == 90 || a == 270) && idx.size() >= 2) {
      float maxh = -std::numeric_limits<float>::infinity();
      for (size_t i : idx) maxh = fmax_nan(maxh, items[i].item.height);
      Cluster cur{a, {idx[0]}};
      // A letter alone, turned, beside lone letters above and below it in
      // the same column (an exam sheet's binding line "装", "订", "线", far
      // apart down its edge) is a word set spaced out, not a label each.
      // Lone Latin letters and digits down a column are a chart's labels.
      auto lone = [&](size_t i) {
        auto t = trim(items[i].item.text);
        return char_count(t) == 1 && is_cjk_letter(first_char(t));
      };
      auto one_column = [&](size_t i, size_t j) {
        const auto &p = items[i].item, &q = items[j].item;
        return p.x < q.x + q.width && q.x < p.x + p.width;
      };
      // Chinese or Japanese written down the page in columns parts into
      // blocks at white across all its columns three columns' thickness
      // deep (a drawing's labels over the paragraph set under it): the
      // length of its longest column is no measure of such white.
      size_t east = 0, other = 0;
      std::vector<float> thickness;
      for (size_t i : idx) {
        thickness.push_back(items[i].item.width);
        for (char32_t c : utf8_decode(items[i].item.text)) {
          if (is_cjk_letter(c) || is_hangul(c))
            ++east;
          else if (is_alpha(c))
            ++other;
        }
      }
      std::nth_element(thickness.begin(), thickness.begin() + long(thickness.size() / 2), thickness.end());
      const float block_white =
          a == 270 && east >= 12 && 3 * other < east ? 3 * thickness[thickness.size() / 2] : INFINITY;
      float reach = items[idx[0]].item.y + items[idx[0]].item.height;
      for (size_t k = 1; k < idx.size(); ++k) {
        const auto& p = items[idx[k - 1]].item;
        const float top = items[idx[k]].item.y;
        const bool block_apart = top - reach > block_white;
        reach = fmax_nan(reach, top + items[idx[k]].item.height);
        if (top - (p.y + p.height) > 3 * maxh || block_apart) {
          bool spaced = (cur.idx.size() == 1 || cur.letters) && lone(cur.idx.back()) && lone(idx[k]) &&
                        one_column(cur.idx.back(), idx[k]);
          if (spaced) {
            cur.letters = true;
          } else {
            if (block_apart) cur.tiers = a;
            clusters.push_back(cur);
            cur = Cluster{a, {}};
            if (block_apart) cur.tiers = a;
          }
        }
        cur.idx.push_back(idx[k]);
      }
      clusters.push_back(cur);
    } else {
      clusters.push_back(Cluster{a, idx});
    }
  }
  // Charts one under another, each with its labels turned (a year under
  // each bar, the axis's name up its side), joined into one block where the
  // longest label set the white that parts blocks: as tall as a page set
  // sideways, the labels were read below the page, the charts' years
  // interleaved. A block that tall parts again at white three times its
  // runs' middle length, each part read with its chart.
  for (size_t j = 0; j < clusters.size(); ++j) {
    const Cluster& cl = clusters[j];
    if ((cl.angle != 90 && cl.angle != 270) || cl.letters || cl.tiers >= 0 || cl.idx.size() < 4 ||
        !(page_height > 0) || page_turned(cl.angle))
      continue;
    const float top = items[cl.idx.front()].item.y;
    float bottom = top;
    std::vector<float> lengths;
    for (size_t i : cl.idx) {
      bottom = fmax_nan(bottom, items[i].item.y + items[i].item.height);
      lengths.push_back(items[i].item.height);
    }
    if (!(bottom - top > 0.4f * page_height)) continue;
    std::nth_element(lengths.begin(), lengths.begin() + long(lengths.size() / 2), lengths.end());
    const float white = 3 * lengths[lengths.size() / 2];
    std::vector<Cluster> parts{Cluster{cl.angle, {cl.idx.front()}}};
    float reach = items[cl.idx.front()].item.y + items[cl.idx.front()].item.height;
    for (size_t k = 1; k < cl.idx.size(); ++k) {
      const auto& it = items[cl.idx[k]].item;
      if (it.y - reach > white) parts.push_back(Cluster{cl.angle, {}});
      parts.back().idx.push_back(cl.idx[k]);
      reach = fmax_nan(reach, it.y + it.height);
    }
    // Charts' labels only: a few parts, two of them or more a row of four
    // labels or more ending level (the years under the bars). A ruler's
    // figures up a page's edge, a table's turned cells, part otherwise.
    auto row = [&](const Cluster& part) {
      for (size_t a : part.idx) {
        size_t level = 0;
        for (size_t b : part.idx) {
          const auto &p = items[a].item, &q = items[b].item;
          level += std::fabs(p.y - q.y) < 1 || std::fabs(p.y + p.height - (q.y + q.height)) < 1;
        }
        if (level >= 4) return true;
      }
      return false;
    };
    if (parts.size() < 2 || parts.size() > 4 || std::count_if(parts.begin(), parts.end(), row) < 2) continue;
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(j));
    clusters.insert(clusters.begin() + static_cast<std::ptrdiff_t>(j), parts.begin(), parts.end());
    j += parts.size() - 1;
  }
  auto least_x = [&](const Cluster& c) {
    float m = std::numeric_limits<float>::infinity();
    for (size_t i : c.idx)
      if (!std::isnan(items[i].item.x)) m = std::min(m, items[i].item.x);
    return m;
  };
  std::stable_sort(clusters.begin(), clusters.end(),
                   [&](const Cluster& a, const Cluster& b) { return total_less(least_x(a), least_x(b)); });
  // Blocks of writing in columns parted down the page read from the top,
  // each where one of them fell across.
  auto least_y = [&](const Cluster& c) {
    float m = std::numeric_limits<float>::infinity();
    for (size_t i : c.idx) m = fmin_nan(m, items[i].item.y);
    return m;
  };
  for (int a : {90, 270}) {
    std::vector<size_t> at;
    for (size_t k = 0; k < clusters.size(); ++k)
      if (clusters[k].tiers == a) at.push_back(k);
    std::vector<Cluster> tiers;
    for (size_t k : at) tiers.push_back(std::move(clusters[k]));
    std::stable_sort(tiers.begin(), tiers.end(),
                     [&](const Cluster& p, const Cluster& q) { return total_less(least_y(p), least_y(q)); });
    for (size_t k = 0; k < at.size(); ++k) clusters[at[k]] = std::move(tiers[k]);
  }

  auto upright_bounds = [&](const std::vector<size_t>& idx) {
    float top = std::numeric_limits<float>::infinity(), bottom = -top, right = -top;
    for (size_t i : idx) {
      const auto& it = items[i].item;
      top = fmin_nan(top, it.y);
      bottom = fmax_nan(bottom, it.y + it.height);
      right = fmax_nan(right, it.x + it.width);
    }
    return std::array<float, 3>{top, bottom, right};
  };
  auto tall = [&](const std::vector<size_t>& idx) {
    auto [top, bottom, right] = upright_bounds(idx);
    return page_height > 0 && std::max(bottom - top, 0.0f) > 0.4f * page_height;
  };
  // Whether upright text stands on or next to the turned runs `idx`.
  auto collides = [&](const std::vector<size_t>& idx, int angle) {
    for (size_t o = 0; o < items.size(); ++o) {
      // Text turned half round among the turned lines is a cell turned once
      // more inside a sideways table, not upright text the lines stand in.
      // Text at a slant is read apart below (its upright box spans the
      // lines it crosses): the turned segments at a fan chart's ends stand
      // among the slanted ones, no labels up a side.
      const int other = normalize_rotation(items[o].item.rotation);
      if (other == angle || other == 180 || slanted_run(items[o].item)) continue;
      const auto& ob = items[o].item;
      for (size_t m : idx) {
        const auto& mb = items[m].item;
        float e = std::max(mb.height, ob.height);
        if (ob.x < mb.x + mb.width && mb.x < ob.x + ob.width && ob.y < mb.y + mb.height + e &&
            mb.y < ob.y + ob.height + e)
          return true;
      }
    }
    return false;
  };

  // CJK or Hangul set in columns down the page (a vertical font's glyphs,
  // read as text turned a quarter to the right), three columns or more, is
  // writing of its own, no label beside upright text: run into one line at
  // its middle, its columns were read from the left and their words
  // interleaved. It reads as turned text standing clear does.
  auto written_in_columns = [&](const std::vector<size_t>& idx, int angle) {
    if (angle != 270 || turned_line_count(items, idx) < 3) return false;
    size_t east = 0, other = 0;
    for (size_t i : idx)
      for (char32_t c : utf8_decode(items[i].item.text)) {
        if (is_cjk_letter(c) || is_hangul(c))
          ++east;
        else if (is_alpha(c))
          ++other;
      }
    return east >= 12 && 3 * other < east;
  };

  // Boxes of turned lines apart from one another among upright text (a
  // tree's people turned a quarter between upright boxes), each of three
  // lines or more, are paragraphs, not labels up a table's side: run into
  // one line at their common middle, their lines came interleaved and were
  // left out with the drawing. Each box is read apart below the page, as
  // turned text standing clear is. Heads turned over a table's columns,
  // a line or two each, stay labels.
  for (size_t j = 0; j < clusters.size(); ++j) {
    const int angle = clusters[j].angle;
    if ((angle != 90 && angle != 270) || clusters[j].letters || clusters[j].idx.size() < 6 ||
        page_turned(90) || page_turned(270) || tall(clusters[j].idx) || !collides(clusters[j].idx, angle))
      continue;
    const auto& idx = clusters[j].idx;
    // Runs of one box: beside each other within a line's thickness across
    // the turn, overlapping along it, or words of one line one after another.
    std::vector<size_t> root(idx.size());
    for (size_t k = 0; k < root.size(); ++k) root[k] = k;
    std::function<size_t(size_t)> find = [&](size_t k) { return root[k] == k ? k : root[k] = find(root[k]); };
    for (size_t a = 0; a < idx.size(); ++a)
      for (size_t b = a + 1; b < idx.size(); ++b) {
        const auto &p = items[idx[a]].item, &q = items[idx[b]].item;
        const float gap = std::max(std::max(p.width, q.width), 1.0f);
        const float across = std::max(p.x, q.x) - std::min(p.x + p.width, q.x + q.width);
        const float along = std::max(p.y, q.y) - std::min(p.y + p.height, q.y + q.height);
        if ((across < 0 && along <= gap) || (across <= gap && along < 0)) root[find(a)] = find(b);
      }
    std::map<size_t, std::vector<size_t>> parts;
    for (size_t k = 0; k < idx.size(); ++k) parts[find(k)].push_back(idx[k]);
    std::vector<std::vector<size_t>> boxes;
    std::vector<size_t> rest;
    for (auto& [r, part] : parts) {
      if (turned_line_count(items, part) >= 3)
        boxes.push_back(std::move(part));
      else
        rest.insert(rest.end(), part.begin(), part.end());
    }
    if (boxes.size() < 2) continue;
    // The boxes read from the top of the page down, those of one row (each
    // reaching down past the next one's top) from the left.
    std::stable_sort(boxes.begin(), boxes.end(), [&](const auto& a, const auto& b) {
      return total_less(upright_bounds(a)[0], upright_bounds(b)[0]);
    });
    auto left = [&](const std::vector<size_t>& box) {
      float x = std::numeric_limits<float>::infinity();
      for (size_t i : box) x = fmin_nan(x, items[i].item.x);
      return x;
    };
    for (size_t r = 0; r < boxes.size();) {
      size_t e = r + 1;
      for (float reach = upright_bounds(boxes[r])[1]; e < boxes.size() && upright_bounds(boxes[e])[0] < reach;
           ++e)
        reach = std::max(reach, upright_bounds(boxes[e])[1]);
      std::stable_sort(boxes.begin() + static_cast<std::ptrdiff_t>(r),
                       boxes.begin() + static_cast<std::ptrdiff_t>(e),
                       [&](const auto& a, const auto& b) { return total_less(left(a), left(b)); });
      r = e;
    }
    std::stable_sort(rest.begin(), rest.end(), by_y);
    clusters[j].idx = std::move(rest);
    std::vector<Cluster> apart;
    for (auto& box : boxes) apart.push_back(Cluster{angle, std::move(box), false, true});
    clusters.insert(clusters.begin() + static_cast<std::ptrdiff_t>(j) + 1, apart.begin(), apart.end());
    j += apart.size();
  }

  // On an upright page turned text gets a region of its own below the
  // page's text, one after another in the order of their places across the
  // page, so that the upright text keeps its place beside the page's rules,
  // pictures and edge bands. A page set sideways reads its turned blocks in
  // turn, the upright text beside them after the blocks it follows.
  const bool sideways = page_turned(90) || page_turned(270);
  std::vector<bool> joined(items.size(), false);
  float below = 0;
  for (const auto& p : items) {
    int a = normalize_rotation(p.item.rotation);
    if (a != 90 && a != 270) below = fmax_nan(below, p.item.y + p.item.height);
  }
  for (size_t j = 0; j < clusters.size(); ++j) {
    auto& cl = clusters[j];
    if (cl.idx.empty()) continue;
    int angle = normalize_rotation(items[cl.idx[0]].item.rotation);
    if (angle != 90 && angle != 270) continue;
    const auto [top, bottom, right] = upright_bounds(cl.idx);
    const bool turned = page_turned(angle);
    const bool columns = written_in_columns(cl.idx, angle);
    const bool in_text = !cl.apart && !tall(cl.idx) && !turned && !columns;
    // A badge set in a line's gap between two words collides with
    // neither: seated all the same, not read below the page.
    // Seated first either way; what stays of a cluster that collided, or
    // that collides once its badges are out, is read as stacked labels.
    bool stacked = false;
    if (in_text) {
      stacked = collides(cl.idx, angle);
      seat_badges_in_their_lines(items, cl.idx);
      if (cl.idx.empty()) continue;
      stacked = stacked || collides(cl.idx, angle);
    }
    if (stacked) {
      // Labels turned up a table's side one over another in one column (row
      // groups' labels) each stand at the first row they label. A label's
      // words follow each other along the turn; the next label's first word
      // overlaps the last one's. Labels far apart (in the boxes of a
      // drawing) stay as they were.
      std::vector<std::vector<size_t>> labels;
      bool one_column = true;
      for (size_t i : cl.idx) {
        const auto& a = items[cl.idx[0]].item;
        const auto& b = items[i].item;
        one_column = one_column && b.x < a.x + a.width && a.x < b.x + b.width;
      }
      if (one_column) {
        auto idx = cl.idx;
        std::stable_sort(idx.begin(), idx.end(), [&](size_t p, size_t q) {
          return angle == 90 ? total_less(items[q].item.y, items[p].item.y)
                             : total_less(items[p].item.y, items[q].item.y);
        });
        for (size_t i : idx) {
          if (!labels.empty()) {
            const auto& prev = items[labels.back().back()].item;
            const auto& it = items[i].item;
            float gap = angle == 90 ? prev.y - (it.y + it.height) : it.y - (prev.y + prev.height);
            if (gap > 1.5f * std::max(prev.width, it.width)) {
              labels.clear();
              break;
            }
            if (gap >= -0.5f) {
              labels.back().push_back(i);
              continue;
            }
          }
          labels.push_back({i});
        }
      }
      if (labels.size() >= 2) {
        for (const auto& label : labels) {
          float top = std::numeric_limits<float>::infinity(), bottom = -top, w = 0;
          for (size_t i : label) {
            top = fmin_nan(top, items[i].item.y);
            bottom = fmax_nan(bottom, items[i].item.y + items[i].item.height);
            w = fmax_nan(w, items[i].item.width);
          }
          for (size_t i : label) {
            auto& it = items[i];
            it.item.y = (top + bottom - w) / 2;
            it.item.height = w;
            it.item.rotation = 0;
            it.rotated = 1;
          }
        }
        continue;
      }
      double c = 0, w = 0;
      for (size_t i : cl.idx) {
        c += items[i].item.y + 0.5 * items[i].item.height;
        w += items[i].item.width;
      }
      c /= cl.idx.size();
      w /= cl.idx.size();
      join_turned_words(items, cl.idx, angle, joined);
      for (size_t i : cl.idx) {
        auto& it = items[i];
        it.item.y = static_cast<float>(c - 0.5 * w);
        it.item.height = static_cast<float>(w);
        it.item.rotation = 0;
        it.rotated = 1;
        it.turned_line = 1;
      }
      continue;
    }
    float base = 0;
    if (!sideways) {
      base = below + page_height;
    } else if (j > 0) {
      float pb = -std::numeric_limits<float>::infinity();
      for (size_t i : clusters[j - 1].idx) pb = fmax_nan(pb, items[i].item.y + items[i].item.height);
      base = pb + page_height;
    }
    // A quarter turn to the left (90) reads upwards, its first line
    // leftmost; to the right downwards, its first line rightmost: the
    // reading direction becomes x, the order of the lines y. Beside an
    // upright page a block of three turned lines or more (a sideways
    // table) starts where its left edge stood: set flush at the page's
    // edge, its columns were cut apart as columns of the page. A lone
    // turned line or a word spaced down the page's edge stays flush.
    float lead = std::numeric_limits<float>::infinity();
    for (size_t i : cl.idx) lead = fmin_nan(lead, items[i].item.x);
    if (sideways || turned_line_count(items, cl.idx) < 3 || !std::isfinite(lead)) lead = 0;
    lead = std::round(lead);
    for (size_t i : cl.idx) {
      auto& it = items[i].item;
      float ox = it.x, oy = it.y, ow = it.width, oh = it.height;
      if (angle == 90) {
        it.x = std::round(bottom - oy - oh) + lead;
        it.y = ox + base;
      } else {
        it.x = std::round(oy);
        it.y = right - ox - ow + base;
      }
      it.width = oh;
      it.height = ow;
      it.rotation = 0;
      items[i].rotated = turned ? 0 : 1;
      if (turned) items[i].source_box.rotation = 0;
    }
    // The spaced letters close up, in their reading order, into one line.
    if (cl.letters) {
      auto idx = cl.idx;
      std::stable_sort(idx.begin(), idx.end(),
                       [&](size_t p, size_t q) { return total_less(items[p].item.x, items[q].item.x); });
      for (size_t k = 1; k < idx.size(); ++k) {
        const auto& prev = items[idx[k - 1]].item;
        auto& it = items[idx[k]].item;
        it.x = prev.x + prev.width + 0.25f * std::max(prev.height, 1.0f);
        it.y = prev.y;
      }
    }
    if (!sideways) {
      for (size_t i : cl.idx) below = fmax_nan(below, items[i].item.y + items[i].item.height);
      continue;
    }
    for (size_t k = j + 1; k < clusters.size(); ++k)
      for (size_t i : clusters[k].idx) {
        int a = normalize_rotation(items[i].item.rotation);
        if (a != 90 && a != 270) items[i].item.y += right + base + page_height;
      }
  }
  // A block turned half round beside upright text reads from its box's
  // lower right corner: turned upright inside the same box, its lines and
  // words come in their order and the page around it keeps its place. A
  // page mostly upside down stays as it is, beside its rules and pictures.
  for (auto& cl : clusters) {
    if (cl.idx.empty()) continue;
    if (normalize_rotation(items[cl.idx[0]].item.rotation) != 180 && cl.angle != 180) continue;
    const bool flip = !page_turned(180);
    auto idx = cl.idx;
    std::stable_sort(idx.begin(), idx.end(), by_y);
    float maxh = 0;
    for (size_t i : idx) maxh = fmax_nan(maxh, items[i].item.height);
    for (size_t a = 0; a < idx.size();) {
      // Blocks apart by more than three lines' white turn each in its own box.
      size_t b = a + 1;
      float bottom_so_far = items[idx[a]].item.y + items[idx[a]].item.height;
      while (b < idx.size() && !(items[idx[b]].item.y - bottom_so_far > 3 * maxh)) {
        bottom_so_far = fmax_nan(bottom_so_far, items[idx[b]].item.y + items[idx[b]].item.height);
        ++b;
      }
      float inf = std::numeric_limits<float>::infinity();
      float left = inf, top = inf, right = -inf, bottom = -inf;
      for (size_t k = a; k < b; ++k) {
        const auto& it = items[idx[k]].item;
        left = fmin_nan(left, it.x);
        top = fmin_nan(top, it.y);
        right = fmax_nan(right, it.x + it.width);
        bottom = fmax_nan(bottom, it.y + it.height);
      }
      const bool box =
          flip && std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
      for (size_t k = a; k < b; ++k) {
        auto& it = items[idx[k]].item;
        if (box && std::isfinite(it.x) && std::isfinite(it.y)) {
          it.x = left + right - (it.x + it.width);
          it.y = top + bottom - (it.y + it.height);
        }
        it.rotation = 0;
        items[idx[k]].rotated = box ? 0 : 1;
      }
      a = b;
    }
  }
  std::vector<bool> spokes = spoke;
  spokes.resize(items.size(), false);
  erase_marked(spokes, joined);
  erase_marked(items, joined);
  set_slanted_text_apart(items, page_height, spokes);
  std::stable_sort(items.begin(), items.end(), [](const ProjectedItem& a, const ProjectedItem& b) {
    return total_less(a.item.y, b.item.y);
  });
}

}  // namespace strata
