#include "libs/strata/glyph_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace strata {
namespace {

TEST(GlyphNames, TableAndComponents) {
  EXPECT_EQ(glyph_name_table_size(), 350u);
  struct Case {
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"f_f_i", "ffi"},
      {"uni00660069", "fi"},
      {"u1F600", "\xF0\x9F\x98\x80"},
      {"a.sc", "a"},
      {".notdef", std::nullopt},
      {"g123", std::nullopt},
      {"uni004", std::nullopt},
      {"uniD800", std::nullopt},
      {"uni00ad", std::nullopt},
      {"uni00AD", "\xC2\xAD"},
      {"Delta", "\xCE\x94"},
      {"mu", "\xCE\xBC"},
      {"fi", "fi"},
      {"uniFB01", "fi"},
      {"A__B", std::nullopt},
      {"space", " "},
      {"uni0009", std::nullopt},
      // The CS faces' own name of their closing quote.
      {"csquotedblright", "\u201C"},
      // TeX's math extension and AMS symbol fonts, by size and by piece.
      {"summationdisplay", "\u2211"},
      {"integraltext", "\u222B"},
      {"contintegraldisplay", "\u222E"},
      {"uniondisplay", "\u22C3"},
      {"parenleftBigg", "("},
      {"bracerightbig", "}"},
      {"radicalbigg", "\u221A"},
      {"bracelefttp", "\u23A7"},
      {"braceex", "\u23AA"},
      {"tildewidest", "\u02DC"},
      {"squaresolid", "\u25A0"},
      {"squaresmallsolid", "\u25AA"},
      {"barshort", "\u2223"},
      {"notshortparallel", "\u2226"},
      {"lessornotsimilar", "\u22E6"},
      {"supersetornoteql", "\u2ACC"},
      // The Symbol face's own names: Greek variants, relations, pieces.
      {"theta1", "\u03D1"},
      {"universal", "\u2200"},
      {"notelement", "\u2209"},
      {"arrowdblright", "\u21D2"},
      {"registersans", "\u00AE"},
      {"integralex", "\u23AE"},
      {"arrowhorizex", "\u23AF"},
      {"radicalex", std::nullopt},
      // The bar and hooks TeX sets beside an arrow.
      {"mapsto", "\u21A6"},
      {"arrowhookleft", "\u21AA"},
      {"arrowhookright", "\u21A9"},
      // Negated relations with no composed character: the relation and the
      // combining long solidus overlay; the dashed arrows' pieces.
      {"notsubsetordbleql", "\u2AC5\u0338"},
      {"notlessorslnteql", "\u2A7D\u0338"},
      {"notprecedesoreql", "\u2AAF\u0338"},
      {"nPerp", "\u2AEB\u0338"},
      {"nexists", "\u2204"},
      {"arrowaxisright", "\u21E2"},
      {"axisshort", "\u23AF"},
      // The newtx math fonts' vector accents; a harpoon both ways has no
      // combining character.
      {"vec", "\u20D7"},
      {"lvec", "\u20D6"},
      {"lrvec", "\u20E1"},
      {"harpoonacc", "\u20D1"},
      {"lharpoonacc", "\u20D0"},
      {"lrharpoonacc", std::nullopt},
      {"Omega1", "\u03A9"},
      {"Phi1", "\u03A6"},
      {"Gamma1", std::nullopt},
      {"dotlessj", "\u0237"},
      {"summationhuge", std::nullopt},
      {"notsubsetordbl", std::nullopt},
      // The expert sets' old-style figures and signs read as the plain ones;
      // a ligature's name is no figure's.
      {"zerooldstyle", "0"},
      {"nineoldstyle", "9"},
      {"dollaroldstyle", "$"},
      {"oldstyle", std::nullopt},
      {"fioldstyle", std::nullopt},
      // The text companion face's signs, named outside the glyph lists.
      {"ohm", "\u2126"},
      {"mho", "\u2127"},
      {"servicemark", std::nullopt},
      {"bigcircle", std::nullopt},
      {"born", std::nullopt},
      // Polytonic Greek named letter and marks: breathings, accents, the
      // iota subscript, a capital; a mark no composed letter takes stays
      // after it as a combining mark; a mark twice, a word that is none, or
      // the subscript alone named for the letter it goes under, nothing.
      {"alphaasperacute", "\u1F05"},
      {"iotagrave", "\u1F76"},
      {"epsilonlenisacute", "\u1F14"},
      {"upsilonperispomene", "\u1FE6"},
      {"omegalenisperispomene", "\u1F66"},
      {"omegatildeiota", "\u1FF7"},
      {"omegaiota", "\u1FF3"},
      {"iotasubalpha", std::nullopt},
      {"iotadieresisgrave", "\u1FD2"},
      {"iotadieresistonos", "\u0390"},
      {"Omicronasper", "\u1F49"},
      {"ksi", "\u03BE"},
      {"epsilontilde", "\u03B5\u0342"},
      {"alphaacuteacute", std::nullopt},
      {"alphaiotaiota", std::nullopt},
      {"etaalt", std::nullopt},
      {"iotasub", std::nullopt},
      {"iotasubscript", std::nullopt},
      // The marks in either face's words and order, composed as Unicode
      // orders them; the final sigma's other name; two accents, a word
      // that is no mark, nothing.
      {"alphalenisacute", "\u1F04"},
      {"iotatildeasper", "\u1F37"},
      {"upsilonasperperispomene", "\u1F57"},
      {"etaaspergrave", "\u1F23"},
      {"iotadieresisacute", "\u0390"},
      {"Alphaasper", "\u1F09"},
      {"rhoasper", "\u1FE5"},
      {"epsilonacute.sc", "\u03AD"},
      {"sigmaalt", "\u03C2"},
      // The older CB Greek cut's names, in the words of the letters'
      // Unicode names; its breathings and accents set alone before a
      // capital are no letter's.
      {"epsilonpsilioxia", "\u1F14"},
      {"omicrondasiavaria", "\u1F43"},
      {"upsilonperispomeni", "\u1FE6"},
      {"iotadialytikaoxia", "\u0390"},
      {"omegaypogegrammeni", "\u1FF3"},
      {"Alphaprosgegrammeni", "\u1FBC"},
      {"lamda", "\u03BB"},
      {"finalsigma", "\u03C2"},
      {"psilioxia", std::nullopt},
      {"dasiaperispomeni", std::nullopt},
      {"alphalenislenis", std::nullopt},
      {"alphaacutegrave", std::nullopt},
      {"alphalenisfoo", std::nullopt},
      {"alphabet", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_text(c.name), c.want) << c.name;
}

// The dingbat face's names in its own order: the first, the check marks,
// the signs Unicode had before its Dingbats block (the block's holes), the
// ornaments, the card suits, the circled digits, the arrows, the last;
// names outside the face and other glyph lists' names are none.
TEST(GlyphNames, DingbatNames) {
  struct Case {
    const char* name;
    std::optional<uint32_t> want;
  } cases[] = {
      {"a1", 0x2701},   {"a202", 0x2703},     {"a19", 0x2713},         {"a20", 0x2714},
      {"a4", 0x260E},   {"a11", 0x261B},      {"a12", 0x261E},         {"a13", 0x270C},
      {"a105", 0x2710}, {"a35", 0x2605},      {"a71", 0x25CF},         {"a73", 0x25A0},
      {"a76", 0x25B2},  {"a77", 0x25BC},      {"a78", 0x25C6},         {"a81", 0x25D7},
      {"a203", 0x2750}, {"a204", 0x2752},     {"a100", 0x275E},        {"a80", std::nullopt},
      {"a89", 0x2768},  {"a96", 0x2775},      {"a101", 0x2761},        {"a112", 0x2663},
      {"a109", 0x2660}, {"a120", 0x2460},     {"a129", 0x2469},        {"a130", 0x2776},
      {"a161", 0x2192}, {"a164", 0x2195},     {"a171", 0x27A0},        {"a201", 0x27B1},
      {"a191", 0x27BE}, {"a0", std::nullopt}, {"check", std::nullopt}, {"a19.alt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dingbat_glyph(c.name), c.want) << c.name;
  EXPECT_TRUE(dingbat_font("WZBCLV+Dingbats"));
  EXPECT_TRUE(dingbat_font("ZapfDingbats"));
  EXPECT_TRUE(dingbat_font("D050000L"));
  EXPECT_FALSE(dingbat_font("ABCDEF+CMR10"));
}

// The wasy faces' signs by their names, of either case ("Circle" and
// "CIRCLE" are the white and the black one); names of other glyph lists,
// the signs with no character of their own and the moons a frame's corners
// are drawn with are none.
TEST(GlyphNames, WasyNames) {
  struct Case {
    const char* name;
    std::optional<uint32_t> want;
  } cases[] = {
      {"varhexstar", 0x2731},     {"hexstar", 0x2217},   {"female", 0x2640},
      {"checked", 0x2713},        {"Circle", 0x25CB},    {"CIRCLE", 0x25CF},
      {"phone", 0x260E},          {"fullnote", 0x1D15D}, {"VHF", std::nullopt},
      {"leftmoon", std::nullopt}, {"a19", std::nullopt}, {"varhexstar.alt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wasy_glyph(c.name), c.want) << c.name;
  EXPECT_TRUE(wasy_font("QWSXJX+wasy10"));
  EXPECT_TRUE(wasy_font("wasyb10"));
  EXPECT_FALSE(wasy_font("ABCDEF+CMSY10"));
}

// A script's face names its stops after ASCII's at ASCII's places; the
// name counts only where it agrees with its code, and a symbol's name that
// happens to end in a stop's, or a letter's tail, is none. A dash at the
// hyphen's code, a dot at the full stop's, are not exact: "wedgedot" is a
// wedge with a dot, which only a face's other stops can tell.
TEST(GlyphNames, PrefixedStopNames) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* text;  // none when null
    const char* prefix;
    bool exact;
  } cases[] = {
      {"armcomma", 0x2C, ",", "arm", true},      {"armparenleft", 0x28, "(", "arm", true},
      {"armparenright", 0x29, ")", "arm", true}, {"armcomma.sc", 0x2C, ",", "arm", true},
      {"armdot", 0x2E, ".", "arm", false},       {"armendash", 0x2D, "-", "arm", false},
      {"wedgedot", 0x2E, ".", "wedge", false},   {"sqcupdot.big", 0x2E, ".", "sqcup", false},
      {"armcomma", 0x2E, nullptr, "", false},    {"armdot", 0x3A, nullptr, "", false},
      {"capplus", 0x24, nullptr, "", false},     {"frowneq", 0x21, nullptr, "", false},
      {"armat", 0x40, nullptr, "", false},       {"armayb", 0x61, nullptr, "", false},
  };
  for (const auto& c : cases) {
    auto got = prefixed_stop_glyph(c.name, c.code);
    if (!c.text) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->prefix, c.prefix) << c.name;
    EXPECT_EQ(got->exact, c.exact) << c.name;
  }
}

TEST(GlyphNames, BuggyFontNames) {
  EXPECT_TRUE(font_name_buggy("TT1234", 2));
  EXPECT_TRUE(font_name_buggy("ABCDEF+TT1234", 2));
  EXPECT_FALSE(font_name_buggy("TTMYWA+LibertineMathMI7", 1));
  EXPECT_TRUE(font_name_buggy("ABCDEF_x", 1));
  EXPECT_FALSE(font_name_buggy("ABCDEF_x", 2));
  EXPECT_FALSE(font_name_buggy("Helvetica", 1));
}

// A minimal sfnt with only a format 4 cmap.
std::vector<uint8_t> font_with_cmap(const std::vector<std::pair<uint16_t, uint16_t>>& code_to_glyph) {
  auto put16 = [](std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8)), v.push_back(uint8_t(x));
  };
  auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    put16(v, uint16_t(x >> 16)), put16(v, uint16_t(x));
  };
  // One segment per pair (start = end = code, delta = glyph - code) plus the end segment.
  std::vector<uint8_t> sub;
  uint16_t segs = uint16_t(code_to_glyph.size() + 1);
  put16(sub, 4), put16(sub, 0), put16(sub, 0), put16(sub, uint16_t(segs * 2)), put16(sub, 0), put16(sub, 0),
      put16(sub, 0);
  for (auto [c, g] : code_to_glyph) put16(sub, c);
  put16(sub, 0xFFFF);
  put16(sub, 0);
  for (auto [c, g] : code_to_glyph) put16(sub, c);
  put16(sub, 0xFFFF);
  for (auto [c, g] : code_to_glyph) put16(sub, uint16_t(g - c));
  put16(sub, 1);
  for (size_t i = 0; i < segs; ++i) put16(sub, 0);
  std::vector<uint8_t> cmap;
  put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
  cmap.insert(cmap.end(), sub.begin(), sub.end());
  std::vector<uint8_t> font;
  put32(font, 0x00010000), put16(font, 1), put16(font, 0), put16(font, 0), put16(font, 0);
  font.insert(font.end(), {'c', 'm', 'a', 'p'});
  put32(font, 0), put32(font, 28), put32(font, uint32_t(cmap.size()));
  font.insert(font.end(), cmap.begin(), cmap.end());
  return font;
}

TEST(ReverseCmap, SmallestPlainCodeWins) {
  auto m = reverse_cmap(font_with_cmap({{0x41, 5}, {0xE041, 5}, {0x61, 6}, {0x42, 6}, {0x43, 7}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(5), 0x41u) << "U+0041 over the private-use U+E041";
  EXPECT_EQ(m->at(6), 0x42u) << "the smaller of two plain codes";
  EXPECT_EQ(m->at(7), 0x43u);
  EXPECT_FALSE(reverse_cmap({'x', 'y', 'z', 'w', 0, 0}));
  EXPECT_EQ(expand_ligature(0xFB03), "ffi");
}

// A letter's variant named after it reads as the letter only at that
// letter's own code, and only with a variant's suffix: a sign named after
// a letter ("vDash", "nPerp") is no letter.
TEST(GlyphNames, LetterVariantNames) {
  struct Case {
    const char* name;
    uint32_t code;
    bool letter;
  } cases[] = {
      {"lVar", 'l', true},  {"Qalt", 'Q', true},   {"gAlt", 'g', true},
      {"lVar", 'm', false}, {"vDash", 'v', false}, {"nPerp", 'n', false},
      {"Var", 'V', false},  {"1Var", '1', false},  {"l", 'l', false},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_variant_name(c.name, c.code), c.letter) << c.name;
}

}  // namespace
}  // namespace strata
