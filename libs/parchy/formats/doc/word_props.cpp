/*
 * Decodes Word's binary property records into paragraph properties, character flags, resolved
 * styles and list labels. Modifier lists pass through one walker, which relies on the operand size
 * to find the next opcode. A StyleSheet reads its styles when constructed, and resolve later folds
 * a style onto its bases and caches the result. List definitions and their overrides are combined
 * into instances, which Numbering::next then takes in document order, with counters shared by list
 * id. Records that run past their stream are dropped or end the reading instead of raising an
 * error.
 */
#include "libs/parchy/formats/doc/word_props.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/ooxml.h"

namespace parchy::doc {

// Out of range gives 0, which is also a valid value, so a caller that must tell the two apart
// checks the size first. The offset is tested before the subtraction because the unsigned
// difference would wrap. The unsigned char casts keep bytes from 0x80 up from being sign-extended.
std::uint16_t le16(std::string_view b, std::size_t off) {
  if (off > b.size() || b.size() - off < 2) return 0;
  return std::uint16_t(static_cast<unsigned char>(b[off]) | static_cast<unsigned char>(b[off + 1]) << 8);
}

// Checks all four bytes at once, so a value cut off after two bytes reads as 0 and not as its
// lower half.
std::uint32_t le32(std::string_view b, std::size_t off) {
  if (off > b.size() || b.size() - off < 4) return 0;
  return std::uint32_t(le16(b, off)) | std::uint32_t(le16(b, off + 2)) << 16;
}

namespace {

// Lists reached through the Data stream may point there again; this deep is
// as far as any real document goes.
constexpr int kMaxHugeDepth = 4;
// The largest value of the 12-bit base field, which marks a style without a base.
constexpr std::uint16_t kNoBase = 4095;

// Calls f with each opcode and its operand in stored order: the bytes 35 08 01 give opcode 0x0835
// and the operand 01. A truncated operand ends the walk, since the start of the next opcode is
// then unknown. `i` never passes the end, so the subtractions cannot wrap.
template <class F>
void walk_modifiers(std::string_view list, F&& f) {
  std::size_t i = 0;
  while (list.size() - i >= 2) {
    const std::uint16_t op = le16(list, i);
    i += 2;
    const std::size_t n = modifier_operand_size(op, list.substr(i));
    if (n > list.size() - i) break;
    f(op, list.substr(i, n));
    i += n;
  }
}

// The result holds a value even for an empty operand, which counts as false. A modifier that is
// present can therefore switch off an inherited true.
std::optional<bool> flag_of(std::string_view operand) {
  return !operand.empty() && operand[0] != 0;
}

// 0 and 1 set the bit outright; 0x80 copies it from the reference and 0x81 takes the opposite.
// With bold set in the reference, 0x81 clears bold. Other values change nothing.
std::uint32_t toggle(std::uint32_t flags, std::uint32_t bit, std::string_view operand, std::uint32_t reference) {
  if (operand.empty()) return flags;
  switch (static_cast<unsigned char>(operand[0])) {
    case 0:
      return flags & ~bit;
    case 1:
      return flags | bit;
    case 0x80:
      return (flags & ~bit) | (reference & bit);
    case 0x81:
      return (flags & ~bit) | (~reference & bit);
    default:
      return flags;
  }
}

// Later modifiers win over earlier ones. Properties the list doesn't mention stay as they were, so
// starting from an empty ParagraphProps shows which ones a style sets itself.
void apply_paragraph(std::string_view list, std::string_view data, ParagraphProps& p, int depth) {
  walk_modifiers(list, [&](std::uint16_t op, std::string_view o) {
    switch (op) {
      case 0x2416:
        p.in_table = flag_of(o);
        break;
      case 0x2417:
        p.row_end = flag_of(o);
        break;
      case 0x244B:
        p.inner_cell = flag_of(o);
        break;
      case 0x244C:
        p.inner_row_end = flag_of(o);
        break;
      case 0x260A:
        if (!o.empty()) p.list_level = static_cast<std::uint8_t>(o[0]);
        break;
      case 0x2640:
        if (!o.empty()) {
          // Stored 0 to 8 become outline levels 1 to 9. A higher value becomes 0, which is still a
          // set value and so replaces an inherited level.
          const auto v = static_cast<std::uint8_t>(o[0]);
          p.outline = v < 9 ? std::uint8_t(v + 1) : std::uint8_t(0);
        }
        break;
      case 0x3404:
        // The header flag can arrive before the table definition, so an empty definition is made
        // to hold it. The 0xD608 case carries the flag over when it replaces that definition.
        if (!p.table) p.table.emplace();
        p.table->header = !o.empty() && o[0] != 0;
        break;
      case 0x460B:
        if (o.size() >= 2)
          p.list_instance = le16(o, 0);
        else
          p.list_instance.reset();
        break;
      case 0x6646: {
        // The operand is an offset into the Data stream, where a two-byte length precedes another
        // modifier list. That list is applied to the same properties, at this point in the order.
        // The depth limit ends a list that points back to itself.
        if (o.size() < 4 || depth >= kMaxHugeDepth) break;
        const std::uint32_t at = le32(o, 0);
        if (at > data.size() || data.size() - at < 2) break;
        const std::uint16_t n = le16(data, at);
        if (data.size() - at - 2 < n) break;
        apply_paragraph(data.substr(at + 2, n), data, p, depth + 1);
        break;
      }
      case 0x6649:
        if (o.size() >= 4) p.table_depth = std::int32_t(le32(o, 0));
        break;
      case 0x664A:
        if (o.size() >= 4) {
          // A signed change to the depth, counted from 0 when none is set: 0xFFFFFFFF is -1 and
          // takes depth 2 to 1. The sum is made in 64 bits so that clamping happens before it
          // could overflow.
          const std::int64_t add = std::int32_t(le32(o, 0));
          const std::int64_t v = p.table_depth ? *p.table_depth + add : add;
          p.table_depth = std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
        }
        break;
      case 0xD608: {
        if (o.size() < 3) break;
        const std::size_t n = static_cast<unsigned char>(o[2]);
        if (n > 63) break;
        // The operand still includes its two-byte length, so the cell count is at byte 2. Cells
        // have one more boundary than their count: with n = 2, three boundaries fill bytes 3 to 8
        // and the 20-byte cell descriptors start at 9.
        const std::size_t bounds_at = 3, cells_at = bounds_at + 2 * (n + 1);
        if (o.size() < cells_at) break;
        TableDefinition def;
        for (std::size_t i = 0; i <= n; ++i) def.bounds.push_back(std::int16_t(le16(o, bounds_at + 2 * i)));
        def.merge.assign(n, 0);
        // Descriptors may be fewer than the cells; cells without one keep merge 0.
        for (std::size_t i = 0; i < n && cells_at + 20 * (i + 1) <= o.size(); ++i) {
          const std::uint16_t f = le16(o, cells_at + 20 * i);
          std::uint8_t m = 0;
          // Bits 0 and 1 hold the horizontal merge, bits 5 and 6 the vertical one. 0x0060 starts a
          // vertical merge and 0x0020 continues it. When both low bits are set, the cell counts as
          // a continuation.
          if ((f & 3) == 1) m |= kMergeHFirst;
          if (f & 2) m |= kMergeHCont;
          if (((f >> 5) & 3) == 3) m |= kMergeVStart;
          if (((f >> 5) & 3) == 1) m |= kMergeVCont;
          def.merge[i] = m;
        }
        def.header = p.table && p.table->header;
        p.table = std::move(def);
        break;
      }
      case 0xD62B:
        // Changes the vertical merge of one cell and leaves its horizontal bits alone. It needs
        // the table definition earlier in the list; without it, or with a cell index past its end,
        // the modifier has no effect.
        if (o.size() >= 3 && p.table) {
          const std::size_t i = static_cast<unsigned char>(o[1]);
          const auto v = static_cast<unsigned char>(o[2]);
          if (i < p.table->merge.size()) {
            auto& m = p.table->merge[i];
            m &= std::uint8_t(~(kMergeVStart | kMergeVCont));
            if (v == 1) m |= kMergeVCont;
            if (v == 3) m |= kMergeVStart;
          }
        }
        break;
      default:
        break;
    }
  });
}

NumberFormat number_format_of(std::uint8_t v) {
  switch (v) {
    case 1:
      return NumberFormat::UpperRoman;
    case 2:
      return NumberFormat::LowerRoman;
    case 3:
      return NumberFormat::UpperLetter;
    case 4:
      return NumberFormat::LowerLetter;
    case 23:
      return NumberFormat::Bullet;
    case 255:
      return NumberFormat::None;
    default:
      return NumberFormat::Decimal;
  }
}

}  // namespace

// The top three bits of the opcode give the size: 0x2416 yields 1, so one byte, and 0x6646 yields
// 3, so four bytes. Group 6 has variable length and starts with a count byte, included in the
// returned size.
std::size_t modifier_operand_size(std::uint16_t opcode, std::string_view rest) {
  switch (opcode >> 13) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 4:
    case 5:
      return 2;
    case 3:
      return 4;
    case 7:
      return 3;
    default:
      // Here the length takes two bytes and is one more than the number of bytes after it, so the
      // whole operand is the stored value plus 1.
      if (opcode == 0xD608) return rest.size() < 2 ? 0 : std::size_t(le16(rest, 0)) + 1;
      return rest.empty() ? 0 : std::size_t(static_cast<unsigned char>(rest[0])) + 1;
  }
}

void apply_paragraph_modifiers(std::string_view list, std::string_view data, ParagraphProps& props) {
  apply_paragraph(list, data, props, 0);
}

// `reference` stays fixed while `flags` changes, so 0x80 and 0x81 are measured against the
// reference and not against earlier modifiers in the same list.
std::uint32_t apply_character_modifiers(std::string_view list, std::uint32_t flags, std::uint32_t reference) {
  walk_modifiers(list, [&](std::uint16_t op, std::string_view o) {
    if (op == 0x0835) flags = toggle(flags, kStrong, o, reference);
    if (op == 0x0836) flags = toggle(flags, kEmphasis, o, reference);
    if (op == 0x0837) flags = toggle(flags, kStrike, o, reference);
  });
  return flags;
}

// A set value replaces the base even when it is false or 0; an unset one leaves it. A table
// definition is replaced as a whole, not merged cell by cell.
ParagraphProps overlay_paragraph_properties(const ParagraphProps& base, const ParagraphProps& overlay) {
  ParagraphProps r = base;
  if (overlay.table) r.table = overlay.table;
  if (overlay.in_table) r.in_table = overlay.in_table;
  if (overlay.row_end) r.row_end = overlay.row_end;
  if (overlay.inner_cell) r.inner_cell = overlay.inner_cell;
  if (overlay.inner_row_end) r.inner_row_end = overlay.inner_row_end;
  if (overlay.outline) r.outline = overlay.outline;
  if (overlay.list_instance) r.list_instance = overlay.list_instance;
  if (overlay.table_depth) r.table_depth = overlay.table_depth;
  if (overlay.list_level) r.list_level = overlay.list_level;
  return r;
}

StyleSheet::StyleSheet(std::string_view table, std::uint32_t offset, std::uint32_t length, std::string_view data)
    : data_(data) {
  if (length < 6 || offset > table.size() || table.size() - offset < length) return;
  const std::string_view s = table.substr(offset, length);
  const std::size_t header = le16(s, 0);
  const std::size_t count = le16(s, 2);
  // The fixed part of an entry is taken as at least 10 bytes, even when the header gives less. The
  // name's length follows it.
  const std::size_t base_size = std::max<std::size_t>(le16(s, 4), 10);
  std::size_t pos = header + 2;
  // `index` counts skipped entries too, because bases and paragraphs refer to a style by its
  // position. A truncated entry ends the loop, since the following ones can't be located.
  for (std::uint32_t index = 0; index < count; ++index) {
    if (pos > s.size() || s.size() - pos < 2) break;
    const std::size_t len = le16(s, pos);
    pos += 2;
    if (s.size() - pos < len) break;
    const std::string_view e = s.substr(pos, len);
    pos += len;
    if (len < 4 || len < base_size + 2) continue;
    Style st;
    st.sti = le16(e, 0) & 0x0FFF;
    // The low four bits are the kind and the upper twelve the base: 0x00A1 is a paragraph style
    // based on style 10.
    const std::uint16_t kind_base = le16(e, 2);
    st.paragraph = (kind_base & 0xF) == 1;
    st.base = kind_base >> 4;
    const std::size_t blocks = len < 6 ? 0 : (le16(e, 4) & 0xF);
    const std::size_t chars = le16(e, base_size);
    std::size_t p = base_size + 2;
    if (e.size() - p >= 2 * chars) {
      std::u16string name;
      for (std::size_t i = 0; i < chars; ++i) name.push_back(char16_t(le16(e, p + 2 * i)));
      for (char16_t c : name) append_utf8(st.name, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t(c));
      // Skips the two-byte terminator as well. This may step past the entry, which the block loop
      // checks before reading.
      p += 2 * chars + 2;
    } else {
      p = e.size();
    }
    bool fits = true;
    std::vector<std::string> props;
    for (std::size_t b = 0; b < blocks; ++b) {
      // Property blocks start at even offsets within the entry, so an odd-sized block is followed
      // by a padding byte.
      if (p % 2) ++p;
      if (p > e.size() || e.size() - p < 2) {
        fits = false;
        break;
      }
      const std::size_t n = le16(e, p);
      p += 2;
      if (e.size() - p < n) {
        fits = false;
        break;
      }
      props.emplace_back(e.substr(p, n));
      p += n;
    }
    // A style with a block that doesn't fit isn't stored, and resolve gives it the default style.
    if (!fits) continue;
    if (st.paragraph) {
      if (!props.empty()) st.para_modifiers = props[0];
      if (props.size() > 1) st.char_modifiers = props[1];
    } else if (!props.empty()) {
      st.char_modifiers = props[0];
    }
    st.block = classify_block_style(st.name);
    // A character style named for code ("Verbatim Char", "Source Text"…)
    // marks its runs as code, as in the other office readers.
    st.code = !st.paragraph && code_style_name(st.name);
    styles_[index] = std::move(st);
  }
}

// Climbs from the style to its bases, then applies the chain from the root down so that a derived
// style overrides its base. For 20 based on 10 based on 0, the order is 0, 10, 20. Unknown indexes
// get the default style.
const ResolvedStyle& StyleSheet::resolve(std::uint32_t index) {
  if (auto it = cache_.find(index); it != cache_.end()) return it->second;
  if (!styles_.count(index)) return default_;
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  ResolvedStyle acc = default_;
  std::uint32_t cur = index;
  while (true) {
    // A base resolved earlier already includes its own ancestors, so climbing can stop here.
    if (auto it = cache_.find(cur); it != cache_.end()) {
      acc = it->second;
      break;
    }
    auto st = styles_.find(cur);
    if (st == styles_.end()) break;
    // On a cycle the styles collected so far are still applied, each once.
    if (!seen.insert(cur).second) {
      spdlog::warn("[parchy::formats::doc::stsh] style istdBase cycle at istd {}", cur);
      break;
    }
    chain.push_back(cur);
    const std::uint16_t base = st->second.base;
    if (base == cur || base == kNoBase) break;
    cur = base;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Style& st = styles_.at(*it);
    // The first two bytes of the paragraph block are not modifiers and are skipped.
    if (st.paragraph && st.para_modifiers.size() > 1) {
      ParagraphProps own;
      apply_paragraph_modifiers(std::string_view(st.para_modifiers).substr(2), data_, own);
      acc.props = overlay_paragraph_properties(acc.props, own);
    }
    // The inherited flags serve as reference, so 0x81 inverts the base: bold in a style based on a
    // bold one turns it off.
    acc.flags = apply_character_modifiers(st.char_modifiers, acc.flags, acc.flags);
    if (st.code) acc.flags |= kCode;
    if (st.sti >= 1 && st.sti <= 9) acc.heading = std::uint8_t(st.sti);
    if (st.block != BlockStyle::None) acc.block = st.block;
    // Stores the intermediate styles too. The chain always contains `index`, so the final lookup
    // finds it.
    cache_[*it] = acc;
  }
  return cache_.at(index);
}

// Returns the level and the offset just after it. Levels vary in length and lie back to back, so
// the next can't be found without that offset.
std::optional<std::pair<ListLevel, std::size_t>> parse_word_list_level(std::string_view table, std::size_t offset) {
  if (offset > table.size() || table.size() - offset < 28) return std::nullopt;
  const std::string_view h = table.substr(offset, 28);
  ListLevel l;
  l.start = std::int32_t(le32(h, 0));
  l.format = number_format_of(static_cast<std::uint8_t>(h[4]));
  const auto flags = static_cast<std::uint8_t>(h[5]);
  l.legal = flags & 0x04;
  l.no_restart = flags & 0x08;
  std::set<std::size_t> positions;
  // One-based positions of the placeholders in the number text; a zero ends the list early.
  for (std::size_t i = 6; i < 15 && h[i] != 0; ++i) positions.insert(static_cast<unsigned char>(h[i]));
  const std::size_t skip = std::size_t(static_cast<unsigned char>(h[24])) + static_cast<unsigned char>(h[25]);
  l.restart_limit = static_cast<std::uint8_t>(h[26]);
  std::size_t pos = offset + 28 + skip;
  if (pos > table.size() || table.size() - pos < 2) return std::nullopt;
  const std::size_t n = le16(table, pos);
  pos += 2;
  if ((table.size() - pos) / 2 < n) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = char16_t(le16(table, pos + 2 * i));
    // A value below 9 is a level placeholder only at a listed position. With positions 1 and 3,
    // the units 0, '.', 1, ')' become level 0, ".", level 1, ")". Other control characters and
    // surrogates are dropped.
    if (u < 9 && positions.count(i + 1)) {
      l.text.push_back({"", int(u)});
    } else if (u >= 0x20 && !(u >= 0x7F && u <= 0x9F) && !(u >= 0xD800 && u <= 0xDFFF)) {
      if (l.text.empty() || l.text.back().placeholder >= 0) l.text.push_back({});
      append_utf8(l.text.back().text, u);
    }
  }
  return std::pair{std::move(l), pos + 2 * n};
}

std::map<std::uint32_t, ListInstance> read_list_instances(std::string_view table, std::uint32_t lst_offset,
                                                          std::uint32_t lst_length, std::uint32_t lfo_offset,
                                                          std::uint32_t lfo_length) {
  std::map<std::int32_t, std::array<ListLevel, 9>> lists;
  if (lst_length >= 2 && lst_offset <= table.size() && table.size() - lst_offset >= 2) {
    const std::size_t count = le16(table, lst_offset);
    const std::size_t headers = std::size_t(lst_offset) + 2;
    // The levels of all lists follow the last 28-byte header, in header order. One unreadable
    // level therefore ends the loop, and the lists read before it are kept.
    std::size_t pos = headers + 28 * count;
    if (pos <= table.size()) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t h = headers + 28 * i;
        const std::int32_t id = std::int32_t(le32(table, h));
        const bool single = static_cast<unsigned char>(table[h + 26]) & 1;
        std::array<ListLevel, 9> levels;
        bool ok = true;
        for (std::size_t k = 0; k < (single ? 1u : 9u); ++k) {
          auto lvl = parse_word_list_level(table, pos);
          if (!lvl) {
            ok = false;
            break;
          }
          levels[k] = std::move(lvl->first);
          pos = lvl->second;
        }
        if (!ok) break;
        // A single-level list repeats its level nine times, so a deeper paragraph still finds a
        // definition.
        if (single) levels.fill(levels[0]);
        lists.emplace(id, std::move(levels));
      }
    }
  }
  std::map<std::uint32_t, ListInstance> out;
  if (lfo_length < 4 || lfo_offset > table.size() || table.size() - lfo_offset < 4) return out;
  const std::uint64_t count = le32(table, lfo_offset);
  const std::size_t records = std::size_t(lfo_offset) + 4;
  if ((table.size() - records) / 16 < count) return out;
  std::size_t pos = records + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t r = records + 16 * std::size_t(i);
    ListInstance inst;
    inst.list_id = std::int32_t(le32(table, r));
    if (auto it = lists.find(inst.list_id); it != lists.end()) {
      // A copy, so overrides below don't reach other instances of the same list.
      inst.levels = it->second;
    } else {
      // Counters of an instance without a definition are its own.
      inst.list_id = std::numeric_limits<std::int32_t>::min() + std::int32_t(i);
    }
    const std::size_t overrides = static_cast<unsigned char>(table[r + 12]);
    if (overrides && table.size() - std::min(pos, table.size()) >= 4) {
      pos += 4;
      for (std::size_t k = 0; k < overrides && table.size() - pos >= 8; ++k) {
        const std::int32_t start = std::int32_t(le32(table, pos));
        const auto bits = static_cast<unsigned char>(table[pos + 4]);
        pos += 8;
        const std::size_t level = std::min<std::size_t>(bits & 0x0F, 8);
        if (bits & 0x20) {
          auto lvl = parse_word_list_level(table, pos);
          if (!lvl) break;
          inst.levels[level] = std::move(lvl->first);
          pos = lvl->second;
        }
        // Must come after the replacement above, which would discard the override. Bits 0x31
        // replace level 1 and then set its start.
        if (bits & 0x10) inst.levels[level].start_override = start;
      }
    }
    // Keys start at 1, so instance 0 has no entry.
    out.emplace(i + 1, std::move(inst));
  }
  return out;
}

// Advances the counters, so it must be called once per list item, in document order. The label is
// empty when the level shows none or when it equals the default one for the number.
std::pair<std::uint64_t, std::optional<std::string>> Numbering::next(std::uint32_t instance,
                                                                     const ListInstance& list,
                                                                     std::uint8_t level) {
  const std::uint8_t L = std::min<std::uint8_t>(level, 8);
  auto& ctr = counters_[list.list_id];
  const ListLevel& lvl = list.levels[L];
  const bool first_use = used_.insert({instance, L}).second;
  // A start override counts only the first time this instance uses the level. If one instance
  // reached 2 and another on the same list overrides with 1, the second gives 1, 2, and the first
  // then continues with 3.
  if (lvl.start_override && first_use)
    ctr[L] = std::uint64_t(std::max<std::int64_t>(*lvl.start_override, 0));
  else if (ctr[L])
    ctr[L] = *ctr[L] == std::numeric_limits<std::uint64_t>::max() ? *ctr[L] : *ctr[L] + 1;
  else
    ctr[L] = std::uint64_t(std::max<std::int64_t>(lvl.start, 0));
  // An item restarts the deeper levels, except those with no_restart whose limit is at or below
  // this level. With limit 1 on level 2, an item on level 0 resets it and one on level 1 doesn't.
  for (std::size_t j = L + 1; j < 9; ++j)
    if (!(list.levels[j].no_restart && L >= list.levels[j].restart_limit)) ctr[j].reset();
  const std::uint64_t number = *ctr[L];
  if (lvl.format == NumberFormat::None || lvl.text.empty()) return {number, std::nullopt};
  std::string label;
  for (const auto& piece : lvl.text) {
    if (piece.placeholder < 0) {
      label += piece.text;
      continue;
    }
    const std::size_t k = std::min(piece.placeholder, 8);
    // A level not yet counted shows its start value, but its counter stays unset.
    const std::uint64_t v = ctr[k] ? *ctr[k] : std::uint64_t(std::max<std::int64_t>(list.levels[k].start, 0));
    // A legal level shows its placeholders in decimal, so "II.1" becomes "2.1".
    NumberFormat f = lvl.legal ? NumberFormat::Decimal : list.levels[k].format;
    if (f == NumberFormat::None) f = NumberFormat::Decimal;
    label += format_list_number(f, v);
  }
  if (label == render_default_label(lvl.format, number)) return {number, std::nullopt};
  return {number, label};
}

}  // namespace parchy::doc
