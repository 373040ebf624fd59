/*
 * Formats list numbers and rebuilds nested List blocks from a flat run of items that carry a
 * level, a list id and a number. The nesting works recursively on index ranges: the lowest level
 * in a range makes the lists, and deeper stretches go into the item before them. Blocks and labels
 * are moved out of the input, so an item can be used only once.
 */
#include "libs/parchy/shared/list.h"

#include <algorithm>
#include <limits>

namespace parchy {

namespace {
// Greedy from the largest value, with the subtractive pairs in the table: 1994 gives m, cm, xc,
// iv. Zero would give an empty string, so the caller keeps n within 1 to 3999.
std::string roman(std::uint64_t n, bool upper) {
  static const std::pair<int, const char*> table[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (auto [v, s] : table)
    while (n >= std::uint64_t(v)) {
      out += s;
      n -= v;
    }
  if (upper)
    for (auto& c : out) c = char(c - 'a' + 'A');
  return out;
}
// These letters have no zero digit, hence the decrement before each step: 28 becomes 27, which
// gives b and leaves 1, then 0 gives a, so the result is ab.
std::string letters(std::uint64_t n, bool upper) {
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), char((upper ? 'A' : 'a') + n % 26));
    n /= 26;
  }
  return out;
}
}  // namespace

std::string format_list_number(NumberFormat format, std::uint64_t n) {
  switch (format) {
    case NumberFormat::Bullet:
    case NumberFormat::None:
      return "-";
    case NumberFormat::LowerLetter:
      return letters(n, false);
    case NumberFormat::UpperLetter:
      return letters(n, true);
    case NumberFormat::LowerRoman:
    case NumberFormat::UpperRoman:
      if (n >= 1 && n <= 3999) return roman(n, format == NumberFormat::UpperRoman);
      return std::to_string(n);
    case NumberFormat::Decimal:
      break;
  }
  return std::to_string(n);
}

std::string render_default_label(NumberFormat format, std::uint64_t n) {
  if (format == NumberFormat::Bullet) return "-";
  return format_list_number(format, n) + ".";
}

namespace {
bool is_numbering(NumberFormat f) { return f != NumberFormat::Bullet && f != NumberFormat::None; }

void nest_into(std::vector<FlatListItem>& items, std::size_t begin, std::size_t end,
               std::vector<Block>& out) {
  if (begin >= end) return;
  std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = begin; i < end; ++i) m = std::min(m, items[i].level);
  std::optional<Block> current;
  std::int64_t cur_id = 0;
  NumberFormat cur_format = NumberFormat::Bullet;
  std::uint64_t prev_number = 0;
  auto emit = [&] {
    if (current && !current->items.empty()) out.push_back(std::move(*current));
    current.reset();
  };
  std::size_t i = begin;
  while (i < end) {
    if (items[i].level > m) {
      std::size_t j = i;
      while (j < end && items[j].level > m) ++j;
      // A range that opens with a deeper item has no parent yet, so a bullet list with one empty
      // item is made to hold it.
      if (!current) {
        current = Block{};
        current->kind = BlockKind::List;
        current->start = 1;
        current->numbering = NumberFormat::Bullet;
        current->items.emplace_back();
        cur_id = -1;
        cur_format = NumberFormat::Bullet;
        prev_number = 0;
      }
      std::vector<Block> nested;
      // The subrange holds only levels above m, so the recursion ends, and a jump from level 0 to
      // 5 adds a single nesting step.
      nest_into(items, i, j, nested);
      auto& last = current->items.back().blocks;
      for (auto& b : nested) last.push_back(std::move(b));
      i = j;
      continue;
    }
    auto& it = items[i];
    // Numbers must rise by one: 1, 2, 5 makes two lists starting at 1 and 5. Nested items leave
    // prev_number alone, so 1, nested, 2 stays one list. The maximum is tested first because
    // adding one would wrap to 0.
    bool open_new = !current || it.list_id != cur_id || it.format != cur_format ||
                    (is_numbering(it.format) && (prev_number == std::numeric_limits<std::uint64_t>::max() ||
                                                 it.number != prev_number + 1));
    if (open_new) {
      emit();
      current = Block{};
      current->kind = BlockKind::List;
      current->numbering = it.format;
      current->start = is_numbering(it.format) ? it.number : 1;
      cur_id = it.list_id;
      cur_format = it.format;
    }
    current->items.push_back(ListItem{std::move(it.blocks), std::move(it.label)});
    prev_number = it.number;
    ++i;
  }
  emit();
}
}  // namespace

std::vector<Block> nest_list_items(std::vector<FlatListItem> items) {
  std::vector<Block> out;
  nest_into(items, 0, items.size(), out);
  return out;
}

}  // namespace parchy
