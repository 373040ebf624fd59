#include "libs/strata/glyph_repair.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include <unicode/uchar.h>

#include "libs/pdfium/font_encodings.h"
#include "libs/strata/diagnostics.h"
#include "libs/strata/text_helpers.h"
#include "libs/strata/utf8.h"

namespace strata {
namespace {

// Whether a table is sorted by name, as find_named searches it.
template <typename Entry, size_t N>
constexpr bool sorted_by_name(const Entry (&table)[N]) {
  return std::is_sorted(std::begin(table), std::end(table), [](const Entry& a, const Entry& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
}

// The entry named `n` of a table sorted by name, or none.
template <typename Entry, size_t N>
const Entry* find_named(const Entry (&table)[N], std::string_view n) {
  const Entry* it =
      std::lower_bound(std::begin(table), std::end(table), n,
                       [](const Entry& g, std::string_view k) { return std::string_view(g.name) < k; });
  return it != std::end(table) && it->name == n ? it : nullptr;
}

struct GlyphName {
  const char* name;
  uint32_t cp;  // 0 for the letter-sequence ligatures
  const char* letters;
};

// Adobe Glyph List values; the f-ligatures map to their letters.
constexpr GlyphName kNames[] = {
    {"A", 0x41, nullptr},
    {"AE", 0xC6, nullptr},
    {"Aacute", 0xC1, nullptr},
    {"Abreve", 0x102, nullptr},
    {"Acircumflex", 0xC2, nullptr},
    {"Adieresis", 0xC4, nullptr},
    {"Agrave", 0xC0, nullptr},
    {"Alpha", 0x391, nullptr},
    {"Amacron", 0x100, nullptr},
    {"Aogonek", 0x104, nullptr},
    {"Aring", 0xC5, nullptr},
    {"Atilde", 0xC3, nullptr},
    {"B", 0x42, nullptr},
    {"Beta", 0x392, nullptr},
    {"C", 0x43, nullptr},
    {"Cacute", 0x106, nullptr},
    {"Ccaron", 0x10C, nullptr},
    {"Ccedilla", 0xC7, nullptr},
    {"Chi", 0x3A7, nullptr},
    {"D", 0x44, nullptr},
    {"Dcaron", 0x10E, nullptr},
    {"Dcroat", 0x110, nullptr},
    {"Delta", 0x394, nullptr},
    {"E", 0x45, nullptr},
    {"Eacute", 0xC9, nullptr},
    {"Ecaron", 0x11A, nullptr},
    {"Ecircumflex", 0xCA, nullptr},
    {"Edieresis", 0xCB, nullptr},
    {"Egrave", 0xC8, nullptr},
    {"Emacron", 0x112, nullptr},
    {"Eogonek", 0x118, nullptr},
    {"Epsilon", 0x395, nullptr},
    {"Eta", 0x397, nullptr},
    {"Eth", 0xD0, nullptr},
    {"Euro", 0x20AC, nullptr},
    {"F", 0x46, nullptr},
    {"G", 0x47, nullptr},
    {"Gamma", 0x393, nullptr},
    {"Gbreve", 0x11E, nullptr},
    {"H", 0x48, nullptr},
    {"I", 0x49, nullptr},
    {"Iacute", 0xCD, nullptr},
    {"Icircumflex", 0xCE, nullptr},
    {"Idieresis", 0xCF, nullptr},
    {"Idotaccent", 0x130, nullptr},
    {"Igrave", 0xCC, nullptr},
    {"Imacron", 0x12A, nullptr},
    {"Iota", 0x399, nullptr},
    {"J", 0x4A, nullptr},
    {"K", 0x4B, nullptr},
    {"Kappa", 0x39A, nullptr},
    {"L", 0x4C, nullptr},
    {"Lacute", 0x139, nullptr},
    {"Lambda", 0x39B, nullptr},
    {"Lcaron", 0x13D, nullptr},
    {"Lslash", 0x141, nullptr},
    {"M", 0x4D, nullptr},
    {"Mu", 0x39C, nullptr},
    {"N", 0x4E, nullptr},
    {"Nacute", 0x143, nullptr},
    {"Ncaron", 0x147, nullptr},
    {"Ntilde", 0xD1, nullptr},
    {"Nu", 0x39D, nullptr},
    {"O", 0x4F, nullptr},
    {"OE", 0x152, nullptr},
    {"Oacute", 0xD3, nullptr},
    {"Ocircumflex", 0xD4, nullptr},
    {"Odieresis", 0xD6, nullptr},
    {"Ograve", 0xD2, nullptr},
    {"Ohungarumlaut", 0x150, nullptr},
    {"Omacron", 0x14C, nullptr},
    {"Omega", 0x3A9, nullptr},
    {"Omicron", 0x39F, nullptr},
    {"Oslash", 0xD8, nullptr},
    {"Otilde", 0xD5, nullptr},
    {"P", 0x50, nullptr},
    {"Phi", 0x3A6, nullptr},
    {"Pi", 0x3A0, nullptr},
    {"Psi", 0x3A8, nullptr},
    {"Q", 0x51, nullptr},
    {"R", 0x52, nullptr},
    {"Racute", 0x154, nullptr},
    {"Rcaron", 0x158, nullptr},
    {"Rho", 0x3A1, nullptr},
    {"S", 0x53, nullptr},
    {"Sacute", 0x15A, nullptr},
    {"Scaron", 0x160, nullptr},
    {"Scedilla", 0x15E, nullptr},
    {"Sigma", 0x3A3, nullptr},
    {"T", 0x54, nullptr},
    {"Tau", 0x3A4, nullptr},
    {"Tbar", 0x166, nullptr},
    {"Tcaron", 0x164, nullptr},
    {"Theta", 0x398, nullptr},
    {"Thorn", 0xDE, nullptr},
    {"U", 0x55, nullptr},
    {"Uacute", 0xDA, nullptr},
    {"Ucircumflex", 0xDB, nullptr},
    {"Udieresis", 0xDC, nullptr},
    {"Ugrave", 0xD9, nullptr},
    {"Uhungarumlaut", 0x170, nullptr},
    {"Umacron", 0x16A, nullptr},
    {"Uogonek", 0x172, nullptr},
    {"Upsilon", 0x3A5, nullptr},
    {"Uring", 0x16E, nullptr},
    {"V", 0x56, nullptr},
    {"W", 0x57, nullptr},
    {"X", 0x58, nullptr},
    {"Xi", 0x39E, nullptr},
    {"Y", 0x59, nullptr},
    {"Yacute", 0xDD, nullptr},
    {"Ydieresis", 0x178, nullptr},
    {"Z", 0x5A, nullptr},
    {"Zacute", 0x179, nullptr},
    {"Zcaron", 0x17D, nullptr},
    {"Zdotaccent", 0x17B, nullptr},
    {"Zeta", 0x396, nullptr},
    {"a", 0x61, nullptr},
    {"aacute", 0xE1, nullptr},
    {"abreve", 0x103, nullptr},
    {"acircumflex", 0xE2, nullptr},
    {"acute", 0xB4, nullptr},
    {"adieresis", 0xE4, nullptr},
    {"ae", 0xE6, nullptr},
    {"agrave", 0xE0, nullptr},
    {"alpha", 0x3B1, nullptr},
    {"amacron", 0x101, nullptr},
    {"ampersand", 0x26, nullptr},
    {"aogonek", 0x105, nullptr},
    {"approxequal", 0x2248, nullptr},
    {"aring", 0xE5, nullptr},
    {"asciicircum", 0x5E, nullptr},
    {"asciitilde", 0x7E, nullptr},
    {"asterisk", 0x2A, nullptr},
    {"at", 0x40, nullptr},
    {"atilde", 0xE3, nullptr},
    {"b", 0x62, nullptr},
    {"backslash", 0x5C, nullptr},
    {"bar", 0x7C, nullptr},
    {"beta", 0x3B2, nullptr},
    {"braceleft", 0x7B, nullptr},
    {"braceright", 0x7D, nullptr},
    {"bracketleft", 0x5B, nullptr},
    {"bracketright", 0x5D, nullptr},
    {"breve", 0x2D8, nullptr},
    {"brokenbar", 0xA6, nullptr},
    {"bullet", 0x2022, nullptr},
    {"c", 0x63, nullptr},
    {"cacute", 0x107, nullptr},
    {"caron", 0x2C7, nullptr},
    {"ccaron", 0x10D, nullptr},
    {"ccedilla", 0xE7, nullptr},
    {"cedilla", 0xB8, nullptr},
    {"cent", 0xA2, nullptr},
    {"chi", 0x3C7, nullptr},
    {"circumflex", 0x2C6, nullptr},
    {"colon", 0x3A, nullptr},
    {"comma", 0x2C, nullptr},
    {"copyright", 0xA9, nullptr},
    // The CS faces' closing quote (cslatex's \crqq), a name no glyph list
    // holds: the raised quote that closes Czech and Slovak quotations, "„tech“".
    {"csquotedblright", 0x201C, nullptr},
    {"currency", 0xA4, nullptr},
    {"d", 0x64, nullptr},
    {"dagger", 0x2020, nullptr},
    {"daggerdbl", 0x2021, nullptr},
    {"dcaron", 0x10F, nullptr},
    {"dcroat", 0x111, nullptr},
    {"degree", 0xB0, nullptr},
    {"delta", 0x3B4, nullptr},
    {"dieresis", 0xA8, nullptr},
    {"divide", 0xF7, nullptr},
    {"dollar", 0x24, nullptr},
    {"dotaccent", 0x2D9, nullptr},
    {"dotlessi", 0x131, nullptr},
    {"e", 0x65, nullptr},
    {"eacute", 0xE9, nullptr},
    {"ecaron", 0x11B, nullptr},
    {"ecircumflex", 0xEA, nullptr},
    {"edieresis", 0xEB, nullptr},
    {"egrave", 0xE8, nullptr},
    {"eight", 0x38, nullptr},
    {"ellipsis", 0x2026, nullptr},
    {"emacron", 0x113, nullptr},
    {"emdash", 0x2014, nullptr},
    {"endash", 0x2013, nullptr},
    {"eogonek", 0x119, nullptr},
    {"epsilon", 0x3B5, nullptr},
    {"equal", 0x3D, nullptr},
    {"eta", 0x3B7, nullptr},
    {"eth", 0xF0, nullptr},
    {"exclam", 0x21, nullptr},
    {"exclamdown", 0xA1, nullptr},
    {"f", 0x66, nullptr},
    {"ff", 0, "ff"},
    {"ffi", 0, "ffi"},
    {"ffl", 0, "ffl"},
    {"fi", 0, "fi"},
    {"five", 0x35, nullptr},
    {"fl", 0, "fl"},
    {"florin", 0x192, nullptr},
    {"four", 0x34, nullptr},
    {"fraction", 0x2044, nullptr},
    {"g", 0x67, nullptr},
    {"gamma", 0x3B3, nullptr},
    {"gbreve", 0x11F, nullptr},
    {"germandbls", 0xDF, nullptr},
    {"grave", 0x60, nullptr},
    {"greater", 0x3E, nullptr},
    {"greaterequal", 0x2265, nullptr},
    {"guillemotleft", 0xAB, nullptr},
    {"guillemotright", 0xBB, nullptr},
    {"guilsinglleft", 0x2039, nullptr},
    {"guilsinglright", 0x203A, nullptr},
    {"h", 0x68, nullptr},
    {"hungarumlaut", 0x2DD, nullptr},
    {"hyphen", 0x2D, nullptr},
    {"i", 0x69, nullptr},
    {"iacute", 0xED, nullptr},
    {"icircumflex", 0xEE, nullptr},
    {"idieresis", 0xEF, nullptr},
    {"igrave", 0xEC, nullptr},
    {"imacron", 0x12B, nullptr},
    {"infinity", 0x221E, nullptr},
    {"iota", 0x3B9, nullptr},
    {"j", 0x6A, nullptr},
    {"k", 0x6B, nullptr},
    {"kappa", 0x3BA, nullptr},
    {"l", 0x6C, nullptr},
    {"lacute", 0x13A, nullptr},
    {"lambda", 0x3BB, nullptr},
    {"lcaron", 0x13E, nullptr},
    {"less", 0x3C, nullptr},
    {"lessequal", 0x2264, nullptr},
    {"logicalnot", 0xAC, nullptr},
    {"lslash", 0x142, nullptr},
    {"m", 0x6D, nullptr},
    {"macron", 0xAF, nullptr},
    {"minus", 0x2212, nullptr},
    {"mu", 0x3BC, nullptr},
    {"multiply", 0xD7, nullptr},
    {"n", 0x6E, nullptr},
    {"nacute", 0x144, nullptr},
    {"ncaron", 0x148, nullptr},
    {"nine", 0x39, nullptr},
    {"notequal", 0x2260, nullptr},
    {"ntilde", 0xF1, nullptr},
    {"nu", 0x3BD, nullptr},
    {"numbersign", 0x23, nullptr},
    {"o", 0x6F, nullptr},
    {"oacute", 0xF3, nullptr},
    {"ocircumflex", 0xF4, nullptr},
    {"odieresis", 0xF6, nullptr},
    {"oe", 0x153, nullptr},
    {"ogonek", 0x2DB, nullptr},
    {"ograve", 0xF2, nullptr},
    {"ohungarumlaut", 0x151, nullptr},
    {"omacron", 0x14D, nullptr},
    {"omega", 0x3C9, nullptr},
    {"omicron", 0x3BF, nullptr},
    {"one", 0x31, nullptr},
    {"onehalf", 0xBD, nullptr},
    {"onequarter", 0xBC, nullptr},
    {"onesuperior", 0xB9, nullptr},
    {"ordfeminine", 0xAA, nullptr},
    {"ordmasculine", 0xBA, nullptr},
    {"oslash", 0xF8, nullptr},
    {"otilde", 0xF5, nullptr},
    {"p", 0x70, nullptr},
    {"paragraph", 0xB6, nullptr},
    {"parenleft", 0x28, nullptr},
    {"parenright", 0x29, nullptr},
    {"partialdiff", 0x2202, nullptr},
    {"percent", 0x25, nullptr},
    {"period", 0x2E, nullptr},
    {"periodcentered", 0xB7, nullptr},
    {"perthousand", 0x2030, nullptr},
    {"phi", 0x3C6, nullptr},
    {"pi", 0x3C0, nullptr},
    {"plus", 0x2B, nullptr},
    {"plusminus", 0xB1, nullptr},
    {"psi", 0x3C8, nullptr},
    {"q", 0x71, nullptr},
    {"question", 0x3F, nullptr},
    {"questiondown", 0xBF, nullptr},
    {"quotedbl", 0x22, nullptr},
    {"quotedblbase", 0x201E, nullptr},
    {"quotedblleft", 0x201C, nullptr},
    {"quotedblright", 0x201D, nullptr},
    {"quoteleft", 0x2018, nullptr},
    {"quoteright", 0x2019, nullptr},
    {"quotesinglbase", 0x201A, nullptr},
    {"quotesingle", 0x27, nullptr},
    {"r", 0x72, nullptr},
    {"racute", 0x155, nullptr},
    {"radical", 0x221A, nullptr},
    {"rcaron", 0x159, nullptr},
    {"registered", 0xAE, nullptr},
    {"rho", 0x3C1, nullptr},
    {"ring", 0x2DA, nullptr},
    {"s", 0x73, nullptr},
    {"sacute", 0x15B, nullptr},
    {"scaron", 0x161, nullptr},
    {"scedilla", 0x15F, nullptr},
    {"section", 0xA7, nullptr},
    {"semicolon", 0x3B, nullptr},
    {"seven", 0x37, nullptr},
    {"sigma", 0x3C3, nullptr},
    {"sigma1", 0x3C2, nullptr},
    {"six", 0x36, nullptr},
    {"slash", 0x2F, nullptr},
    {"space", 0x20, nullptr},
    {"sterling", 0xA3, nullptr},
    {"summation", 0x2211, nullptr},
    {"t", 0x74, nullptr},
    {"tau", 0x3C4, nullptr},
    {"tbar", 0x167, nullptr},
    {"tcaron", 0x165, nullptr},
    {"theta", 0x3B8, nullptr},
    {"thorn", 0xFE, nullptr},
    {"three", 0x33, nullptr},
    {"threequarters", 0xBE, nullptr},
    {"threesuperior", 0xB3, nullptr},
    {"tilde", 0x2DC, nullptr},
    {"trademark", 0x2122, nullptr},
    {"two", 0x32, nullptr},
    {"twosuperior", 0xB2, nullptr},
    {"u", 0x75, nullptr},
    {"uacute", 0xFA, nullptr},
    {"ucircumflex", 0xFB, nullptr},
    {"udieresis", 0xFC, nullptr},
    {"ugrave", 0xF9, nullptr},
    {"uhungarumlaut", 0x171, nullptr},
    {"umacron", 0x16B, nullptr},
    {"underscore", 0x5F, nullptr},
    {"uogonek", 0x173, nullptr},
    {"upsilon", 0x3C5, nullptr},
    {"uring", 0x16F, nullptr},
    {"v", 0x76, nullptr},
    {"w", 0x77, nullptr},
    {"x", 0x78, nullptr},
    {"xi", 0x3BE, nullptr},
    {"y", 0x79, nullptr},
    {"yacute", 0xFD, nullptr},
    {"ydieresis", 0xFF, nullptr},
    {"yen", 0xA5, nullptr},
    {"z", 0x7A, nullptr},
    {"zacute", 0x17A, nullptr},
    {"zcaron", 0x17E, nullptr},
    {"zdotaccent", 0x17C, nullptr},
    {"zero", 0x30, nullptr},
    {"zeta", 0x3B6, nullptr},
};

static_assert(sorted_by_name(kNames));

const GlyphName* lookup_name(std::string_view n) { return find_named(kNames, n); }

// The Symbol face's glyph names that the list above lacks (its Greek
// variants, relations, arrows and the pieces of built-up brackets), with
// the characters they show. The face's serif and sans registered, copyright
// and trademark signs are the one sign each.
struct SymbolFaceName {
  const char* name;
  uint32_t cp;
};
constexpr SymbolFaceName kSymbolFaceNames[] = {
    {"Ifraktur", 0x2111},       {"Rfraktur", 0x211C},
    {"Upsilon1", 0x3D2},        {"aleph", 0x2135},
    {"angleleft", 0x2329},      {"angleright", 0x232A},
    {"arrowboth", 0x2194},      {"arrowdblboth", 0x21D4},
    {"arrowdbldown", 0x21D3},   {"arrowdblleft", 0x21D0},
    {"arrowdblright", 0x21D2},  {"arrowdblup", 0x21D1},
    {"arrowdown", 0x2193},      {"arrowhorizex", 0x23AF},
    {"arrowleft", 0x2190},      {"arrowright", 0x2192},
    {"arrowup", 0x2191},        {"asteriskmath", 0x2217},
    {"carriagereturn", 0x21B5}, {"club", 0x2663},
    {"congruent", 0x2245},      {"copyrightsans", 0xA9},
    {"copyrightserif", 0xA9},   {"diamond", 0x2666},
    {"dotmath", 0x22C5},        {"element", 0x2208},
    {"emptyset", 0x2205},       {"equivalence", 0x2261},
    {"existential", 0x2203},    {"gradient", 0x2207},
    {"heart", 0x2665},          {"integralbt", 0x2321},
    {"integralex", 0x23AE},     {"integraltp", 0x2320},
    {"minute", 0x2032},         {"notelement", 0x2209},
    {"notsubset", 0x2284},      {"omega1", 0x3D6},
    {"perpendicular", 0x22A5},  {"phi1", 0x3D5},
    {"propersubset", 0x2282},   {"propersuperset", 0x2283},
    {"proportional", 0x221D},   {"reflexsubset", 0x2286},
    {"reflexsuperset", 0x2287}, {"registersans", 0xAE},
    {"registerserif", 0xAE},    {"second", 0x2033},
    {"similar", 0x223C},        {"spade", 0x2660},
    {"suchthat", 0x220B},       {"therefore", 0x2234},
    {"theta1", 0x3D1},          {"trademarksans", 0x2122},
    {"trademarkserif", 0x2122}, {"universal", 0x2200},
    {"weierstrass", 0x2118},
};

static_assert(sorted_by_name(kSymbolFaceNames));

// The text companion faces' glyph names (TeX's TS1 encoding, as Latin
// Modern and CM-Super name them) that the lists above lack, for the signs
// Unicode has a character of: the electrical units' Omega and its inverse
// ("ohm", "mho"), currency signs, the genealogical and prescription signs.
// Its born, died and leaf ornaments have none; its big circle is drawn over
// the letter a circled one sets inside it; its service mark, a raised "SM"
// as Unicode composes it, would run into the word it is set after.
constexpr SymbolFaceName kTextCompanionNames[] = {
    {"baht", 0xE3F},   {"divorced", 0x26AE}, {"guarani", 0x20B2}, {"married", 0x26AD}, {"mho", 0x2127},
    {"naira", 0x20A6}, {"ohm", 0x2126},      {"peso", 0x20B1},    {"recipe", 0x211E},
};

static_assert(sorted_by_name(kTextCompanionNames));

// A sign of the symbol face's names or, failing those, the text companion
// faces'.
const SymbolFaceName* lookup_symbol_face(std::string_view n) {
  if (const SymbolFaceName* g = find_named(kSymbolFaceNames, n)) return g;
  return find_named(kTextCompanionNames, n);
}

// The glyph names of TeX's math extension and AMS symbol fonts (cmex, msam,
// msbm and their kin), which the Unicode glyph list lacks: the large
// operators and delimiters by size ("summationdisplay", "parenleftBigg"),
// the pieces of built-up delimiters ("bracelefttp", "braceex"), and the
// AMS fonts' relations that have a character of their own ("barshort" is
// \shortmid, "lessornotsimilar" \lnsim). A negated relation with no
// composed character is its relation and U+0338, the combining long solidus
// overlay, as Unicode writes the negations it does compose ("notlessdblequal"
// is \nleqq, "≦" and the overlay).
struct TexMathName {
  const char* name;
  uint32_t cp;
  uint32_t overlay = 0;  // a combining mark after the character, or none
};
constexpr TexMathName kTexMathNames[] = {
    // A Times math font's Greek capitals, named with a "1" apart from its
    // text font's ("Delta1", "Omega1").
    {"Delta1", 0x394},
    {"Lambda1", 0x39B},
    {"Omega1", 0x3A9},
    {"Phi1", 0x3A6},
    {"Pi1", 0x3A0},
    {"Psi1", 0x3A8},
    {"Sigma1", 0x3A3},
    {"Theta1", 0x398},
    {"Xi1", 0x39E},
    {"angbracketleft", 0x27E8},
    {"angbracketright", 0x27E9},
    {"angle", 0x2220},
    {"arrowaxisleft", 0x21E0},
    {"arrowaxisright", 0x21E2},
    {"arrowbt", 0x2193},
    {"arrowdblbt", 0x21D3},
    {"arrowdbltp", 0x21D1},
    // The hook and the bar TeX sets before or after an arrow (\hookrightarrow,
    // \mapsto): read as the whole arrow, the arrow drawn with them joins it.
    {"arrowhookleft", 0x21AA},
    {"arrowhookright", 0x21A9},
    {"arrowtp", 0x2191},
    {"arrowvertex", 0x23D0},
    {"arrowvertexdbl", 0x2016},
    {"axisshort", 0x23AF},
    {"backslash", 0x5C},
    {"barshort", 0x2223},
    {"braceex", 0x23AA},
    {"braceleft", 0x7B},
    {"braceleftbt", 0x23A9},
    {"braceleftmid", 0x23A8},
    {"bracelefttp", 0x23A7},
    {"braceright", 0x7D},
    {"bracerightbt", 0x23AD},
    {"bracerightmid", 0x23AC},
    {"bracerighttp", 0x23AB},
    {"bracketleft", 0x5B},
    {"bracketleftbt", 0x23A3},
    {"bracketleftex", 0x23A2},
    {"bracketlefttp", 0x23A1},
    {"bracketright", 0x5D},
    {"bracketrightbt", 0x23A6},
    {"bracketrightex", 0x23A5},
    {"bracketrighttp", 0x23A4},
    {"ceilingleft", 0x2308},
    {"ceilingright", 0x2309},
    {"checkmark", 0x2713},
    {"circleR", 0xAE},
    {"circleS", 0x24C8},
    {"circledot", 0x2A00},
    {"circlemultiply", 0x2A02},
    {"circleplus", 0x2A01},
    {"contintegral", 0x222E},
    {"coproduct", 0x2210},
    // The math italic dotless j, which the glyph list gives a private-use
    // character only.
    {"dotlessj", 0x237},
    {"floorleft", 0x230A},
    {"floorright", 0x230B},
    {"greaterornotsimilar", 0x22E7},
    // The vector accents of the newtx math fonts, the arrow or harpoon
    // over a letter, as combining marks.
    {"harpoonacc", 0x20D1},
    {"hat", 0x2C6},
    {"integral", 0x222B},
    {"intersection", 0x22C2},
    {"lessornotsimilar", 0x22E6},
    {"lharpoonacc", 0x20D0},
    {"logicaland", 0x22C0},
    {"logicalor", 0x22C1},
    {"lozenge", 0x25CA},
    {"lozengesolid", 0x29EB},
    {"lrvec", 0x20E1},
    {"lvec", 0x20D6},
    {"mapsto", 0x21A6},
    {"measuredangle", 0x2221},
    {"nPerp", 0x2AEB, 0x338},
    {"nexists", 0x2204},
    {"notfollowsoreql", 0x2AB0, 0x338},
    {"notgreaterdblequal", 0x2267, 0x338},
    {"notgreaterorslnteql", 0x2A7E, 0x338},
    {"notlessdblequal", 0x2266, 0x338},
    {"notlessorslnteql", 0x2A7D, 0x338},
    {"notprecedesoreql", 0x2AAF, 0x338},
    {"notshortbar", 0x2224},
    {"notshortparallel", 0x2226},
    {"notsubsetordbleql", 0x2AC5, 0x338},
    {"notsupersetordbleql", 0x2AC6, 0x338},
    {"parallelshort", 0x2225},
    {"parenleft", 0x28},
    {"parenleftbt", 0x239D},
    {"parenleftex", 0x239C},
    {"parenlefttp", 0x239B},
    {"parenright", 0x29},
    {"parenrightbt", 0x23A0},
    {"parenrightex", 0x239F},
    {"parenrighttp", 0x239E},
    {"product", 0x220F},
    {"radical", 0x221A},
    {"radicalbt", 0x23B7},
    {"slash", 0x2F},
    {"sphericalangle", 0x2222},
    {"square", 0x25A1},
    {"squaresmallsolid", 0x25AA},
    {"squaresolid", 0x25A0},
    {"subsetornoteql", 0x2ACB},
    {"summation", 0x2211},
    {"supersetornoteql", 0x2ACC},
    {"tilde", 0x2DC},
    {"triangle", 0x25B3},
    {"triangledown", 0x25BD},
    {"triangledownsolid", 0x25BC},
    {"trianglesolid", 0x25B2},
    {"union", 0x22C3},
    {"unionmulti", 0x2A04},
    {"unionsq", 0x2A06},
    {"vec", 0x20D7},
    {"vextenddouble", 0x2225},
    {"vextendsingle", 0x2223},
};

static_assert(sorted_by_name(kTexMathNames));

const TexMathName* lookup_tex_math(std::string_view n) { return find_named(kTexMathNames, n); }

const TexMathName* tex_math_glyph(std::string_view n) {
  if (auto* g = lookup_tex_math(n)) return g;
  for (std::string_view size : {"display", "text", "Bigg", "bigg", "Big", "big", "widest", "wider", "wide"})
    if (n.size() > size.size() && n.substr(n.size() - size.size()) == size)
      if (auto* g = lookup_tex_math(n.substr(0, n.size() - size.size()))) return g;
  return nullptr;
}

// A Greek letter named with its marks after it, as the Ibycus and
// Oxoniensis faces name their polytonic letters ("alphaasperacute",
// "upsilonperispomene", "omegatildeiota"), the Adobe list's monotonic
// ones ("iotadieresistonos") and older Type 1 cuts of the CB Greek faces
// theirs, in the words and spelling of the letters' Unicode names
// ("epsilonpsilioxia", "omicrondasiavaria", "lamda"): the letter with its
// marks, composed where Unicode has the letter so marked. None for any
// other name, Ibycus's "iotasubalpha" among them: that is the subscript
// alone, set under the alpha drawn before it.
std::optional<std::string> greek_marked_letter(std::string_view n) {
  static constexpr std::pair<std::string_view, uint32_t> kLetters[] = {
      {"alpha", 0x3B1},   {"beta", 0x3B2}, {"gamma", 0x3B3}, {"delta", 0x3B4}, {"epsilon", 0x3B5},
      {"zeta", 0x3B6},    {"eta", 0x3B7},  {"theta", 0x3B8}, {"iota", 0x3B9},  {"kappa", 0x3BA},
      {"lambda", 0x3BB},  {"lamda", 0x3BB}, {"mu", 0x3BC},   {"nu", 0x3BD},    {"xi", 0x3BE},    {"ksi", 0x3BE},
      {"omicron", 0x3BF}, {"pi", 0x3C0},   {"rho", 0x3C1},   {"sigma", 0x3C3}, {"tau", 0x3C4},
      {"upsilon", 0x3C5}, {"phi", 0x3C6},  {"chi", 0x3C7},   {"psi", 0x3C8},   {"omega", 0x3C9}};
  // The slot of each mark is its place in the letter's canonical
  // decomposition: breathing or diaeresis, then the accent, then the iota.
  struct Mark {
    std::string_view word;
    int slot;
    uint32_t cp;
  };
  static constexpr Mark kMarks[] = {{"asper", 0, 0x314},          {"lenis", 0, 0x313},
                                    {"dieresis", 0, 0x308},       {"dasia", 0, 0x314},
                                    {"psili", 0, 0x313},          {"dialytika", 0, 0x308},
                                    {"acute", 1, 0x301},          {"tonos", 1, 0x301},
                                    {"grave", 1, 0x300},          {"oxia", 1, 0x301},
                                    {"varia", 1, 0x300},          {"tilde", 1, 0x342},
                                    {"perispomene", 1, 0x342},    {"perispomeni", 1, 0x342},
                                    {"iota", 2, 0x345},           {"ypogegrammeni", 2, 0x345},
                                    {"prosgegrammeni", 2, 0x345}};
  // Such a face's other sigma, at the code of TeX's Greek encoding for the
  // final form, ends the words; so does the CB faces' "finalsigma".
  if (n == "sigmaalt" || n == "finalsigma") return "\u03C2";
  std::array<uint32_t, 3> marks{};
  if (n.empty()) return std::nullopt;
  const bool capital = n[0] >= 'A' && n[0] <= 'Z';
  uint32_t letter = 0;
  size_t at = 0;
  for (const auto& [name, cp] : kLetters)
    if (name.size() > at && n.size() >= name.size() && char(n[0] | 0x20) == name[0] &&
        n.substr(1, name.size() - 1) == name.substr(1))
      letter = cp, at = name.size();
  if (!letter) return std::nullopt;
  if (capital) letter -= 0x20;
  while (at < n.size()) {
    const Mark* m = nullptr;
    for (const Mark& k : kMarks)
      if (n.substr(at).starts_with(k.word)) m = &k;
    if (!m || marks[size_t(m->slot)]) return std::nullopt;
    marks[size_t(m->slot)] = m->cp;
    at += m->word.size();
  }
  std::string out;
  std::string rest;  // marks no composed letter takes, combining after it
  for (uint32_t mark : marks) {
    if (!mark) continue;
    if (auto c = rest.empty() ? with_mark(letter, mark) : std::nullopt)
      letter = *c;
    else
      append_utf8(rest, mark);
  }
  append_utf8(out, letter);
  return out + rest;
}

bool glyph_repair_valid_scalar(uint32_t u) { return u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF); }
bool glyph_repair_is_control(uint32_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }
bool is_private(uint32_t u) { return u >= 0xE000 && u <= 0xF8FF; }

bool has_control(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 && (unsigned char)s[i + 1] <= 0x9F)
      return true;
  }
  return false;
}

std::optional<uint32_t> hex_value(std::string_view h) {
  if (h.empty() || !is_upper_hex(h)) return std::nullopt;
  uint32_t v = 0;
  for (char c : h) v = v * 16 + uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
  return v;
}

uint16_t be16(const std::vector<uint8_t>& d, size_t o) { return uint16_t(d[o] << 8 | d[o + 1]); }
uint32_t be32(const std::vector<uint8_t>& d, size_t o) {
  return uint32_t(d[o]) << 24 | uint32_t(d[o + 1]) << 16 | uint32_t(d[o + 2]) << 8 | d[o + 3];
}

void insert_pair(std::unordered_map<uint32_t, uint32_t>& m, uint32_t glyph, uint32_t code) {
  if (glyph == 0 || code == 0) return;
  auto it = m.find(glyph);
  if (it == m.end()) {
    m[glyph] = code;
    return;
  }
  bool old_pua = is_private(it->second), new_pua = is_private(code);
  if ((old_pua && !new_pua) || (old_pua == new_pua && code < it->second)) it->second = code;
}

}  // namespace

// The Unicode Dingbats block was made from the Zapf Dingbats face's own
// encoding, code 0x21 at U+2701, the ornaments at 0x80 at U+2768 and code
// 0xA1 at U+2761. Where a sign was in Unicode already (the telephone, the
// pointing hands, the star, the circle, the square, the triangles, the
// diamond, the half disc, the card suits, the circled digits, three arrows)
// the block keeps a hole and the sign is the older one.
std::optional<uint32_t> dingbat_glyph(std::string_view name) {
  const auto& table = pdfenc::kDingbatsEncoding;
  auto it = std::find_if(table.begin() + 0x21, table.end(), [&](const char* n) { return n && n == name; });
  if (it == table.end()) return std::nullopt;
  const uint32_t code = uint32_t(it - table.begin());
  if (code >= 0xA8 && code <= 0xAB)
    return std::array<uint32_t, 4>{0x2663, 0x2666, 0x2665, 0x2660}[code - 0xA8];
  if (code >= 0xAC && code <= 0xB5) return 0x2460 + (code - 0xAC);  // ① to ⑩
  uint32_t cp = code < 0x80   ? 0x2701 + (code - 0x21)
                : code < 0xA1 ? 0x2768 + (code - 0x80)
                              : 0x2761 + (code - 0xA1);
  switch (cp) {
    case 0x2705:
      return 0x260E;
    case 0x270A:
      return 0x261B;
    case 0x270B:
      return 0x261E;
    case 0x2728:
      return 0x2605;
    case 0x274C:
      return 0x25CF;
    case 0x274E:
      return 0x25A0;
    case 0x2753:
      return 0x25B2;
    case 0x2754:
      return 0x25BC;
    case 0x2755:
      return 0x25C6;
    case 0x2757:
      return 0x25D7;
    case 0x2795:  // the arrows at 0xD5 to 0xD7
      return 0x2192;
    case 0x2796:
      return 0x2194;
    case 0x2797:
      return 0x2195;
    default:
      return cp;
  }
}

bool dingbat_font(std::string_view base_name) {
  return base_name.find("Dingbats") != std::string_view::npos ||
         base_name.find("D050000L") != std::string_view::npos;
}

// The wasy faces' signs that have a character of their own; the rest
// (the APL overstrikes, the gluons, the arrowheads) have none and stay out.
// So do the moons and the half discs: a frame draws its round corners with
// them, a glyph at each end of its lines, no text.
// A star the face draws with six arms reads as the asterisk TeX's own is.
std::optional<uint32_t> wasy_glyph(std::string_view name) {
  static constexpr std::pair<std::string_view, uint32_t> kSigns[] = {
      {"AC", 0x223F},
      {"APLbox", 0x2395},
      {"APLcomment", 0x235D},
      {"APLdownarrowbox", 0x2357},
      {"APLinput", 0x235E},
      {"APLleftarrowbox", 0x2347},
      {"APLrightarrowbox", 0x2348},
      {"APLuparrowbox", 0x2350},
      {"Bowtie", 0x22C8},
      {"Box", 0x25A1},
      {"CIRCLE", 0x25CF},
      {"Circle", 0x25CB},
      {"DOWNarrow", 0x21E9},
      {"Diamond", 0x25C7},
      {"Euro", 0x20AC},
      {"LHD", 0x25C0},
      {"Paragraph", 0xB6},
      {"RHD", 0x25B6},
      {"Thorn", 0xDE},
      {"UParrow", 0x21E7},
      {"XBox", 0x2612},
      {"agemO", 0x2127},
      {"applecmd", 0x2318},
      {"apprge", 0x2273},
      {"apprle", 0x2272},
      {"aquarius", 0x2652},
      {"aries", 0x2648},
      {"ascnode", 0x260A},
      {"blacksmiley", 0x263B},
      {"brokenvert", 0xA6},
      {"cancer", 0x264B},
      {"capricorn", 0x2651},
      {"cent", 0xA2},
      {"checked", 0x2713},
      {"conjunction", 0x260C},
      {"currency", 0xA4},
      {"davidsstar", 0x2721},
      {"descnode", 0x260B},
      {"dh", 0xF0},
      {"diameter", 0x2300},
      {"dispiiint", 0x222D},
      {"dispiint", 0x222C},
      {"dispoiint", 0x222F},
      {"dispvarint", 0x222B},
      {"dispvaroint", 0x222E},
      {"earth", 0x2641},
      {"eigthnote", 0x266A},
      {"female", 0x2640},
      {"frownie", 0x2639},
      {"fullnote", 0x1D15D},
      {"gemini", 0x264A},
      {"halfnote", 0x1D15E},
      {"hexagon", 0x2B21},
      {"hexstar", 0x2217},
      {"iiint", 0x222D},
      {"iint", 0x222C},
      {"inve", 0x1DD},
      {"invneg", 0x2310},
      {"jupiter", 0x2643},
      {"kreuz", 0x2720},
      {"leadsto", 0x219D},
      {"leftturn", 0x21BA},
      {"lhd", 0x22B2},
      {"libra", 0x264E},
      {"lightning", 0x21AF},
      {"longs", 0x17F},
      {"lozenge", 0x25CA},
      {"male", 0x2642},
      {"mercury", 0x263F},
      {"neptun", 0x2646},
      {"oiint", 0x222F},
      {"openo", 0x254},
      {"opposition", 0x260D},
      {"pentagon", 0x2B20},
      {"pentastar", 0x2606},
      {"permil", 0x2030},
      {"phone", 0x260E},
      {"pisces", 0x2653},
      {"pluto", 0x2647},
      {"quarternote", 0x2669},
      {"recorder", 0x2315},
      {"rhd", 0x22B3},
      {"rightturn", 0x21BB},
      {"sagittarius", 0x2650},
      {"saturn", 0x2644},
      {"scorpio", 0x264F},
      {"smiley", 0x263A},
      {"sqsubset", 0x228F},
      {"sqsupset", 0x2290},
      {"sun", 0x263C},
      {"taurus", 0x2649},
      {"therefore", 0x2234},
      {"thorn", 0xFE},
      {"twonotes", 0x266B},
      {"unlhd", 0x22B4},
      {"unrhd", 0x22B5},
      {"uranus", 0x2645},
      {"varhexagon", 0x2B22},
      {"varhexstar", 0x2731},
      {"varint", 0x222B},
      {"varoint", 0x222E},
      {"virgo", 0x264D},
      {"zh", 0x292},
  };
  for (const auto& [sign, cp] : kSigns)
    if (sign == name) return cp;
  return std::nullopt;
}

bool wasy_font(std::string_view base_name) {
  return strip_subset_prefix(std::string(base_name)).starts_with("wasy");
}

size_t glyph_name_table_size() { return std::size(kNames); }

std::string expand_ligature(uint32_t cp) {
  static const char* kLig[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (cp >= 0xFB00 && cp <= 0xFB06) return kLig[cp - 0xFB00];
  std::string s;
  append_utf8(s, cp);
  return s;
}

bool font_name_buggy(std::string_view name, uint8_t font_type) {
  // A subset tag is six chance capitals: one that opens with "TT"
  // ("TTMYWA+LibertineMathMI7") says nothing of the face's names.
  const std::string face = strip_subset_prefix(std::string(name));
  if (face.starts_with("TT") || name.find("+TT") != std::string_view::npos) return true;
  return name.size() >= 7 && font_type == 1 && name[6] == '_';
}

// A face that names its glyphs after their characters' Unicode names, the
// words run together with capitals ("ThaiCharacterKoKai" for THAI CHARACTER
// KO KAI, "ThaiCharacterMaiHan_akat" for MAI HAN-AKAT), its positional forms
// with words of their own after the name ("ThaiCharacterSaraILeft",
// "ThaiCharacterMaiEkLowLeft", "ThaiCharacterThoThanDescless"): the form
// reads as its character. No glyph list holds such names.
static std::optional<uint32_t> unicode_named_glyph(std::string_view base) {
  if (base.size() < 8 || base[0] < 'A' || base[0] > 'Z') return std::nullopt;
  std::vector<std::string> words;
  for (char c : base) {
    if (c >= 'A' && c <= 'Z')
      words.emplace_back(1, c);
    else if (c >= 'a' && c <= 'z')
      words.back() += char(c - 'a' + 'A');
    else if (c == '_' && words.back().back() != '-')
      words.back() += '-';
    else
      return std::nullopt;
  }
  // A script, "character" or "letter", and the letter's own name at least.
  if (words.size() < 3 || words.back().back() == '-') return std::nullopt;
  static const char* kFormWords[] = {"LEFT", "LOW", "DESCLESS", "SHORT", "SMALL"};
  for (size_t n = words.size(); n >= 3; --n) {
    std::string joined = words[0];
    for (size_t i = 1; i < n; ++i) joined += ' ' + words[i];
    UErrorCode err = U_ZERO_ERROR;
    const UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, joined.c_str(), &err);
    if (U_SUCCESS(err) && cp > 0x20) return uint32_t(cp);
    if (std::none_of(std::begin(kFormWords), std::end(kFormWords),
                     [&](const char* w) { return words[n - 1] == w; }))
      break;
  }
  return std::nullopt;
}

std::optional<std::string> glyph_name_text(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  if (base.empty()) return std::nullopt;
  if (auto cp = unicode_named_glyph(base); cp && glyph_repair_valid_scalar(*cp)) {
    std::string out;
    append_utf8(out, *cp);
    return out;
  }
  std::string out;
  size_t start = 0;
  while (true) {
    size_t us = base.find('_', start);
    std::string_view comp =
        base.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
    if (comp.empty()) return std::nullopt;
    if (comp.size() > 3 && comp.substr(0, 3) == "uni" && is_upper_hex(comp.substr(3)) &&
        (comp.size() - 3) % 4 == 0) {
      for (size_t k = 3; k < comp.size(); k += 4) {
        auto v = hex_value(comp.substr(k, 4));
        if (!v || !glyph_repair_valid_scalar(*v)) return std::nullopt;
        out += expand_ligature(*v);
      }
    } else if (comp.size() >= 5 && comp.size() <= 7 && comp[0] == 'u' && is_upper_hex(comp.substr(1))) {
      auto v = hex_value(comp.substr(1));
      if (!v || !glyph_repair_valid_scalar(*v)) return std::nullopt;
      out += expand_ligature(*v);
    } else if (const GlyphName* g = lookup_name(comp)) {
      if (g->letters)
        out += g->letters;
      else
        out += expand_ligature(g->cp);
    } else if (const GlyphName* g =
                   comp.ends_with("oldstyle") ? lookup_name(comp.substr(0, comp.size() - 8)) : nullptr;
               g && !g->letters) {
      // The expert sets' old-style figures ("oneoldstyle", "dollaroldstyle"),
      // which the glyph list here does not name: they read as the figure the
      // name starts with.
      out += expand_ligature(g->cp);
    } else if (const SymbolFaceName* g = lookup_symbol_face(comp)) {
      append_utf8(out, g->cp);
    } else if (const TexMathName* g = tex_math_glyph(comp)) {
      out += expand_ligature(g->cp);
      if (g->overlay) append_utf8(out, g->overlay);
    } else if (auto g = greek_marked_letter(comp)) {
      out += *g;
    } else {
      return std::nullopt;
    }
    if (us == std::string_view::npos) break;
    start = us + 1;
  }
  if (out.empty() || has_control(out)) return std::nullopt;
  return out;
}

bool letter_variant_name(std::string_view name, uint32_t code) {
  const bool letter = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
  if (!letter || name.size() < 2 || uint8_t(name[0]) != code) return false;
  const std::string_view suffix = name.substr(1);
  return suffix == "Var" || suffix == "var" || suffix == "Alt" || suffix == "alt";
}

std::optional<PrefixedStop> prefixed_stop_glyph(std::string_view name, uint32_t code) {
  // Only ASCII's stops and signs: a letter's or a figure's name could as
  // well be the tail of a glyph name of any other kind.
  const bool alnum =
      (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
  if (code <= 0x20 || code >= 0x7F || alnum) return std::nullopt;
  std::string_view base = name.substr(0, name.find('.'));
  for (size_t k = 1; k + 3 <= base.size(); ++k) {
    if (base[k - 1] < 'a' || base[k - 1] > 'z') break;
    std::string_view rest = base.substr(k);
    const GlyphName* g = lookup_name(rest);
    const bool exact = g && !g->letters && g->cp == code;
    // The face may name its hyphen for a dash and its full stop a dot.
    const bool alias = (code == '-' && g && !g->letters && (g->cp == 0x2010 || g->cp == 0x2013)) ||
                       (code == '.' && rest == "dot");
    if (exact || alias)
      return PrefixedStop{std::string(1, char(code)), std::string(base.substr(0, k)), exact};
  }
  return std::nullopt;
}

std::optional<std::unordered_map<uint32_t, uint32_t>> reverse_cmap(const std::vector<uint8_t>& d) {
  auto tag_ok = [&](size_t o) {
    if (o + 4 > d.size()) return false;
    return be32(d, o) == 0x00010000 || std::memcmp(&d[o], "OTTO", 4) == 0 ||
           std::memcmp(&d[o], "true", 4) == 0;
  };
  size_t base = 0;
  if (d.size() >= 16 && std::memcmp(d.data(), "ttcf", 4) == 0) {
    base = be32(d, 12);
    if (!tag_ok(base)) return std::nullopt;
  } else if (!tag_ok(0)) {
    return std::nullopt;
  }
  if (base + 12 > d.size()) return std::nullopt;
  uint16_t tables = be16(d, base + 4);
  size_t cmap_off = 0, cmap_len = 0;
  for (uint16_t t = 0; t < tables; ++t) {
    size_t r = base + 12 + size_t(t) * 16;
    if (r + 16 > d.size()) return std::nullopt;
    if (std::memcmp(&d[r], "cmap", 4) == 0) {
      cmap_off = be32(d, r + 8), cmap_len = be32(d, r + 12);
      break;
    }
  }
  if (cmap_len < 4 || cmap_off + cmap_len > d.size()) return std::nullopt;
  uint16_t records = be16(d, cmap_off + 2);
  int best = 0;
  size_t sub = 0;
  for (uint16_t r = 0; r < records; ++r) {
    size_t o = cmap_off + 4 + size_t(r) * 8;
    if (o + 8 > cmap_off + cmap_len) break;
    uint16_t platform = be16(d, o), encoding = be16(d, o + 2);
    int prio = 0;
    if ((platform == 0 && (encoding == 4 || encoding == 6)) || (platform == 3 && encoding == 10))
      prio = 4;
    else if ((platform == 0 && encoding <= 3) || (platform == 3 && encoding == 1))
      prio = 3;
    if (prio > best) best = prio, sub = cmap_off + be32(d, o + 4);
  }
  std::unordered_map<uint32_t, uint32_t> m;
  if (!best || sub + 2 > d.size()) return m;
  uint16_t format = be16(d, sub);
  size_t end = d.size();
  auto in = [&](size_t o, size_t n) { return o + n <= end; };
  if (format == 0) {
    for (uint32_t c = 0; c < 256 && in(sub + 6 + c, 1); ++c) insert_pair(m, d[sub + 6 + c], c);
  } else if (format == 4) {
    if (!in(sub, 14)) return m;
    uint16_t segs = be16(d, sub + 6) / 2;
    size_t ends = sub + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
           ranges = deltas + 2 * segs;
    for (uint16_t s = 0; s < segs; ++s) {
      if (!in(ranges + 2 * s, 2)) break;
      uint16_t e = be16(d, ends + 2 * s), st = be16(d, starts + 2 * s);
      uint16_t delta = be16(d, deltas + 2 * s), range = be16(d, ranges + 2 * s);
      if (st == 0xFFFF && e == 0xFFFF) continue;
      for (uint32_t c = st; c <= std::min<uint32_t>(e, 0xFFFE); ++c) {
        uint32_t g;
        if (range == 0) {
          g = (c + delta) & 0xFFFF;
        } else {
          size_t at = ranges + 2 * s + range + 2 * (c - st);
          if (!in(at, 2)) break;
          uint16_t v = be16(d, at);
          g = v == 0 ? 0 : (v + delta) & 0xFFFF;
        }
        insert_pair(m, g, c);
      }
    }
  } else if (format == 6) {
    if (!in(sub, 10)) return m;
    uint16_t first = be16(d, sub + 6), count = be16(d, sub + 8);
    for (uint16_t k = 0; k < count && in(sub + 10 + 2 * k, 2); ++k)
      insert_pair(m, be16(d, sub + 10 + 2 * k), first + k);
  } else if (format == 12) {
    if (!in(sub, 16)) return m;
    uint32_t groups = std::min<uint32_t>(be32(d, sub + 12), 100000);
    for (uint32_t g = 0; g < groups; ++g) {
      size_t o = sub + 16 + size_t(g) * 12;
      if (!in(o, 12)) break;
      uint32_t s = be32(d, o), e = be32(d, o + 4), gid = be32(d, o + 8);
      if (e < s || e - s > 0x10000) continue;
      for (uint32_t c = s; c <= e; ++c) insert_pair(m, (gid + (c - s)) & 0xFFFF, c);
    }
  }
  return m;
}

FontGlyphState& GlyphRepair::font_glyph_state(FPDF_FONT font) {
  auto it = states_.find(font);
  if (it != states_.end()) return it->second;
  FontGlyphState& s = states_[font];
  s.font = font;
  const auto& api = pdfium();
  bool garbage = garbage_.count(font) > 0;
  auto name = font_base_name(font);
  s.name_buggy = font_is_embedded(font) && name && font_name_buggy(*name, font_type(font));
  s.dingbats = name && dingbat_font(*name);
  s.wasy = name && wasy_font(*name);
  bool to_unicode = api.FPDFFont_HasToUnicode(font) != 0;
  auto enc = byte_text(
      [&](void* b, unsigned long n) { return api.FPDFFont_GetEncoding(font, static_cast<char*>(b), n); });
  bool std_enc = enc && (*enc == "WinAnsiEncoding" || *enc == "MacRomanEncoding" ||
                         *enc == "MacExpertEncoding" || *enc == "StandardEncoding");
  s.untrusted = garbage || s.name_buggy || (!to_unicode && !std_enc);
  if (debug_)
    diagnostic_printf("[glyph] font=%s to_unicode=%s encoding=%s garbage=%s name_buggy=%s untrusted=%s\n",
                      name ? ("Some(\"" + *name + "\")").c_str() : "None", to_unicode ? "true" : "false",
                      enc ? ("Some(\"" + *enc + "\")").c_str() : "None", garbage ? "true" : "false",
                      s.name_buggy ? "true" : "false", s.untrusted ? "true" : "false");
  return s;
}

// Reads the glyph name of a code once, noting what the wide and the joined
// names need of it.
static void note_glyph_name(FontGlyphState& s, uint32_t code) {
  if (s.wide_names.count(code) || s.narrow_names.count(code)) return;
  auto gname = byte_text([&](void* b, unsigned long n) {
    return pdfium().FPDFFont_GetCharGlyphName(s.font, code, static_cast<char*>(b), n);
  });
  std::string_view n = gname ? std::string_view(*gname) : std::string_view();
  n = n.substr(0, n.find('.'));
  uint32_t wide = 0;
  if (n.size() >= 6 && n.size() <= 7 && n[0] == 'u' && is_upper_hex(n.substr(1)))
    if (auto v = hex_value(n.substr(1)); v && *v > 0xFFFF && glyph_repair_valid_scalar(*v)) wide = *v;
  if (wide)
    s.wide_names.emplace(code, wide);
  else
    s.narrow_names.insert(code);
  if (n.find('_') != std::string_view::npos)
    if (auto t = glyph_name_text(n); t && t->size() >= 2) s.joined_names.emplace(code, *t);
}

std::optional<uint32_t> GlyphRepair::wide_glyph_name(FontGlyphState& s, uint32_t code, uint32_t unicode) {
  if (unicode > 0xFFFF || s.name_buggy) return std::nullopt;
  note_glyph_name(s, code);
  auto it = s.wide_names.find(code);
  if (it == s.wide_names.end() || (it->second & 0xFFFF) != unicode) return std::nullopt;
  return it->second;
}

std::optional<std::string> GlyphRepair::joined_glyph_name(FontGlyphState& s, uint32_t code,
                                                          uint32_t unicode) {
  if (s.name_buggy || unicode >= 0x80) return std::nullopt;
  note_glyph_name(s, code);
  auto it = s.joined_names.find(code);
  if (it == s.joined_names.end() || uint8_t(it->second[0]) != unicode) return std::nullopt;
  return it->second;
}

bool GlyphRepair::stop_prefix_named(FontGlyphState& s, const std::string& prefix) {
  if (!s.stop_prefixes) {
    s.stop_prefixes.emplace();
    std::vector<std::string> names;
    for (uint32_t c = 1; c < 0x100; ++c) {
      auto gname = byte_text([&](void* b, unsigned long n) {
        return pdfium().FPDFFont_GetCharGlyphName(s.font, c, static_cast<char*>(b), n);
      });
      if (!gname) continue;
      if (auto stop = prefixed_stop_glyph(*gname, c); stop && stop->exact) ++(*s.stop_prefixes)[stop->prefix];
      names.push_back(std::move(*gname));
    }
    // A script's face names its letters by the prefix too ("armayb",
    // "armben"): a prefix a handful of glyphs share is a symbol's kind.
    for (auto& [p, count] : *s.stop_prefixes) {
      const size_t bearing = size_t(
          std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(p); }));
      if (bearing < 8) count = 0;
    }
  }
  auto it = s.stop_prefixes->find(prefix);
  return it != s.stop_prefixes->end() && it->second >= 2;
}

// A glyph of such a face whose name is no Unicode name ("ThaiCharacterPhoPla"
// at 0xBB, where PO PLA stands; "ThaiCharacterPoPhung" for PHO PHUNG): it
// reads as the character its code gives at the distance the face's other
// glyphs keep (two in three of them; the positional forms keep others),
// where that character is of the script the name opens with.
std::optional<uint32_t> GlyphRepair::misnamed_at_offset(FontGlyphState& s, uint32_t code,
                                                        const std::string& name) {
  const size_t script_end = name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1);
  if (name.empty() || name[0] < 'A' || name[0] > 'Z' || script_end == std::string::npos) return std::nullopt;
  if (!s.named_offset) {
    std::map<int64_t, size_t> offsets;
    size_t named = 0;
    for (uint32_t c = 0x21; c < 0x100; ++c) {
      auto gname = byte_text([&](void* b, unsigned long n) {
        return pdfium().FPDFFont_GetCharGlyphName(s.font, c, static_cast<char*>(b), n);
      });
      if (!gname) continue;
      if (auto cp = unicode_named_glyph(*gname)) ++named, ++offsets[int64_t(*cp) - int64_t(c)];
    }
    s.named_offset.emplace();
    auto best = std::max_element(offsets.begin(), offsets.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (named >= 16 && best != offsets.end() && best->first != 0 && 3 * best->second >= 2 * named)
      *s.named_offset = best->first;
  }
  if (!*s.named_offset) return std::nullopt;
  const int64_t cp = int64_t(code) + **s.named_offset;
  if (cp <= 0x20 || cp > 0x10FFFF) return std::nullopt;
  char buf[128];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t len = u_charName(UChar32(cp), U_UNICODE_CHAR_NAME, buf, sizeof buf, &err);
  if (U_FAILURE(err) || len <= 0) return std::nullopt;
  std::string script = name.substr(0, script_end);
  std::transform(script.begin(), script.end(), script.begin(), [](char c) { return char(std::toupper(c)); });
  if (std::string_view(buf, size_t(len)).substr(0, script.size() + 1) != script + " ") return std::nullopt;
  return uint32_t(cp);
}

std::optional<std::string> GlyphRepair::repair_glyph(FontGlyphState& s, uint32_t code, uint32_t unicode,
                                                     bool suspicious, bool map_error) {
  if (!s.untrusted && !suspicious && !map_error) return std::nullopt;
  if (auto it = s.cache.find(code); it != s.cache.end()) return it->second;
  const auto& api = pdfium();
  std::optional<std::string> result;
  std::optional<std::string> gname;
  if (!s.name_buggy) {
    gname = byte_text([&](void* b, unsigned long n) {
      return api.FPDFFont_GetCharGlyphName(s.font, code, static_cast<char*>(b), n);
    });
    if (gname) result = glyph_name_text(*gname);
    // The dingbat faces name their signs "a1" to "a204", names no glyph
    // list holds: a check mark in a table is a check mark, not a gap.
    if (!result && gname && s.dingbats)
      if (auto cp = dingbat_glyph(*gname)) result = expand_ligature(*cp);
    // So do the wasy faces theirs ("varhexstar", the star a botanist's
    // formula opens with): a sign, not a gap in its line.
    if (!result && gname && s.wasy)
      if (auto cp = wasy_glyph(*gname)) result = expand_ligature(*cp);
    // A glyph named by the very character its code stands for ("1" at
    // code 0x31, "," at 0x2C: a Type 3 font's figures and stops), a name
    // no glyph list holds: the engine reads the name as a number (U+0001).
    // Names that only count the glyphs ("1" at code 1) are not taken.
    if (!result && gname && gname->size() == 1 && uint8_t((*gname)[0]) == code && code > 0x20 && code < 0x7F)
      result = *gname;
    // A letter's variant named after the letter, its suffix run on with no
    // full stop ("lVar", a typewriter face's older name of its variant l),
    // at the letter's own code: no glyph list holds the name, and the
    // letter was lost from every word. Only the suffixes that name a
    // variant: "vDash" at 0x76 or "nPerp" at 0x6E are signs of their own.
    if (!result && gname && letter_variant_name(*gname, code)) result = std::string(1, char(code));
    // A script's face that names its own stops after ASCII's ("armcomma" at
    // 0x2C, "armparenleft" at 0x28), at ASCII's places, names the Unicode
    // map leaves out: the name past its prefix agrees with the code.
    // Only where two of the face's stops or more bear the prefix and their
    // own names, and its letters the prefix too: a symbol's name may end in
    // one ("notrevasymptequal" at 0x3D, "wedgedot" at 0x2E), and the text
    // companion's white square brackets ("openbracketleft",
    // "openbracketright") are a pair of symbols.
    if (!result && gname)
      if (auto stop = prefixed_stop_glyph(*gname, code); stop && stop_prefix_named(s, stop->prefix))
        result = stop->text;
    if (!result && gname)
      if (auto cp = misnamed_at_offset(s, code, *gname)) result = expand_ligature(*cp);
  }
  if (!result) {
    int gid = api.FPDFFont_GetCharGlyphIndex(s.font, code);
    if (gid >= 0) {
      if (!s.reverse_built) {
        s.reverse_built = true;
        size_t len = 0;
        std::optional<size_t> data_len;
        if (api.FPDFFont_GetFontData(s.font, nullptr, 0, &len) && len > 0) {
          std::vector<uint8_t> data(len);
          size_t got = 0;
          if (api.FPDFFont_GetFontData(s.font, data.data(), data.size(), &got)) {
            data.resize(std::min(got, len));
            data_len = data.size();
            s.reverse = reverse_cmap(data);
          }
        }
        if (debug_)
          diagnostic_printf("[glyph] reverse_cmap build: data=%s bytes, entries=%s\n",
                            data_len ? ("Some(" + std::to_string(*data_len) + ")").c_str() : "None",
                            s.reverse ? ("Some(" + std::to_string(s.reverse->size()) + ")").c_str() : "None");
      }
      if (s.reverse) {
        auto it = s.reverse->find(uint32_t(gid));
        if (it != s.reverse->end()) {
          uint32_t cp = it->second;
          if (!is_private(cp) && glyph_repair_valid_scalar(cp) && !glyph_repair_is_control(cp) &&
              (cp != code || unicode == cp))
            result = expand_ligature(cp);
        }
      }
    }
  }
  if (!result && resolver_) {
    if (FPDF_GLYPHPATH path = api.FPDFFont_GetGlyphPathFromCharCode(s.font, code, 10.0f)) {
      std::vector<GlyphSegment> segs;
      int n = api.FPDFGlyphPath_CountGlyphSegments(path);
      for (int i = 0; i < n; ++i) {
        FPDF_PATHSEGMENT seg = api.FPDFGlyphPath_GetGlyphPathSegment(path, i);
        if (!seg) continue;
        int kind = api.FPDFPathSegment_GetType(seg);
        if (kind == FPDF_SEGMENT_UNKNOWN) continue;
        float x = 0, y = 0;
        if (!api.FPDFPathSegment_GetPoint(seg, &x, &y)) x = y = 0;
        segs.push_back({kind, x, y});
      }
      auto answer = resolver_->resolve(segs);
      if (answer && !answer->empty() && !has_control(*answer)) {
        result = answer;
        if (debug_) diagnostic_printf("[glyph] cc=0x%04X resolver -> \"%s\"\n", code, answer->c_str());
      }
    }
  }
  if (debug_)
    diagnostic_printf("[glyph] cc=0x%04X unicode=0x%04X name=%s -> %s\n", code, unicode,
                      gname ? ("Some(\"" + *gname + "\")").c_str() : "None",
                      result ? ("Some(\"" + *result + "\")").c_str() : "None");
  s.cache[code] = result;
  return result;
}

}  // namespace strata
