// Word 97 property modifiers, styles, list levels and numbering, and the
// table grid built from cell boundaries.
#include "libs/parchy/formats/doc/word_props.h"

#include <gtest/gtest.h>

#include <cstring>

#include "libs/parchy/shared/grid_table.h"
#include "libs/parchy/shared/text.h"

namespace parchy::doc {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}
std::string w16(std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string w32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(WordModifiers, CharacterToggles) {
  struct Case {
    std::string list;
    std::uint32_t flags, reference, want;
  } cases[] = {
      {bytes({0x35, 0x08, 0x01}), 0, 0, kStrong},
      {bytes({0x35, 0x08, 0x81}), kStrong, kStrong, 0},                    // opposite of the reference
      {bytes({0x35, 0x08, 0x80}), 0, kStrong, kStrong},                    // the reference's value
      {bytes({0x36, 0x08, 0x05}), kEmphasis, 0, kEmphasis},                // unknown operand: unchanged
      {bytes({0x37, 0x08, 0x01, 0x36, 0x08}), 0, 0, kStrike},              // a cut operand ends the walk
      {bytes({0x5C, 0x08, 0x01, 0x36, 0x08, 0x01}), 0, 0, kEmphasis},      // other opcodes are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(apply_character_modifiers(c.list, c.flags, c.reference), c.want);
}

TEST(WordModifiers, ParagraphProperties) {
  ParagraphProps p;
  apply_paragraph_modifiers(bytes({0x16, 0x24, 0x01, 0x0A, 0x26, 0x02, 0x0B, 0x46, 0x05, 0x00, 0x40, 0x26, 0x01}),
                            "", p);
  EXPECT_EQ(p.in_table, true);
  EXPECT_EQ(p.list_level, 2);
  EXPECT_EQ(p.list_instance, 5);
  EXPECT_EQ(p.outline, 2);

  ParagraphProps depth;
  apply_paragraph_modifiers(bytes({0x49, 0x66}) + w32(2147483647) + bytes({0x4A, 0x66}) + w32(1), "", depth);
  EXPECT_EQ(depth.table_depth, 2147483647);

  // Cell definitions: 64 cells are ignored; 3 cells with two cell records leave the third plain.
  auto def = [](std::uint8_t n, std::size_t records, std::uint16_t first_flags) {
    std::string body = std::string(1, char(n));
    for (std::size_t i = 0; i <= n; ++i) body += w16(std::uint16_t(1000 * i));
    for (std::size_t i = 0; i < records; ++i) body += w16(i == 0 ? first_flags : 0) + std::string(18, '\0');
    return w16(0xD608) + w16(std::uint16_t(body.size() + 1)) + body;
  };
  ParagraphProps big;
  apply_paragraph_modifiers(def(64, 0, 0), "", big);
  EXPECT_FALSE(big.table);
  ParagraphProps three;
  apply_paragraph_modifiers(bytes({0x04, 0x34, 0x01}) + def(3, 2, 0x61), "", three);
  ASSERT_TRUE(three.table);
  EXPECT_EQ(three.table->bounds.size(), 4u);
  EXPECT_TRUE(three.table->header);  // kept from the earlier header-row flag
  EXPECT_EQ(three.table->merge, (std::vector<std::uint8_t>{kMergeHFirst | kMergeVStart, 0, 0}));

  // A list in the Data stream reached through 0x6646.
  const std::string data = std::string(8, '\0') + w16(3) + bytes({0x17, 0x24, 0x01});
  ParagraphProps huge;
  apply_paragraph_modifiers(w16(0x6646) + w32(8), data, huge);
  EXPECT_EQ(huge.row_end, true);
}

TEST(WordModifiers, OverlayKeepsWhatTheOverlayLeavesUnset) {
  ParagraphProps base, top;
  base.list_level = 3;
  base.outline = 2;
  base.in_table = true;
  top.outline = 0;
  top.list_instance = 7;
  const ParagraphProps r = overlay_paragraph_properties(base, top);
  EXPECT_EQ(r.list_level, 3);
  EXPECT_EQ(r.outline, 0);
  EXPECT_EQ(r.in_table, true);
  EXPECT_EQ(r.list_instance, 7);
}

// A style sheet of the given entries (name, sti, base, paragraph modifiers, character modifiers).
struct StyleSpec {
  std::u16string name;
  std::uint16_t sti, base;
  std::string para, chars;
};
std::string sheet(const std::vector<StyleSpec>& styles) {
  std::string s = w16(18) + w16(std::uint16_t(styles.size())) + w16(10) + std::string(14, '\0');
  for (const auto& st : styles) {
    std::string e = w16(st.sti) + w16(std::uint16_t(1 | st.base << 4)) + w16(2) + std::string(4, '\0');
    e += w16(std::uint16_t(st.name.size())) +
         std::string(reinterpret_cast<const char*>(st.name.data()), st.name.size() * 2) + w16(0);
    if (e.size() % 2) e += '\0';
    const std::string para = w16(0) + st.para;
    e += w16(std::uint16_t(para.size())) + para;
    if (e.size() % 2) e += '\0';
    e += w16(std::uint16_t(st.chars.size())) + st.chars;
    s += w16(std::uint16_t(e.size())) + e;
  }
  return s;
}

TEST(WordStyles, ResolvedAlongTheBaseChain) {
  const std::string bold = bytes({0x35, 0x08, 0x01});
  const std::string outline1 = bytes({0x40, 0x26, 0x00});
  const std::string t = sheet({
      {u"Normal", 0, 4095, "", ""},
      {u"Heading 2 Custom", 2, 0, "", bold},  // sti 2: level 2 whatever the name
      {u"Quotations", 0, 0, "", ""},
      {u"Self", 0, 3, outline1, ""},          // based on itself
      {u"A", 0, 5, "", ""},                   // A and B based on each other
      {u"B", 0, 4, "", bold},
      {u"Source Code", 0, 2, "", ""},
  });
  StyleSheet st(t, 0, std::uint32_t(t.size()), "");
  EXPECT_EQ(st.size(), 7u);
  EXPECT_EQ(st.resolve(1).heading, 2);
  EXPECT_EQ(st.resolve(1).flags, kStrong);
  EXPECT_EQ(st.resolve(2).block, BlockStyle::Quote);
  EXPECT_EQ(st.resolve(6).block, BlockStyle::Code);  // its own name wins over its base's
  EXPECT_EQ(st.resolve(3).props.outline, 1);
  EXPECT_EQ(st.resolve(4).flags, kStrong);  // the cycle is cut after B
  EXPECT_FALSE(st.resolve(99).heading);
  StyleSheet none(t, 0, 4, "");
  EXPECT_EQ(none.size(), 0u);
}

// A list level: start, format, flags, placeholder positions and the level text.
std::string level(std::int32_t start, std::uint8_t nfc, std::uint8_t flags, std::vector<std::uint8_t> positions,
                  std::u16string text) {
  std::string h = w32(std::uint32_t(start)) + std::string(1, char(nfc)) + std::string(1, char(flags));
  std::string pos(9, '\0');
  for (std::size_t i = 0; i < positions.size(); ++i) pos[i] = char(positions[i]);
  h += pos + std::string(24 - 15, '\0') + bytes({0, 0, 0, 0});
  return h + w16(std::uint16_t(text.size())) + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST(WordLists, LevelsLabelsAndCounters) {
  auto parsed = [](const std::string& s) { return parse_word_list_level(s, 0)->first; };
  EXPECT_FALSE(parse_word_list_level(std::string(20, '\0'), 0));
  EXPECT_EQ(parsed(level(1, 23, 0, {}, u"\xF0B7")).format, NumberFormat::Bullet);
  EXPECT_EQ(parsed(level(1, 255, 0, {}, u"")).format, NumberFormat::None);

  ListInstance list;
  list.list_id = 1;
  list.levels[0] = parsed(level(1, 1, 0, {1}, {0, u'.'}));            // I.
  list.levels[1] = parsed(level(1, 0, 0, {1, 3}, {0, u'.', 1}));   // I.1 -> custom label
  list.levels[2] = parsed(level(1, 0, 0x04, {1}, {0}));          // legal: parent in digits
  Numbering n;
  EXPECT_EQ(n.next(1, list, 0), (std::pair<std::uint64_t, std::optional<std::string>>{1, std::nullopt}));
  EXPECT_EQ(n.next(1, list, 0).first, 2u);
  EXPECT_EQ(n.next(1, list, 1), (std::pair<std::uint64_t, std::optional<std::string>>{1, "II.1"}));
  EXPECT_EQ(n.next(1, list, 2).second, "2");
  EXPECT_EQ(n.next(1, list, 0).first, 3u);
  EXPECT_EQ(n.next(1, list, 1).first, 1u);  // restarted by the level above

  ListInstance flat;
  flat.list_id = 2;
  flat.levels[1] = parsed(level(1, 0, 0x08, {1}, {1, u'.'}));  // never restarts (limit 0)
  flat.levels[1].start_override = 10;
  Numbering m;
  EXPECT_EQ(m.next(3, flat, 1).first, 10u);
  m.next(3, flat, 0);
  EXPECT_EQ(m.next(3, flat, 1).first, 11u);
}

TEST(GridTable, RowsOfBoundariesBecomeSpans) {
  auto cell = [](std::string text, std::int64_t right, std::uint8_t merge = 0) {
    GridCell c;
    c.blocks.push_back(Block::paragraph({Inline::make_text(std::move(text))}));
    c.right = right;
    c.h_first = merge & kMergeHFirst;
    c.h_cont = merge & kMergeHCont;
    c.v_start = merge & kMergeVStart;
    c.v_cont = merge & kMergeVCont;
    return c;
  };
  auto spans = [](const Block& t) {
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> out;
    for (const auto& r : t.rows) {
      out.emplace_back();
      for (const auto& c : r) out.back().push_back(c ? std::pair{c->col_span, c->row_span} : std::pair{0u, 0u});
    }
    return out;
  };
  EXPECT_FALSE(build_grid_table({}));

  // Boundaries within 10 twips are one edge; a wide cell spans the columns it covers.
  auto t = build_grid_table({{true, {cell("a", 1000), cell("b", 2000)}},
                             {false, {cell("c", 1005), cell("d", 2000)}},
                             {false, {cell("wide", 2000)}}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header_rows, 1u);
  EXPECT_EQ(spans(*t)[1], (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {1, 1}}));
  EXPECT_EQ(spans(*t)[2][0], (std::pair<std::uint32_t, std::uint32_t>{2, 1}));

  // Horizontal merge, vertical merge, and a stray continued cell at the top.
  auto m = build_grid_table({{false, {cell("x", 1000, kMergeVCont), cell("h", 2000, kMergeHFirst),
                                      cell("h2", 3000, kMergeHCont), cell("v", 4000, kMergeVStart)}},
                             {false, {cell("y", 1000), cell("z", 3000), cell("gone", 4000, kMergeVCont)}}});
  ASSERT_TRUE(m);
  // A span leaves its covered positions empty.
  EXPECT_EQ(spans(*m)[0], (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {2, 1}, {0, 0}, {1, 2}}));
  EXPECT_EQ(blocks_plain_text(m->rows[0][1]->blocks), (std::vector<std::string>{"h", "h2"}));
  ASSERT_EQ(m->rows[1].size(), 4u);
  EXPECT_FALSE(m->rows[1][3].has_value());  // under the vertical merge: its text is dropped

  // Boundaries that go backwards are raised.
  auto back = build_grid_table({{false, {cell("a", 3000), cell("b", 2000)}}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows[0].size(), 2u);
}

}  // namespace
}  // namespace parchy::doc
