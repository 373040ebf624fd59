// The built-in encodings of the two standard symbol faces, Symbol and Zapf
// Dingbats: the glyph name each code shows, null where it shows none. A font
// of either face that brings no program of its own has no other source for
// them, so the engine names its glyphs from these and the text layer reads
// a dingbat's name back to its sign from the same table.
#pragma once

#include <array>
#include <string_view>

namespace pdfenc {

// clang-format off
inline constexpr std::array<const char*, 256> kSymbolEncoding = {
    /* 0x00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x08 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x18 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x20 */ "space", "exclam", "universal", "numbersign", "existential", "percent", "ampersand", "suchthat",
    /* 0x28 */ "parenleft", "parenright", "asteriskmath", "plus", "comma", "minus", "period", "slash",
    /* 0x30 */ "zero", "one", "two", "three", "four", "five", "six", "seven",
    /* 0x38 */ "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    /* 0x40 */ "congruent", "Alpha", "Beta", "Chi", "Delta", "Epsilon", "Phi", "Gamma",
    /* 0x48 */ "Eta", "Iota", "theta1", "Kappa", "Lambda", "Mu", "Nu", "Omicron",
    /* 0x50 */ "Pi", "Theta", "Rho", "Sigma", "Tau", "Upsilon", "sigma1", "Omega",
    /* 0x58 */ "Xi", "Psi", "Zeta", "bracketleft", "therefore", "bracketright", "perpendicular", "underscore",
    /* 0x60 */ "radicalex", "alpha", "beta", "chi", "delta", "epsilon", "phi", "gamma",
    /* 0x68 */ "eta", "iota", "phi1", "kappa", "lambda", "mu", "nu", "omicron",
    /* 0x70 */ "pi", "theta", "rho", "sigma", "tau", "upsilon", "omega1", "omega",
    /* 0x78 */ "xi", "psi", "zeta", "braceleft", "bar", "braceright", "similar", nullptr,
    /* 0x80 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x88 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x90 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x98 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0xA0 */ "Euro", "Upsilon1", "minute", "lessequal", "fraction", "infinity", "florin", "club",
    /* 0xA8 */ "diamond", "heart", "spade", "arrowboth", "arrowleft", "arrowup", "arrowright", "arrowdown",
    /* 0xB0 */ "degree", "plusminus", "second", "greaterequal", "multiply", "proportional", "partialdiff", "bullet",
    /* 0xB8 */ "divide", "notequal", "equivalence", "approxequal", "ellipsis", "arrowvertex", "arrowhorizex", "carriagereturn",
    /* 0xC0 */ "aleph", "Ifraktur", "Rfraktur", "weierstrass", "circlemultiply", "circleplus", "emptyset", "intersection",
    /* 0xC8 */ "union", "propersuperset", "reflexsuperset", "notsubset", "propersubset", "reflexsubset", "element", "notelement",
    /* 0xD0 */ "angle", "gradient", "registerserif", "copyrightserif", "trademarkserif", "product", "radical", "dotmath",
    /* 0xD8 */ "logicalnot", "logicaland", "logicalor", "arrowdblboth", "arrowdblleft", "arrowdblup", "arrowdblright", "arrowdbldown",
    /* 0xE0 */ "lozenge", "angleleft", "registersans", "copyrightsans", "trademarksans", "summation", "parenlefttp", "parenleftex",
    /* 0xE8 */ "parenleftbt", "bracketlefttp", "bracketleftex", "bracketleftbt", "bracelefttp", "braceleftmid", "braceleftbt", "braceex",
    /* 0xF0 */ nullptr, "angleright", "integral", "integraltp", "integralex", "integralbt", "parenrighttp", "parenrightex",
    /* 0xF8 */ "parenrightbt", "bracketrighttp", "bracketrightex", "bracketrightbt", "bracerighttp", "bracerightmid", "bracerightbt", nullptr,
};

inline constexpr std::array<const char*, 256> kDingbatsEncoding = {
    /* 0x00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x08 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x18 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x20 */ "space", "a1", "a2", "a202", "a3", "a4", "a5", "a119",
    /* 0x28 */ "a118", "a117", "a11", "a12", "a13", "a14", "a15", "a16",
    /* 0x30 */ "a105", "a17", "a18", "a19", "a20", "a21", "a22", "a23",
    /* 0x38 */ "a24", "a25", "a26", "a27", "a28", "a6", "a7", "a8",
    /* 0x40 */ "a9", "a10", "a29", "a30", "a31", "a32", "a33", "a34",
    /* 0x48 */ "a35", "a36", "a37", "a38", "a39", "a40", "a41", "a42",
    /* 0x50 */ "a43", "a44", "a45", "a46", "a47", "a48", "a49", "a50",
    /* 0x58 */ "a51", "a52", "a53", "a54", "a55", "a56", "a57", "a58",
    /* 0x60 */ "a59", "a60", "a61", "a62", "a63", "a64", "a65", "a66",
    /* 0x68 */ "a67", "a68", "a69", "a70", "a71", "a72", "a73", "a74",
    /* 0x70 */ "a203", "a75", "a204", "a76", "a77", "a78", "a79", "a81",
    /* 0x78 */ "a82", "a83", "a84", "a97", "a98", "a99", "a100", nullptr,
    /* 0x80 */ "a89", "a90", "a93", "a94", "a91", "a92", "a205", "a85",
    /* 0x88 */ "a206", "a86", "a87", "a88", "a95", "a96", nullptr, nullptr,
    /* 0x90 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x98 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0xA0 */ nullptr, "a101", "a102", "a103", "a104", "a106", "a107", "a108",
    /* 0xA8 */ "a112", "a111", "a110", "a109", "a120", "a121", "a122", "a123",
    /* 0xB0 */ "a124", "a125", "a126", "a127", "a128", "a129", "a130", "a131",
    /* 0xB8 */ "a132", "a133", "a134", "a135", "a136", "a137", "a138", "a139",
    /* 0xC0 */ "a140", "a141", "a142", "a143", "a144", "a145", "a146", "a147",
    /* 0xC8 */ "a148", "a149", "a150", "a151", "a152", "a153", "a154", "a155",
    /* 0xD0 */ "a156", "a157", "a158", "a159", "a160", "a161", "a163", "a164",
    /* 0xD8 */ "a196", "a165", "a192", "a166", "a167", "a168", "a169", "a170",
    /* 0xE0 */ "a171", "a172", "a173", "a162", "a174", "a175", "a176", "a177",
    /* 0xE8 */ "a178", "a179", "a193", "a180", "a199", "a181", "a200", "a182",
    /* 0xF0 */ nullptr, "a201", "a183", "a184", "a197", "a185", "a194", "a198",
    /* 0xF8 */ "a186", "a195", "a187", "a188", "a189", "a190", "a191", nullptr,
};
// clang-format on

// The built-in encoding of a standard symbol face by the font's base name
// ("Symbol", "ZapfDingbats", a style suffix after a comma ignored), or null.
inline const std::array<const char*, 256>* builtin_encoding(std::string_view base_name) {
  base_name = base_name.substr(0, base_name.find(','));
  if (base_name == "Symbol") return &kSymbolEncoding;
  if (base_name == "ZapfDingbats" || base_name == "Dingbats") return &kDingbatsEncoding;
  return nullptr;
}

}  // namespace pdfenc
