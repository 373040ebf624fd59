// Column anchors, alignment and the column sweep that renders a page's lines
// as plain text whose table-like columns stay aligned.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {
namespace {

// The first three values match the Kind indices. An item that stays kNone has no column of its own
// and is written as floating text, and run() leaves its snap_anchor untouched.
enum Align : uint8_t { kLeft = 0, kRight = 1, kCenter = 2, kNone = 3 };
// Indexes the per-edge arrays: present and key in Placement, the three anchor tables, the pending
// lists and maps_.
enum Kind { kL = 0, kR = 1, kC = 2 };

// Layout state of one item, held in place_ at the same line and item index as the item in lines_.
// present and key are filled per edge kind, and align then picks the one kind that decides the
// column.
struct Placement {
  bool present[3] = {false, false, false};
  int32_t key[3] = {0, 0, 0};
  // Least number of blanks wanted between the previous item's text and this one.
  size_t should_space = 0;
  // Column in code points, not bytes, at which the sweep wrote the item. place_rotated uses it to
  // cut and shift finished lines.
  size_t start_col = 0;
  // Set when fixup_left_unsnap frees the item. It then waits until no anchor of any kind is
  // pending, and skips the pull of float_map_.
  bool left_unsnapped = false;
  bool rendered = false;
  uint8_t align = kNone;
};

using Member = std::pair<size_t, size_t>;
using AnchorTable = std::map<int32_t, std::vector<Member>>;

// Positions become integer keys in quarter units, so edges that differ by tiny amounts share a map
// key: 72.1 gives 288.4, which rounds to 288. Dividing a key by 4 gives the position back.
int32_t qkey(float v) { return sat_i32(std::round(4.0 * v)); }

int32_t edge_key(const TextItem& it, int kind) {
  if (kind == kL) return qkey(it.x);
  if (kind == kR) return qkey(it.x + it.width);
  return qkey(it.x + 0.5f * it.width);
}
// The same edge as edge_key but unrounded, for measuring distances to an anchor.
float edge_pos(const TextItem& it, int kind) {
  if (kind == kL) return it.x;
  if (kind == kR) return it.x + it.width;
  return it.x + 0.5f * it.width;
}

// Counts the blanks to append so that text ends in n of them, crediting those already there: "ab "
// with n = 4 needs 3. With n below 2, one trailing blank is enough. If the tail is long enough but
// its last character is another kind of space, the full n is still added.
size_t pad_needed(const std::string& text, size_t n) {
  bool ends_blank = !text.empty() && text.back() == ' ';
  if (n < 2) return ends_blank ? 0 : n;
  auto chars = utf8_decode(text);
  size_t t = 0;
  for (size_t i = chars.size(); i > 0 && is_space(chars[i - 1]); --i) ++t;
  if (t < n) return n - t;
  return ends_blank ? 0 : n;
}

void trim_in_place(std::string& s) { s.resize(trim_end(s).size()); }
size_t trimmed_len(const std::string& s) { return char_count(trim_end(s)); }
// Only ever widens. A line already past col stays as it is, which is why callers read the start
// column back with char_count afterwards instead of trusting col.
void pad_to(std::string& s, size_t col) {
  size_t n = char_count(s);
  if (col > n) s.append(col - n, ' ');
}

// Holds the working state for one page. It keeps references into the caller's page, so the page
// must outlive it, and the only thing it writes there is snap_anchor.
class Sweep {
 public:
  Sweep(FormedPage& page, float w, float h) : page_(page), lines_(page.lines), W_(w), H_(h) {
    mw_ = page.measures.median_width;
    centre_ = 0.5f * W_;
    quarter_ = 0.25f * W_;
    tenth_ = 0.1f * W_;
    snap_step_ = 4 * mw_;
    double_width_ = 2 * mw_;
    // 40% of the page width as a quarter-unit key, so it compares directly with left keys: a width
    // of 600 gives 960, which is x = 240.
    wide_key_ = sat_i32(std::round(4 * 0.4 * W_));
    debug_ = env_switch("STRATA_DEBUG");
    place_.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) place_[i].resize(lines_[i].size());
    texts_.resize(lines_.size());
  }

  std::string run() {
    if (debug_) {
      diagnostic_printf("[debug] median_width=%.2f, median_height=%.2f\n", mw_, page_.measures.median_height);
      diagnostic_printf("[debug] %zu blocks, %zu lines\n", page_.blocks.size(), lines_.size());
      for (size_t b = 0; b < page_.blocks.size(); ++b)
        diagnostic_printf("[debug] block %zu: lines %zu-%zu\n", b, page_.blocks[b].first,
                          page_.blocks[b].end);
    }
    // Each pass runs over all blocks before the next starts. place_rotated needs the start_col and
    // align values that do_block leaves, and sparse_block comes last because it shortens runs of
    // blanks, after which start_col no longer points at the right place in the text.
    for (auto& b : page_.blocks) do_block(b);
    for (auto& b : page_.blocks) place_rotated(b);
    for (auto& b : page_.blocks) sparse_block(b);
    for (size_t i = 0; i < lines_.size(); ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k)
        if (place_[i][k].align != kNone) lines_[i][k].snap_anchor = place_[i][k].align;
    return page_text();
  }

 private:
  const TextItem& item(Member m) const { return lines_[m.first][m.second].item; }
  Placement& pl(Member m) { return place_[m.first][m.second]; }

  // True when two consecutive items leave a gap that contains the page centre and is wider than
  // two median characters, as between two text columns. With a width of 600 and a median of 5,
  // items ending at 280 and starting at 320 qualify, since 40 is more than 10.
  bool crosses_centre_gap(const FormedLine& l) const {
    for (size_t k = 1; k < l.size(); ++k) {
      const auto& a = l[k - 1].item;
      const auto& b = l[k].item;
      if (b.x > centre_ && a.x + a.width < centre_ && b.x - (a.x + a.width) > 2 * mw_) return true;
    }
    return false;
  }
  // Overlapping items give negative gaps and NaN gaps are skipped, so the result is never below 0;
  // a line of one item gives 0.
  float max_item_gap(const FormedLine& l) const {
    float g = 0;
    for (size_t k = 1; k < l.size(); ++k) {
      float d = l[k].item.x - (l[k - 1].item.x + l[k - 1].item.width);
      if (!std::isnan(d)) g = std::max(g, d);
    }
    return g;
  }

  // Writes a whole line as running text and marks its items rendered, so the sweep later passes
  // over them.
  void render_flowing_line(size_t li, float base_x) {
    auto& l = lines_[li];
    std::string s;
    if (!l.empty()) {
      // The indent is the distance from the block's left edge in median characters, held to 0
      // through 8: base 72, x 90 and a median of 5 give 3.6, so 4 blanks. NaN is replaced first
      // because clamp would let it through to the integer cast.
      double ind = std::round((l[0].item.x - base_x) / mw_);
      if (std::isnan(ind)) ind = 0;
      s.append(static_cast<size_t>(std::clamp(ind, 0.0, 8.0)), ' ');
    }
    for (size_t k = 0; k < l.size(); ++k) {
      if (k > 0) {
        const auto& prev = l[k - 1].item;
        const auto& cur = l[k].item;
        float gap = cur.x - (prev.x + prev.width);
        // A gap counts as a word break only above 15% of the item's height, with a floor of 0.3:
        // for height 10 that is 1.5. Nothing is added if the text already ends in a space.
        if (gap > std::max(0.15f * cur.height, 0.3f) && !ends_with_space(s))
          utf8_append(s, gap_separator(prev, cur));
      }
      s += l[k].item.text;
      place_[li][k].rendered = true;
    }
    texts_[li] = s;
  }

  // Smallest x among the first items of the block's lines, or 0 when the block has no items or the
  // result is not finite.
  float block_base_x(const Block& b) const {
    float base = std::numeric_limits<float>::infinity();
    bool any = false;
    for (size_t i = b.first; i < b.end; ++i)
      if (!lines_[i].empty()) {
        base = fmin_nan(base, lines_[i][0].item.x);
        any = true;
      }
    return any && std::isfinite(base) ? base : 0.0f;
  }

  // Finds the block's anchors, then either writes the block as prose and stops, or gives each item
  // an alignment and hands the tables to sweep_block.
  void do_block(const Block& b) {
    AnchorTable tables[3];
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k) {
        // Rotated items get no anchor, so they stay kNone here and are moved later by
        // place_rotated.
        if (lines_[i][k].rotated) continue;
        // A list's bullet alone, narrow, has its middle where its edges are:
        // a line under the list's text whose middle met the bullets' snapped
        // to the centre with them, though it opens at the margin.
        const bool bullet = is_bullet_mark(lines_[i][k].item.text);
        for (int kind = 0; kind < 3; ++kind)
          if (kind != kC || !bullet) tables[kind][edge_key(lines_[i][k].item, kind)].push_back({i, k});
      }
    const float ratios[3] = {0.25f, 0.17f, 0.05f};
    // The order matters: grouping first lets spacing_filter see the merged column, and
    // drop_crossed relies on the y order that spacing_filter leaves. The spacing limits are shares
    // of the page height, so at height 800 left edges may lie up to 200 apart, right edges 136 and
    // centres 40.
    for (int kind = 0; kind < 3; ++kind) {
      auto& t = tables[kind];
      group_keys(t);
      spacing_filter(t, ratios[kind] * H_);
      drop_crossed(t);
    }
    for (int kind = 0; kind < 3; ++kind) adopt_orphans(tables[kind], kind, b);
    for (auto& t : tables) std::erase_if(t, [](auto& e) { return e.second.size() < 2; });

    // Simple blocks of prose are written as flowing text.
    if (tables[kL].size() <= 3 && tables[kL].size() + tables[kR].size() + tables[kC].size() <= 4) {
      size_t n = 0, lng = 0, crossing = 0;
      for (size_t i = b.first; i < b.end; ++i) {
        auto& l = lines_[i];
        if (l.empty()) continue;
        ++n;
        // centre_ doubles as half the page width here: the line is long if it spans more than
        // that.
        if (l.back().item.x + l.back().item.width - l[0].item.x > centre_) ++lng;
        if (crosses_centre_gap(l)) ++crossing;
      }
      // Needs at least three non-empty lines, at most one of them split at the centre, and more
      // than 60% long ones: 7 long lines of 10 pass, 6 of 10 do not.
      if (n >= 3 && crossing <= 1 && static_cast<double>(lng) / n > 0.6) {
        float base = block_base_x(b);
        for (size_t i = b.first; i < b.end; ++i)
          if (!lines_[i].empty()) render_flowing_line(i, base);
        // Leaving here keeps align at kNone for the whole block and adds nothing to the shared
        // column maps.
        return;
      }
    }
    // Presence and alignment.
    for (int kind = 0; kind < 3; ++kind)
      for (auto& [key, members] : tables[kind])
        for (auto m : members) {
          pl(m).present[kind] = true;
          // This is the key of the group the item ended up in, which may differ from the key of
          // its own edge after group_keys or adopt_orphans.
          pl(m).key[kind] = key;
        }
    // Number of items sharing the member's anchor of that kind, or 0 if it has none.
    auto support = [&](int kind, Member m) -> size_t {
      if (!pl(m).present[kind]) return 0;
      auto it = tables[kind].find(pl(m).key[kind]);
      return it == tables[kind].end() ? 0 : it->second.size();
    };
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k) {
        Member m{i, k};
        size_t l = support(kL, m), r = support(kR, m), c = support(kC, m);
        if (l == 0 && r == 0 && c == 0) continue;
        // The best supported edge wins, with a lean to the left: left needs only 80% of the
        // right's support. Left 8 against right 9 stays left because 8 is at least 7.2, while left
        // 3 against right 5 goes right. Centre wins only when it beats both others outright.
        if (l >= c && (l >= r || (l > 0 && r > 0 && static_cast<double>(l) >= 0.8 * static_cast<double>(r))))
          pl(m).align = kLeft;
        else if (r >= l && r >= c)
          pl(m).align = kRight;
        else
          pl(m).align = kCenter;
      }
    // The right-hand fixup runs first because it turns some kRight items into kNone, which lowers
    // the count of right-aligned members that the second one tests.
    fixup_unsnap(tables);
    fixup_left_unsnap(tables);
    sweep_block(b, tables);
  }

  // Merges anchors at most 8 keys, or 2 units, apart into the one with more members; on a tie the
  // lower key stays. With 400 (3 members), 404 (5) and 410 (2), 400 goes into 404, which then
  // takes in 410 and ends with 10.
  void group_keys(AnchorTable& t) {
    std::vector<int32_t> keys;
    for (auto& e : t) keys.push_back(e.first);
    for (size_t a = 0; a < keys.size(); ++a) {
      int32_t k = keys[a];
      // keys is a snapshot, so an entry may already have been merged away.
      if (!t.count(k)) continue;
      for (size_t c = a + 1; c < keys.size() && static_cast<int64_t>(keys[c]) - k <= 8; ++c) {
        int32_t j = keys[c];
        if (!t.count(j)) continue;
        if (t[j].size() > t[k].size()) {
          auto& dst = t[j];
          dst.insert(dst.end(), t[k].begin(), t[k].end());
          t.erase(k);
          // k no longer exists. The heavier key j carries on the merging when the outer loop
          // reaches it.
          break;
        }
        auto& dst = t[k];
        dst.insert(dst.end(), t[j].begin(), t[j].end());
        t.erase(j);
      }
    }
  }

  // Sorts each anchor's members by y and keeps those with a direct neighbour closer than limit.
  // With limit 40 and y values 100, 130 and 400, the last is dropped. Neighbours are read from the
  // full list, so a dropped member does not change the verdict on the next.
  void spacing_filter(AnchorTable& t, float limit) {
    for (auto& [key, members] : t) {
      std::stable_sort(members.begin(), members.end(),
                       [&](Member a, Member b) { return total_less(item(a).y, item(b).y); });
      std::vector<Member> kept;
      for (size_t i = 0; i < members.size(); ++i) {
        bool near =
            (i > 0 && std::fabs(item(members[i]).y - item(members[i - 1]).y) < limit) ||
            (i + 1 < members.size() && std::fabs(item(members[i + 1]).y - item(members[i]).y) < limit);
        if (near) kept.push_back(members[i]);
      }
      members = std::move(kept);
    }
    std::erase_if(t, [](auto& e) { return e.second.empty(); });
  }

  // Removes an anchor only if every pair of successive members has a line between them with an
  // item lying across the anchor's position. One clear pair is enough to keep it. All lines of the
  // page are searched, not just the block's, and a line's height is taken from its first item.
  void drop_crossed(AnchorTable& t) {
    std::erase_if(t, [&](auto& e) {
      auto& members = e.second;
      if (members.size() < 2) return false;
      float pos = e.first / 4.0f;
      for (size_t i = 1; i < members.size(); ++i) {
        float ya = item(members[i - 1]).y, yb = item(members[i]).y;
        float lo = std::min(ya, yb), hi = std::max(ya, yb);
        bool crossed = false;
        for (auto& l : lines_) {
          if (l.empty()) continue;
          float fy = l[0].item.y;
          if (!(fy > lo && fy < hi)) continue;
          for (auto& p : l)
            if (p.item.x < pos && pos < p.item.x + p.item.width) {
              crossed = true;
              break;
            }
          if (crossed) break;
        }
        if (!crossed) return false;
      }
      return true;
    });
  }

  // Gives an item without an anchor of this kind the one used by an item on the line directly
  // above or below, if it lies within 4 units of its edge. That reaches further than grouping: key
  // 400 stands for 100, so an edge at 103.5 is adopted.
  void adopt_orphans(AnchorTable& t, int kind, const Block& b) {
    std::set<Member> members;
    for (auto& e : t)
      for (auto m : e.second) members.insert(m);
    std::vector<std::pair<int32_t, Member>> winners;
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k) {
        if (lines_[i][k].rotated || members.count({i, k})) continue;
        float e = edge_pos(lines_[i][k].item, kind);
        std::optional<int32_t> best;
        float bestd = 0;
        for (int dir : {-1, 1}) {
          if (dir < 0 && i == b.first) continue;
          size_t j = dir < 0 ? i - 1 : i + 1;
          if (j >= b.end) continue;
          for (auto& p : lines_[j]) {
            int32_t key = edge_key(p.item, kind);
            // The neighbour's own edge key must itself be a surviving anchor; a key merged into
            // another does not count.
            if (!t.count(key)) continue;
            float d = std::fabs(key / 4.0f - e);
            // The strict comparison keeps the line above on equal distances, since it is tried
            // first.
            if (d <= 4 && (!best || d < bestd)) {
              best = key;
              bestd = d;
            }
          }
        }
        if (best) winners.push_back({*best, {i, k}});
      }
    for (auto& [key, m] : winners) {
      auto& list = t[key];
      if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
    }
  }

  // Looks for right anchors with at least 10 members of which 90% also have a left anchor, a sign
  // of a left-aligned column whose ends happen to meet. Right-aligned members without a left
  // anchor are set floating if their x is within a quarter page of the median x.
  void fixup_unsnap(AnchorTable* tables) {
    for (auto& [key, members] : tables[kR]) {
      size_t total = members.size();
      std::vector<float> xs;
      for (auto m : members)
        if (pl(m).present[kL]) xs.push_back(item(m).x);
      size_t has_left = xs.size();
      std::stable_sort(xs.begin(), xs.end(), total_less);
      float median_x = xs.empty() ? 0.0f : xs[xs.size() / 2];
      if (!(total >= 10 && static_cast<double>(has_left) / total >= 0.9)) continue;
      for (auto m : members) {
        auto& p = pl(m);
        if (p.align == kRight && p.present[kR] && !p.present[kL] &&
            std::fabs(item(m).x - median_x) <= quarter_) {
          if (debug_)
            diagnostic_printf(
                "[debug] FIXUP unsnap: line=%zu right_anchor=%d total=%zu has_left=%zu median_x=%.1f "
                "item_x=%.1f text='%s'\n",
                m.first, key, total, has_left, median_x, item(m).x, take_chars(item(m).text, 30).c_str());
          p.align = kNone;
          p.present[kR] = false;
        }
      }
    }
  }

  // The reverse case: if at least half of a left anchor's 4 or more members are right-aligned, the
  // members held by the left edge alone are released, provided they start at or beyond 40% of the
  // page width.
  void fixup_left_unsnap(AnchorTable* tables) {
    for (auto& [key, members] : tables[kL]) {
      size_t total = members.size(), right_snapped = 0;
      for (auto m : members)
        if (pl(m).align == kRight) ++right_snapped;
      if (!(total >= 4 && static_cast<double>(right_snapped) / total >= 0.5)) continue;
      for (auto m : members) {
        auto& p = pl(m);
        if (p.align == kLeft && p.present[kL] && !p.present[kR] && p.key[kL] >= wide_key_) {
          if (debug_)
            diagnostic_printf(
                "[debug] FIXUP left-unsnap: line=%zu left_anchor=%d total=%zu right_snapped=%zu text='%s'\n",
                m.first, key, total, right_snapped, take_chars(item(m).text, 30).c_str());
          p.align = kNone;
          p.present[kL] = false;
          p.left_unsnapped = true;
        }
      }
    }
  }

  // Items with kNone are ignored, so a line with no aligned item at all counts as uniform.
  bool uniform_alignment(size_t li) const {
    std::optional<uint8_t> a;
    for (auto& p : place_[li]) {
      if (p.align == kNone) continue;
      if (a && *a != p.align) return false;
      a = p.align;
    }
    return true;
  }

  void sweep_block(const Block& b, AnchorTable* tables) {
    // Flowing lines inside a column block.
    std::set<size_t> flowing;
    // A flowing line has three or more items, spans over half the page and has no gap as wide as
    // four median characters.
    for (size_t i = b.first; i < b.end; ++i) {
      auto& l = lines_[i];
      if (l.size() >= 3 && uniform_alignment(i) &&
          l.back().item.x + l.back().item.width - l[0].item.x > centre_ && max_item_gap(l) < snap_step_ &&
          !crosses_centre_gap(l))
        flowing.insert(i);
    }
    auto grows = [&](size_t i) {
      auto& l = lines_[i];
      return !l.empty() && uniform_alignment(i) && max_item_gap(l) < snap_step_ && !crosses_centre_gap(l);
    };
    // Neighbours of a flowing line join under looser tests, without the count and width demands.
    // Going down and then up lets a run spread over many lines, as each added line can admit the
    // next.
    for (size_t i = b.first + 1; i < b.end; ++i)
      if (!flowing.count(i) && flowing.count(i - 1) && grows(i)) flowing.insert(i);
    for (size_t i = b.end; i-- > b.first;)
      if (!flowing.count(i) && i + 1 < b.end && flowing.count(i + 1) && grows(i)) flowing.insert(i);
    if (!flowing.empty()) {
      float base = block_base_x(b);
      for (size_t i : flowing) render_flowing_line(i, base);
    }
    // Spacing.
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k) {
        auto& p = place_[i][k];
        if (p.rendered) continue;
        if (k == 0 || place_[i][k - 1].rendered) {
          p.should_space = 0;
          continue;
        }
        const auto& prev = lines_[i][k - 1].item;
        const auto& cur = lines_[i][k].item;
        float gap = cur.x - (prev.x + prev.width);
        if (gap <= 2) {
          p.should_space = 0;
          continue;
        }
        // Average character width of the previous item, with a floor for zero width and a divisor
        // of at least 1 for empty text. A 50 wide item of 10 characters gives 5, so a gap of up to
        // 10 becomes a single blank.
        float avg = std::max(prev.width / std::max<size_t>(char_count(prev.text), 1), 0.1f);
        if (gap <= 2 * avg) {
          p.should_space = 1;
          continue;
        }
        // Gaps under a tenth of the page get 2 or 1 blanks and larger ones 4 or 2. A small gap
        // still counts as large if it exceeds two median characters on a line that is split at the
        // centre.
        bool close = gap < tenth_ && (gap <= double_width_ || !crosses_centre_gap(lines_[i]));
        size_t wide = close ? 2 : 4, narrow = close ? 1 : 2;
        uint8_t ca = p.align, pa = place_[i][k - 1].align;
        if (ca == kLeft || pa == kRight)
          p.should_space = wide;
        else if (ca == kNone || pa == kNone)
          p.should_space = (gap > 8 * avg && !p.left_unsnapped) ? wide : narrow;
        else
          p.should_space = wide;
      }
    // Pending key lists.
    std::vector<int32_t> pend[3];
    for (int kind = 0; kind < 3; ++kind)
      for (auto& e : tables[kind]) pend[kind].push_back(e.first);
    std::set<int32_t> fset;
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k)
        if (place_[i][k].align == kNone && !place_[i][k].rendered) fset.insert(qkey(lines_[i][k].item.x));
    // Start keys of the items that will float, sorted by the set. Unlike the pending lists this
    // one is never shortened during the sweep.
    std::vector<int32_t> F(fset.begin(), fset.end());
    std::vector<int32_t>* lists[3] = {&pend[kL], &pend[kR], &F};
    std::map<int32_t, size_t>* fmaps[3] = {&maps_[kL], &maps_[kR], &float_map_};

    // Furthest column given so far to any left anchor at or left of left_key. All those entries
    // are scanned because columns need not rise with the keys, and entries from earlier blocks
    // count too.
    auto last_snap_left = [&](int32_t left_key) {
      size_t best = 0;
      for (auto it = maps_[kL].begin(); it != maps_[kL].end() && it->first <= left_key; ++it)
        best = std::max(best, it->second);
      return best;
    };
    // Each list's keys are sorted and distinct, so the keys a run's end
    // reaches (those at or past it, and those within 8 below the first of
    // them) are a tail of the list, found by bisection. Each key keeps its
    // map entry's place once made, as a tree walk per key and run grows with
    // the square of a page of scattered runs.
    std::vector<size_t*> slots[3];
    for (int q = 0; q < 3; ++q) slots[q].assign(lists[q]->size(), nullptr);
    // Call this after an item's text is appended: it raises the least column of the anchors right
    // of the item to the line's length plus the next item's spacing. For an end key of 500 and
    // keys 470, 494, 501 and 560, the first at or past the end is 501, so the reach starts at 493
    // and 494, 501 and 560 are raised.
    auto min_column_rule = [&](size_t li, size_t k) {
      size_t a = char_count(texts_[li]) + (k + 1 < lines_[li].size() ? place_[li][k + 1].should_space : 0);
      int32_t v = qkey(lines_[li][k].item.x + lines_[li][k].item.width);
      for (int q = 0; q < 3; ++q) {
        auto& list = *lists[q];
        auto d = std::lower_bound(list.begin(), list.end(), v);
        if (d == list.end()) continue;
        int64_t reach = static_cast<int64_t>(*d) - 8;
        auto from = std::lower_bound(list.begin(), d, reach,
                                     [](int32_t key, int64_t r) { return static_cast<int64_t>(key) < r; });
        for (auto n = static_cast<size_t>(from - list.begin()); n < list.size(); ++n) {
          size_t*& slot = slots[q][n];
          if (!slot) slot = &fmaps[q]->try_emplace(list[n], 0).first->second;
          *slot = std::max(*slot, a);
        }
      }
    };
    auto write_floating = [&](size_t li, size_t k) {
      auto& p = place_[li][k];
      const auto& it = lines_[li][k].item;
      int32_t lk = qkey(it.x);
      double t0 = std::round(it.x / mw_);
      // The page position counts for at most 4 columns: x 72 with a median of 6 gives 12, held to
      // 4. Anything further right comes from the left anchors and the text already on the line.
      size_t target = static_cast<size_t>(std::clamp(std::isnan(t0) ? 0.0 : t0, 0.0, 4.0));
      size_t lsl = last_snap_left(lk);
      target = std::max({target, lsl, trimmed_len(texts_[li]) + p.should_space});
      if (!p.left_unsnapped) {
        auto f = float_map_.find(lk);
        // Moves towards the column asked for by earlier lines, but by no more than 4: from 10 with
        // 20 asked it becomes 14, with 12 asked it becomes 12.
        if (f != float_map_.end() && target < f->second) target = std::min(target + 4, f->second);
      }
      if (debug_ && it.text.find("Translation") != std::string::npos) {
        diagnostic_printf(
            "[debug] FLOATING render '%s' line=%zu target_x=%zu last_snap_left=%zu raw_len=%zu "
            "should_space=%zu\n",
            take_chars(it.text, 30).c_str(), li, target, lsl, char_count(texts_[li]), p.should_space);
        diagnostic_printf("[debug]   raw_line so far: '%s'\n", texts_[li].c_str());
      }
      // The target was worked out from the trimmed length, so old trailing blanks must go before
      // padding.
      trim_in_place(texts_[li]);
      pad_to(texts_[li], target);
      p.start_col = char_count(texts_[li]);
      texts_[li] += it.text;
      p.rendered = true;
      min_column_rule(li, k);
    };

    const char* kind_names[3] = {"Left", "Right", "Center"};
    size_t guard = 0;
    // Each round first writes the floating items whose turn has come, then settles the leftmost
    // pending anchor for all lines at once. The guard bounds the rounds, and items still unwritten
    // afterwards are appended below.
    while (++guard < 1000000) {
      bool wrote = false;
      for (size_t i = b.first; i < b.end; ++i) {
        auto& l = lines_[i];
        for (size_t k = 0; k < l.size(); ++k) {
          auto& p = place_[i][k];
          if (p.rendered) continue;
          const auto& it = l[k].item;
          // A floating item waits while any anchor further left is pending, so that it cannot take
          // up columns which that anchor still needs. Centre anchors are compared with the item's
          // middle, the others with its start.
          bool eligible;
          if (p.left_unsnapped)
            eligible = pend[kL].empty() && pend[kR].empty() && pend[kC].empty();
          else
            eligible = p.align == kNone && (pend[kL].empty() || pend[kL][0] >= qkey(it.x)) &&
                       (pend[kR].empty() || pend[kR][0] >= qkey(it.x)) &&
                       (pend[kC].empty() || pend[kC][0] >= qkey(it.x + 0.5f * it.width));
          if (!eligible) continue;
          bool before_written = true;
          for (size_t j = 0; j < k; ++j)
            if (!place_[i][j].rendered) before_written = false;
          // Text is only ever appended, so a floating item must wait for the items before it on
          // its line.
          if (!before_written) break;
          write_floating(i, k);
          wrote = true;
        }
      }
      int kind = -1;
      int32_t key = 0;
      for (int q = 0; q < 3; ++q)
        if (!pend[q].empty() && (kind < 0 || pend[q][0] < key)) {
          kind = q;
          key = pend[q][0];
        }
      if (kind < 0) {
        if (wrote) continue;
        break;
      }
      std::vector<Member> members;
      for (size_t i = b.first; i < b.end; ++i)
        for (size_t k = 0; k < lines_[i].size(); ++k) {
          auto& p = place_[i][k];
          if (p.rendered || !p.present[kind] || p.key[kind] != key) continue;
          bool ok = kind == kC   ? p.align == kCenter
                    : kind == kR ? p.align == kRight
                                 : (p.align != kRight && p.align != kCenter);
          if (ok) members.push_back({i, k});
        }
      if (members.empty()) {
        pend[kind].erase(pend[kind].begin());
        // True for left and right only: the third list is F, not the centre keys, so its slots
        // must stay. For the other two, slots and keys have to shrink together or the indices in
        // min_column_rule no longer match.
        if (lists[kind] == &pend[kind]) slots[kind].erase(slots[kind].begin());
        if (wrote || !pend[kL].empty() || !pend[kR].empty() || !pend[kC].empty()) continue;
        break;
      }
      double t0 = std::round(key / 4.0 / mw_);
      size_t target = static_cast<size_t>(std::clamp(std::isnan(t0) ? 0.0 : t0, 0.0, 4.0));
      // The column means something different per kind: the start of the text for left, its end for
      // right and its middle for centre. The widest demand among the members wins, so one column
      // fits every line. A left member with 10 characters before it and 2 blanks wanted asks for
      // 13.
      size_t line_max = 0;
      for (auto m : members) {
        auto& text = texts_[m.first];
        auto& p = pl(m);
        size_t v;
        if (kind == kL)
          v = char_count(text) + pad_needed(text, p.should_space) + 1;
        else if (kind == kR)
          v = std::max(last_snap_left(qkey(item(m).x)), trimmed_len(text) + p.should_space) +
              char_count(item(m).text);
        else
          v = char_count(text) + pad_needed(text, p.should_space) + char_count(item(m).text) / 2;
        line_max = std::max(line_max, v);
      }
      auto& map = maps_[kind];
      target = std::max(target, line_max);
      // The map may hold a larger value, pushed by min_column_rule or set by an earlier block with
      // the same key.
      if (map.count(key)) target = std::max(target, map[key]);
      map[key] = target;
      if (debug_) {
        std::string samples;
        for (size_t s = 0; s < members.size() && s < 2; ++s) {
          if (s) samples += ", ";
          samples += '\'';
          samples += take_chars(item(members[s]).text, 30);
          samples += '\'';
        }
        diagnostic_printf("[debug] SNAP %s anchor=%d target_x=%zu line_max=%zu items=%zu samples=%s\n",
                          kind_names[kind], key, target, line_max, members.size(), samples.c_str());
      }
      for (auto m : members) {
        auto& text = texts_[m.first];
        size_t n = char_count(item(m).text);
        if (kind == kL) {
          pad_to(text, target);
        } else if (kind == kR) {
          trim_in_place(text);
          // For target 30 and a text of 6 characters the text starts at 24. The test against n
          // keeps the unsigned subtraction from wrapping.
          pad_to(text, target > n ? target - n : 0);
        } else {
          // Half the length, rounded down, goes left of the target: with 30 and 7 characters the
          // text starts at 27.
          pad_to(text, target > n / 2 ? target - n / 2 : 0);
        }
        pl(m).start_col = char_count(text);
        text += item(m).text;
        pl(m).rendered = true;
        min_column_rule(m.first, m.second);
      }
      pend[kind].erase(pend[kind].begin());
      if (lists[kind] == &pend[kind]) slots[kind].erase(slots[kind].begin());
    }
    // Leftovers.
    for (size_t i = b.first; i < b.end; ++i)
      for (size_t k = 0; k < lines_[i].size(); ++k) {
        // Whatever the rounds did not write is added at the end of its line, so no item's text is
        // lost.
        auto& p = place_[i][k];
        if (p.rendered) continue;
        if (!texts_[i].empty() && texts_[i].back() != ' ') texts_[i] += ' ';
        texts_[i] += lines_[i][k].item.text;
        p.rendered = true;
      }
  }

  // Rotated items take the column of an aligned neighbour item, and centred
  // items around them follow.
  void place_rotated(const Block& b) {
    for (size_t li = b.first; li < b.end; ++li) {
      std::vector<size_t> rot;
      for (size_t k = 0; k < lines_[li].size(); ++k)
        if (lines_[li][k].rotated && place_[li][k].align == kNone) rot.push_back(k);
      if (rot.empty()) continue;
      const auto& first = lines_[li][rot[0]].item;
      float t = first.x;
      size_t c = place_[li][rot[0]].start_col;
      std::optional<Member> best;
      float bestd = 0;
      // Searches up to four lines either way within the block. The test comes before the
      // subtraction because the indices are unsigned.
      size_t lo_line = li >= b.first + 4 ? li - 4 : b.first;
      size_t hi_line = std::min(li + 4, b.end - 1);
      for (size_t j = lo_line; j <= hi_line; ++j) {
        if (j == li) continue;
        for (size_t k = 0; k < lines_[j].size(); ++k) {
          const auto& p = place_[j][k];
          float d = std::fabs(lines_[j][k].item.x - t);
          if (p.align == kNone || !(d < 3 * mw_)) continue;
          if (!best) {
            best = Member{j, k};
            bestd = d;
            continue;
          }
          // Left or right alignment is preferred to centre whatever the distance; among equals the
          // nearer item wins.
          bool best_centre = pl(*best).align == kCenter, cand_centre = p.align == kCenter;
          if ((best_centre && !cand_centre) || (best_centre == cand_centre && d < bestd)) {
            best = Member{j, k};
            bestd = d;
          }
        }
      }
      // Rotated items are only ever moved left. If the first stands at 20 and the neighbour at 12,
      // the shift is 8, and a second at 26 goes to 18 unless the text before it reaches further.
      if (!best || !(c > pl(*best).start_col)) continue;
      size_t shift = c - pl(*best).start_col;
      // Decoded first because c counts characters, and cutting the bytes there could split one.
      auto chars = utf8_decode(texts_[li]);
      std::string rebuilt(trim_end(utf8_encode(chars.substr(0, std::min(c, chars.size())))));
      for (size_t k : rot) {
        auto& p = place_[li][k];
        size_t col = p.start_col > shift ? p.start_col - shift : 0;
        pad_to(rebuilt, col);
        p.start_col = char_count(rebuilt);
        rebuilt += lines_[li][k].item.text;
      }
      // Upright text that stood after the rotated items keeps its place in the line.
      for (size_t k = 0; k < lines_[li].size(); ++k)
        if (!lines_[li][k].rotated && place_[li][k].start_col >= c && place_[li][k].rendered) {
          rebuilt += ' ';
          rebuilt += lines_[li][k].item.text;
        }
      texts_[li] = rebuilt;
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (size_t k : rot) {
        lo = std::min(lo, lines_[li][k].item.x);
        hi = std::max(hi, lines_[li][k].item.x + lines_[li][k].item.width);
      }
      size_t first_col = place_[li][rot[0]].start_col;
      for (size_t j : {li - 1, li + 1}) {
        // When li is 0, li - 1 wraps to the largest index, which this test rejects.
        if (j < b.first || j >= b.end || (li == 0 && j == li - 1)) continue;
        for (size_t k = 0; k < lines_[j].size(); ++k) {
          auto& p = place_[j][k];
          const auto& it = lines_[j][k].item;
          if (p.align != kCenter || !(it.x <= hi + 2 * mw_) || !(it.x + it.width >= lo - 2 * mw_)) continue;
          double r = std::round((it.x - first.x) / mw_);
          // Column of the first rotated item plus the distance in median characters, with negative
          // distances taken as 0: 30 units at a median of 5 and a first column of 12 give 18.
          // Items already there or beyond are left alone.
          size_t want = static_cast<size_t>(std::max(std::isnan(r) ? 0.0 : r, 0.0)) + first_col;
          if (p.start_col >= want) continue;
          auto lc = utf8_decode(texts_[j]);
          size_t sc = std::min(p.start_col, lc.size());
          std::string head(trim_end(utf8_encode(lc.substr(0, sc))));
          pad_to(head, want);
          head += utf8_encode(lc.substr(sc));
          texts_[j] = head;
          p.start_col = want;
        }
      }
    }
  }

  // Trims every line, then shortens the gaps if the block has at least 500 bytes and over 80% of
  // that count is blanks, for example 500 blanks in 600 bytes. Runs of four or more spaces become
  // two, while shorter runs stay.
  void sparse_block(const Block& b) {
    size_t bytes = 0, blanks = 0;
    for (size_t i = b.first; i < b.end && i < texts_.size(); ++i) {
      trim_in_place(texts_[i]);
      if (texts_[i].empty()) continue;
      bytes += texts_[i].size();
      for (char32_t c : utf8_decode(texts_[i]))
        if (is_space(c)) ++blanks;
    }
    if (bytes >= 500 && static_cast<double>(blanks) / bytes > 0.8)
      for (size_t i = b.first; i < b.end && i < texts_.size(); ++i) {
        std::string out;
        auto& s = texts_[i];
        for (size_t j = 0; j < s.size();) {
          if (s[j] == ' ') {
            size_t r = j;
            while (r < s.size() && s[r] == ' ') ++r;
            out.append(r - j >= 4 ? 2 : r - j, ' ');
            j = r;
          } else {
            out += s[j++];
          }
        }
        s = out;
      }
  }

  // Joins the lines without the blank ones at the top and bottom and without the indent shared by
  // all non-blank lines. Blank lines in between are kept, and a page with no visible text gives an
  // empty string.
  std::string page_text() {
    std::vector<std::string> kept;
    for (auto& t : texts_) {
      std::string s = t;
      for (char& c : s)
        if (c == '\0') c = ' ';
      kept.push_back(s);
    }
    size_t first = kept.size(), last = 0;
    for (size_t i = 0; i < kept.size(); ++i)
      if (!is_blank(kept[i])) {
        first = std::min(first, i);
        last = i;
      }
    if (first == kept.size()) return "";
    size_t indent = std::string::npos;
    for (size_t i = first; i <= last; ++i) {
      if (is_blank(kept[i])) continue;
      // The indent is counted in bytes, and trim_start may remove spaces that take several bytes.
      size_t lead = kept[i].size() - trim_start(kept[i]).size();
      indent = std::min(indent, lead);
    }
    std::string out;
    for (size_t i = first; i <= last; ++i) {
      if (i > first) out += '\n';
      const std::string& s = kept[i];
      // A blank line can be shorter than the indent, hence the minimum. The loop below steps back
      // over UTF-8 continuation bytes so that the cut never falls inside a character.
      size_t cut = std::min(indent, s.size());
      while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      out += s.substr(cut);
    }
    return out;
  }

  FormedPage& page_;
  std::vector<FormedLine>& lines_;
  float W_, H_, mw_, centre_, quarter_, tenth_, snap_step_, double_width_;
  int32_t wide_key_;
  bool debug_;
  std::vector<std::vector<Placement>> place_;
  // Output text per line, built up from left to right; columns are its length in code points.
  std::vector<std::string> texts_;
  // Column reached for each anchor key, one map per kind. They live as long as the page, so a
  // later block with the same key starts no further left than an earlier one.
  std::map<int32_t, size_t> maps_[3];
  // Least column asked for at each floating item's start key, filled by min_column_rule and read
  // by write_floating.
  std::map<int32_t, size_t> float_map_;
};

}  // namespace

// The page is not const because the alignment found for each item is stored in its snap_anchor.
std::string render_page_text(FormedPage& page, float page_width, float page_height) {
  return Sweep(page, page_width, page_height).run();
}

}  // namespace strata
