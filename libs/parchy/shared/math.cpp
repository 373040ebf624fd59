/*
 * Turns Office Math (OMML) and MathML element trees into TeX math source. Each of the two walkers
 * goes down its tree recursively and writes into a Writer, which keeps track of whether a space is
 * needed before the next letter. Arguments are usually built in a Writer of their own and then
 * appended or wrapped in braces, so the spacing state travels with the text. Both walkers share
 * the character tables, the folding of styled Unicode letters and the operator names. The public
 * functions run one walker from a fresh Writer and tidy the spaces in the result.
 */
#include "libs/parchy/shared/math.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "libs/parchy/shared/ooxml.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Walks back over the trailing ASCII letters and looks for a backslash before them: \alpha
// qualifies, while \alpha2, \{ and plain abc do not. A lone backslash at the end has no letters
// after it and does not count either.
bool ends_in_control_word(const std::string& t) {
  std::size_t i = t.size();
  while (i > 0 && ascii_letter((unsigned char)t[i - 1])) --i;
  return i < t.size() && i > 0 && t[i - 1] == '\\';
}

// Output buffer for TeX. The rule it keeps is that a letter must not directly follow a control
// word, since TeX would read \alpha and x as the single name \alphax. Code that writes to text
// directly bypasses this and has to set after_cw itself.
struct Writer {
  std::string text;
  bool after_cw = false;

  // Adds no separating space, so s must not begin with a letter. The callers pass strings that
  // start with a backslash, a space or ^, none of which can extend a control word already written.
  void command(const std::string& s) {
    text += s;
    after_cw = ends_in_control_word(text);
  }
  // A space is added only when it is needed: after \alpha, "x" gives "\alpha x" but "2" gives
  // "\alpha2". The first byte is enough for the test because the lead byte of a multibyte UTF-8
  // character is not an ASCII letter. Empty text leaves the state alone, so a control word before
  // it is still remembered.
  void push_text(const std::string& s) {
    if (s.empty()) return;
    if (after_cw && ascii_letter((unsigned char)s[0])) text += ' ';
    text += s;
    after_cw = ends_in_control_word(text);
  }
  // One character cannot complete a control word here, because a letter after one is set off by a
  // space first. The flag can therefore be cleared without scanning the text again.
  void push_char(char32_t c) {
    if (after_cw && ascii_letter(c)) text += ' ';
    append_utf8(text, c);
    after_cw = false;
  }
  // Joins a separately built piece. The check at the seam uses this writer's flag, and the flag
  // afterwards comes from w, because w's last characters now end the text. An empty piece changes
  // nothing, so a pending control word keeps its flag.
  void append(const Writer& w) {
    if (w.text.empty()) return;
    push_text(w.text);
    after_cw = w.after_cw;
  }
  void group(const Writer& w) {
    push_char('{');
    append(w);
    push_char('}');
  }
  void command_group(const std::string& cmd, const Writer& w) {
    command(cmd);
    group(w);
  }
  // Braces the base of a script only when TeX would otherwise attach the script to part of it. A
  // single code point or a lone control word stays bare, as in x^{2} and \alpha^{2}, while ab
  // becomes {ab}^{2}. An empty base becomes {}, which gives the script something to sit on.
  void script_base(const Writer& w) {
    auto cps = utf8_to_u32(w.text);
    bool single = cps.size() == 1;
    bool cw =
        w.text.size() >= 2 && w.text[0] == '\\' &&
        std::all_of(w.text.begin() + 1, w.text.end(), [](char c) { return ascii_letter((unsigned char)c); });
    if (single || cw)
      append(w);
    else
      group(w);
  }
};

// TeX for single characters. An entry that contains a backslash is written as a command and the
// others as text, so the form of the string matters. Capital Greek letters that look like Latin
// ones map to the Latin letter, as standard TeX has no commands for them. Invisible characters
// such as the zero-width space map to an empty string, which removes them from the output.
const std::unordered_map<char32_t, const char*>& symbols() {
  static const std::unordered_map<char32_t, const char*> m = {{0xAC, "\\neg"},
                                                              {0xB0, "^{\\circ}"},
                                                              {0xB1, "\\pm"},
                                                              {0xB7, "\\cdot"},
                                                              {0xD7, "\\times"},
                                                              {0xF7, "\\div"},
                                                              {0x391, "A"},
                                                              {0x392, "B"},
                                                              {0x393, "\\Gamma"},
                                                              {0x394, "\\Delta"},
                                                              {0x395, "E"},
                                                              {0x396, "Z"},
                                                              {0x397, "H"},
                                                              {0x398, "\\Theta"},
                                                              {0x399, "I"},
                                                              {0x39A, "K"},
                                                              {0x39B, "\\Lambda"},
                                                              {0x39C, "M"},
                                                              {0x39D, "N"},
                                                              {0x39E, "\\Xi"},
                                                              {0x39F, "O"},
                                                              {0x3A0, "\\Pi"},
                                                              {0x3A1, "P"},
                                                              {0x3A3, "\\Sigma"},
                                                              {0x3A4, "T"},
                                                              {0x3A5, "\\Upsilon"},
                                                              {0x3A6, "\\Phi"},
                                                              {0x3A7, "X"},
                                                              {0x3A8, "\\Psi"},
                                                              {0x3A9, "\\Omega"},
                                                              {0x3B1, "\\alpha"},
                                                              {0x3B2, "\\beta"},
                                                              {0x3B3, "\\gamma"},
                                                              {0x3B4, "\\delta"},
                                                              {0x3B5, "\\varepsilon"},
                                                              {0x3B6, "\\zeta"},
                                                              {0x3B7, "\\eta"},
                                                              {0x3B8, "\\theta"},
                                                              {0x3B9, "\\iota"},
                                                              {0x3BA, "\\kappa"},
                                                              {0x3BB, "\\lambda"},
                                                              {0x3BC, "\\mu"},
                                                              {0x3BD, "\\nu"},
                                                              {0x3BE, "\\xi"},
                                                              {0x3BF, "o"},
                                                              {0x3C0, "\\pi"},
                                                              {0x3C1, "\\rho"},
                                                              {0x3C2, "\\varsigma"},
                                                              {0x3C3, "\\sigma"},
                                                              {0x3C4, "\\tau"},
                                                              {0x3C5, "\\upsilon"},
                                                              {0x3C6, "\\varphi"},
                                                              {0x3C7, "\\chi"},
                                                              {0x3C8, "\\psi"},
                                                              {0x3C9, "\\omega"},
                                                              {0x3D1, "\\vartheta"},
                                                              {0x3D5, "\\phi"},
                                                              {0x3D6, "\\varpi"},
                                                              {0x3F0, "\\varkappa"},
                                                              {0x3F1, "\\varrho"},
                                                              {0x3F4, "\\Theta"},
                                                              {0x3F5, "\\epsilon"},
                                                              {0x2002, "\\;"},
                                                              {0x2003, "\\;"},
                                                              {0x2004, "\\:"},
                                                              {0x2005, "\\:"},
                                                              {0x2006, "\\,"},
                                                              {0x2009, "\\,"},
                                                              {0x200A, "\\,"},
                                                              {0x2010, "-"},
                                                              {0x2011, "-"},
                                                              {0x2012, "-"},
                                                              {0x2013, "-"},
                                                              {0x2016, "\\Vert"},
                                                              {0x2020, "\\dagger"},
                                                              {0x2021, "\\ddagger"},
                                                              {0x2026, "\\ldots"},
                                                              {0x2032, "'"},
                                                              {0x2033, "''"},
                                                              {0x2034, "'''"},
                                                              {0x2057, "''''"},
                                                              {0x210F, "\\hbar"},
                                                              {0x2113, "\\ell"},
                                                              {0x2118, "\\wp"},
                                                              {0x2127, "\\mho"},
                                                              {0x2135, "\\aleph"},
                                                              {0x2136, "\\beth"},
                                                              {0x2190, "\\leftarrow"},
                                                              {0x2191, "\\uparrow"},
                                                              {0x2192, "\\to"},
                                                              {0x2193, "\\downarrow"},
                                                              {0x2194, "\\leftrightarrow"},
                                                              {0x2195, "\\updownarrow"},
                                                              {0x2196, "\\nwarrow"},
                                                              {0x2197, "\\nearrow"},
                                                              {0x2198, "\\searrow"},
                                                              {0x2199, "\\swarrow"},
                                                              {0x21A6, "\\mapsto"},
                                                              {0x21A9, "\\hookleftarrow"},
                                                              {0x21AA, "\\hookrightarrow"},
                                                              {0x21B6, "\\curvearrowleft"},
                                                              {0x21B7, "\\curvearrowright"},
                                                              {0x21BC, "\\leftharpoonup"},
                                                              {0x21C0, "\\rightharpoonup"},
                                                              {0x21CC, "\\rightleftharpoons"},
                                                              {0x21D0, "\\Leftarrow"},
                                                              {0x21D1, "\\Uparrow"},
                                                              {0x21D2, "\\Rightarrow"},
                                                              {0x21D3, "\\Downarrow"},
                                                              {0x21D4, "\\Leftrightarrow"},
                                                              {0x21D5, "\\Updownarrow"},
                                                              {0x2200, "\\forall"},
                                                              {0x2202, "\\partial"},
                                                              {0x2203, "\\exists"},
                                                              {0x2204, "\\nexists"},
                                                              {0x2205, "\\emptyset"},
                                                              {0x2207, "\\nabla"},
                                                              {0x2208, "\\in"},
                                                              {0x2209, "\\notin"},
                                                              {0x220B, "\\ni"},
                                                              {0x220C, "\\not\\ni"},
                                                              {0x220F, "\\prod"},
                                                              {0x2210, "\\coprod"},
                                                              {0x2211, "\\sum"},
                                                              {0x2212, "-"},
                                                              {0x2213, "\\mp"},
                                                              {0x2216, "\\setminus"},
                                                              {0x2217, "\\ast"},
                                                              {0x2218, "\\circ"},
                                                              {0x2219, "\\cdot"},
                                                              {0x221A, "\\surd"},
                                                              {0x221D, "\\propto"},
                                                              {0x221E, "\\infty"},
                                                              {0x2220, "\\angle"},
                                                              {0x2221, "\\measuredangle"},
                                                              {0x2223, "\\mid"},
                                                              {0x2224, "\\nmid"},
                                                              {0x2225, "\\parallel"},
                                                              {0x2226, "\\nparallel"},
                                                              {0x2227, "\\wedge"},
                                                              {0x2228, "\\vee"},
                                                              {0x2229, "\\cap"},
                                                              {0x222A, "\\cup"},
                                                              {0x222B, "\\int"},
                                                              {0x222C, "\\iint"},
                                                              {0x222D, "\\iiint"},
                                                              {0x222E, "\\oint"},
                                                              {0x222F, "\\oiint"},
                                                              {0x2230, "\\oiiint"},
                                                              {0x2234, "\\therefore"},
                                                              {0x2235, "\\because"},
                                                              {0x223C, "\\sim"},
                                                              {0x2240, "\\wr"},
                                                              {0x2241, "\\nsim"},
                                                              {0x2243, "\\simeq"},
                                                              {0x2245, "\\cong"},
                                                              {0x2248, "\\approx"},
                                                              {0x224D, "\\asymp"},
                                                              {0x2250, "\\doteq"},
                                                              {0x2254, "\\coloneqq"},
                                                              {0x225C, "\\triangleq"},
                                                              {0x225D, "\\overset{\\mathrm{def}}{=}"},
                                                              {0x2260, "\\ne"},
                                                              {0x2261, "\\equiv"},
                                                              {0x2262, "\\not\\equiv"},
                                                              {0x2264, "\\le"},
                                                              {0x2265, "\\ge"},
                                                              {0x226A, "\\ll"},
                                                              {0x226B, "\\gg"},
                                                              {0x227A, "\\prec"},
                                                              {0x227B, "\\succ"},
                                                              {0x227C, "\\preceq"},
                                                              {0x227D, "\\succeq"},
                                                              {0x2282, "\\subset"},
                                                              {0x2283, "\\supset"},
                                                              {0x2284, "\\not\\subset"},
                                                              {0x2286, "\\subseteq"},
                                                              {0x2287, "\\supseteq"},
                                                              {0x2288, "\\nsubseteq"},
                                                              {0x228A, "\\subsetneq"},
                                                              {0x228B, "\\supsetneq"},
                                                              {0x228E, "\\uplus"},
                                                              {0x228F, "\\sqsubset"},
                                                              {0x2290, "\\sqsupset"},
                                                              {0x2291, "\\sqsubseteq"},
                                                              {0x2292, "\\sqsupseteq"},
                                                              {0x2293, "\\sqcap"},
                                                              {0x2294, "\\sqcup"},
                                                              {0x2295, "\\oplus"},
                                                              {0x2296, "\\ominus"},
                                                              {0x2297, "\\otimes"},
                                                              {0x2298, "\\oslash"},
                                                              {0x2299, "\\odot"},
                                                              {0x22A2, "\\vdash"},
                                                              {0x22A3, "\\dashv"},
                                                              {0x22A4, "\\top"},
                                                              {0x22A5, "\\perp"},
                                                              {0x22A8, "\\models"},
                                                              {0x22C0, "\\bigwedge"},
                                                              {0x22C1, "\\bigvee"},
                                                              {0x22C2, "\\bigcap"},
                                                              {0x22C3, "\\bigcup"},
                                                              {0x22C5, "\\cdot"},
                                                              {0x22C6, "\\star"},
                                                              {0x22C8, "\\bowtie"},
                                                              {0x22EE, "\\vdots"},
                                                              {0x22EF, "\\cdots"},
                                                              {0x22F0, "\\iddots"},
                                                              {0x22F1, "\\ddots"},
                                                              {0x2300, "\\emptyset"},
                                                              {0x2308, "\\lceil"},
                                                              {0x2309, "\\rceil"},
                                                              {0x230A, "\\lfloor"},
                                                              {0x230B, "\\rfloor"},
                                                              {0x25A1, "\\square"},
                                                              {0x25B3, "\\triangle"},
                                                              {0x25CA, "\\lozenge"},
                                                              {0x25FB, "\\square"},
                                                              {0x27E8, "\\langle"},
                                                              {0x27E9, "\\rangle"},
                                                              {0x27F5, "\\longleftarrow"},
                                                              {0x27F6, "\\longrightarrow"},
                                                              {0x27F7, "\\longleftrightarrow"},
                                                              {0x27F8, "\\Longleftarrow"},
                                                              {0x27F9, "\\Longrightarrow"},
                                                              {0x27FA, "\\Longleftrightarrow"},
                                                              {0x27FC, "\\longmapsto"},
                                                              {0x2A00, "\\bigodot"},
                                                              {0x2A01, "\\bigoplus"},
                                                              {0x2A02, "\\bigotimes"},
                                                              {0x2A04, "\\biguplus"},
                                                              {0x2A06, "\\bigsqcup"},
                                                              {0x2A0C, "\\iiiint"},
                                                              {0x2A7D, "\\le"},
                                                              {0x2A7E, "\\ge"},
                                                              {0x2AAF, "\\preceq"},
                                                              {0x2AB0, "\\succeq"},
                                                              {0x3008, "\\langle"},
                                                              {0x3009, "\\rangle"},
                                                              {0x200B, ""},
                                                              {0x2061, ""},
                                                              {0x2062, ""},
                                                              {0x2063, ""},
                                                              {0x2064, ""},
                                                              {0xFEFF, ""}};
  return m;
}

// Combining and spacing forms of a mark lead to the same command: 0x302, 0x2C6 and a plain ^ all
// give \hat. Each command takes one braced argument. An unknown mark yields nothing, and the
// callers choose their own fallback.
std::optional<std::string> accent(char32_t c) {
  static const std::unordered_map<char32_t, const char*> m = {{'^', "\\hat"},
                                                              {0x2C6, "\\hat"},
                                                              {0x302, "\\hat"},
                                                              {'_', "\\underline"},
                                                              {0x332, "\\underline"},
                                                              {0x23B5, "\\underline"},
                                                              {0x60, "\\grave"},
                                                              {0x300, "\\grave"},
                                                              {'~', "\\tilde"},
                                                              {0x2DC, "\\tilde"},
                                                              {0x303, "\\tilde"},
                                                              {0xA8, "\\ddot"},
                                                              {0x308, "\\ddot"},
                                                              {0xAF, "\\bar"},
                                                              {0x2C9, "\\bar"},
                                                              {0x304, "\\bar"},
                                                              {0xB4, "\\acute"},
                                                              {0x301, "\\acute"},
                                                              {0x2C7, "\\check"},
                                                              {0x30C, "\\check"},
                                                              {0x2D8, "\\breve"},
                                                              {0x306, "\\breve"},
                                                              {0x2D9, "\\dot"},
                                                              {0x307, "\\dot"},
                                                              {0x2DA, "\\mathring"},
                                                              {0x30A, "\\mathring"},
                                                              {0x305, "\\overline"},
                                                              {0x203E, "\\overline"},
                                                              {0x23B4, "\\overline"},
                                                              {0x20D6, "\\overleftarrow"},
                                                              {0x2190, "\\overleftarrow"},
                                                              {0x20D7, "\\vec"},
                                                              {0x2192, "\\vec"},
                                                              {0x20DB, "\\dddot"},
                                                              {0x20DC, "\\ddddot"},
                                                              {0x20E1, "\\overleftrightarrow"},
                                                              {0x2194, "\\overleftrightarrow"},
                                                              {0x20EE, "\\underleftarrow"},
                                                              {0x20EF, "\\underrightarrow"},
                                                              {0x23DE, "\\overbrace"},
                                                              {0xFE37, "\\overbrace"},
                                                              {0x23DF, "\\underbrace"},
                                                              {0xFE38, "\\underbrace"}};
  auto it = m.find(c);
  if (it == m.end()) return std::nullopt;
  return std::string(it->second);
}

// The result is meant to follow \left, \middle or \right, which accept only certain delimiters. An
// unknown character therefore becomes ".", TeX's invisible delimiter, which keeps the pair
// balanced. Braces need their backslash here because bare ones would open or close a group.
std::string delimiter(char32_t c) {
  switch (c) {
    case '(':
    case 0x27EE:
      return "(";
    case ')':
    case 0x27EF:
      return ")";
    case '/':
      return "/";
    case '[':
      return "[";
    case ']':
      return "]";
    case '\\':
      return "\\backslash";
    case '{':
      return "\\{";
    case '}':
      return "\\}";
    case '|':
    case 0x2223:
      return "|";
    case 0x2016:
    case 0x2225:
      return "\\Vert";
    case 0x2191:
      return "\\uparrow";
    case 0x2193:
      return "\\downarrow";
    case 0x2195:
      return "\\updownarrow";
    case 0x21D1:
      return "\\Uparrow";
    case 0x21D3:
      return "\\Downarrow";
    case 0x21D5:
      return "\\Updownarrow";
    case 0x2308:
      return "\\lceil";
    case 0x2309:
      return "\\rceil";
    case 0x230A:
      return "\\lfloor";
    case 0x230B:
      return "\\rfloor";
    case 0x27E8:
    case 0x3008:
      return "\\langle";
    case 0x27E9:
    case 0x3009:
      return "\\rangle";
  }
  return ".";
}

bool math_is_space(char32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Characters TeX reads as markup, written with a backslash in front.
bool tex_special(char32_t c) {
  return c == '#' || c == '$' || c == '%' || c == '&' || c == '_' || c == '{' || c == '}';
}

// The tests go from specific to general, and the order matters. The table comes first so that a
// thin space (0x2009) becomes \, and not an ordinary space. Whitespace is tested before control
// characters, because tab and line feed belong to both sets and should leave a space instead of
// vanishing.
void push_symbol(Writer& w, char32_t c) {
  if (auto it = symbols().find(c); it != symbols().end()) {
    std::string s = it->second;
    // Commands and plain replacements part here: alpha becomes the command \alpha, while a capital
    // Alpha is just the letter A and needs a space if a control word stands before it.
    if (s.find('\\') != std::string::npos)
      w.command(s);
    else
      w.push_text(s);
    return;
  }
  if (tex_special(c)) {
    w.push_char('\\');
    w.push_char(c);
    return;
  }
  switch (c) {
    case '\\':
      w.command("\\backslash");
      return;
    case '^':
      w.push_text("\\char`^");
      return;
    case '~':
      w.command("\\sim");
      return;
    case 0xA0:
      w.push_text("\\ ");
      return;
  }
  if (math_is_space(c)) {
    w.push_char(' ');
    return;
  }
  if (is_control(c)) return;
  w.push_char(c);
}

// Math styles: 0 italic, 1 bold, 2 bold italic, 3 script, 4 fraktur, 5 double-struck, 6 sans, 7 mono.
const char* style_command(int s) {
  // The index must lie in 0 to 7. Style 0 is written without a command by push_math_text, and the
  // starting value -1 does not get here because flush_run returns first on an empty run.
  static const char* t[] = {"\\mathit",   "\\mathbf", "\\boldsymbol", "\\mathcal",
                            "\\mathfrak", "\\mathbb", "\\mathsf",     "\\mathtt"};
  return t[s];
}

// A styled character taken apart: c is the plain letter, digit or symbol, and style is an index
// into the table in style_command.
struct Folded {
  char32_t c;
  int style;
};

// Splits a styled mathematical character into its plain character and style, or returns nothing
// for other characters. The alphabets lie one after another in Unicode, so division finds the
// alphabet and the remainder finds the letter. Bold script, bold fraktur and the sans variants
// share the style of their plain forms, because the style list has no separate entry for them.
std::optional<Folded> fold(char32_t c) {
  // These letters sit outside the regular alphabets, in the older Letterlike Symbols block, so the
  // arithmetic below cannot reach them. They need a lookup of their own.
  static const std::unordered_map<char32_t, Folded> letterlike = {
      {0x2102, {'C', 5}}, {0x210D, {'H', 5}}, {0x2115, {'N', 5}}, {0x2119, {'P', 5}}, {0x211A, {'Q', 5}},
      {0x211D, {'R', 5}}, {0x2124, {'Z', 5}}, {0x210A, {'g', 3}}, {0x210B, {'H', 3}}, {0x2110, {'I', 3}},
      {0x2112, {'L', 3}}, {0x211B, {'R', 3}}, {0x212C, {'B', 3}}, {0x212F, {'e', 3}}, {0x2130, {'E', 3}},
      {0x2131, {'F', 3}}, {0x2133, {'M', 3}}, {0x2134, {'o', 3}}, {0x210C, {'H', 4}}, {0x2111, {'I', 4}},
      {0x211C, {'R', 4}}, {0x2128, {'Z', 4}}, {0x212D, {'C', 4}}, {0x210E, {'h', 0}}};
  if (auto it = letterlike.find(c); it != letterlike.end()) return it->second;
  if (c >= 0x1D400 && c <= 0x1D6A3) {
    static const int styles[13] = {1, 0, 2, 3, 3, 4, 5, 4, 6, 6, 6, 6, 7};
    // Thirteen alphabets of 52 letters, capitals first. For 0x1D44E the offset is 78, so the block
    // is 1 and the position 26, which gives a in italic.
    std::uint32_t off = c - 0x1D400, block = off / 52, pos = off % 52;
    char32_t letter = pos < 26 ? char32_t('A' + pos) : char32_t('a' + pos - 26);
    return Folded{letter, styles[block]};
  }
  if (c >= 0x1D6A8 && c <= 0x1D7C9) {
    static const int styles[5] = {1, 0, 2, 6, 6};
    static const std::u32string greek = U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡϴΣΤΥΦΧΨΩ∇αβγδεζηθικλμνξοπρςστυφχψω∂ϵϑϰϕϱϖ";
    // Five alphabets of 58 characters, in the order of the string above, so its length and order
    // must not change. For 0x1D6FC the offset is 84, giving block 1 and position 26, an italic
    // alpha.
    std::uint32_t off = c - 0x1D6A8, block = off / 58, pos = off % 58;
    return Folded{greek[pos], styles[block]};
  }
  if (c >= 0x1D7CE && c <= 0x1D7FF) {
    static const int styles[5] = {1, 5, 6, 6, 7};
    // Five sets of ten digits. For 0x1D7D9 the offset is 11, which gives the digit 1 in set 1,
    // double-struck.
    std::uint32_t off = c - 0x1D7CE;
    return Folded{char32_t('0' + off % 10), styles[off / 10]};
  }
  return std::nullopt;
}

void push_math_text(Writer& w, const std::string& text);

// Writes the collected letters as one styled group, so that bold A and B give \mathbf{AB} instead
// of two groups. An empty run returns at once, which makes it fine to call before any style has
// been set.
void flush_run(Writer& w, std::u32string& run, int style) {
  if (run.empty()) return;
  std::string plain;
  for (char32_t c : run) append_utf8(plain, c);
  Writer inner;
  // The run holds plain characters by now, so this call finds nothing left to fold and the mutual
  // recursion stops after one level. It is still needed to turn a folded Greek letter into its
  // command, as in \mathbf{\alpha}.
  push_math_text(inner, plain);
  w.command_group(style_command(style), inner);
  run.clear();
}

// Gathers neighbouring characters of the same style and flushes them when the style changes, when
// an unstyled character comes, or at the end. A bold A followed by a plain x gives \mathbf{A}x.
void push_math_text(Writer& w, const std::string& text) {
  std::u32string run;
  int run_style = -1;
  for (char32_t c : utf8_to_u32(text)) {
    auto f = fold(c);
    // Italic counts as unstyled, since TeX sets math letters in italic anyway. The pending run has
    // to be flushed before the symbol is written, or the characters would change places.
    if (!f || f->style == 0) {
      flush_run(w, run, run_style);
      push_symbol(w, f ? f->c : c);
      continue;
    }
    // Flush first and then set the new style, because the pending letters still belong to the old
    // one.
    if (f->style != run_style) flush_run(w, run, run_style);
    run_style = f->style;
    run.push_back(f->c);
  }
  // A run that reaches the end of the text has nothing after it to trigger the flush.
  flush_run(w, run, run_style);
}

// Text inside \text{} follows text-mode rules, so the math symbol table is not used and characters
// such as Greek letters stay as they are. The escapes are appended directly to inner.text, which
// means the spacing rule of Writer does not apply while this is built.
void push_text_mode(Writer& w, const std::string& text) {
  Writer inner;
  for (char32_t c : utf8_to_u32(text)) {
    if (tex_special(c)) {
      inner.text += '\\';
      append_utf8(inner.text, c);
      continue;
    }
    switch (c) {
      case '\\':
        // The empty braces end the command name. Without them a following letter would be read as
        // part of it, and a following space would be swallowed. The same holds for the two
        // commands below.
        inner.text += "\\textbackslash{}";
        continue;
      case '^':
        inner.text += "\\textasciicircum{}";
        continue;
      case '~':
        inner.text += "\\textasciitilde{}";
        continue;
      case 0xA0:
        // A bare ~ is TeX's no-break space, which is why a literal tilde needs the longer command
        // above.
        inner.text += "~";
        continue;
    }
    // Whitespace again goes first, so a tab becomes a space and only the remaining control
    // characters are dropped.
    if (math_is_space(c))
      inner.text += ' ';
    else if (!is_control(c))
      append_utf8(inner.text, c);
  }
  inner.after_cw = false;
  w.command_group("\\text", inner);
}

// Context handed down to runs. FunctionName turns a run of letters into an operator, and
// EquationRow lets & through as an alignment mark. Most constructs convert their parts in Normal
// mode, so the context reaches only the elements that pass it on.
enum Mode { Normal = 0, FunctionName = 1, EquationRow = 2 };

const XmlElement* mchild(const XmlElement& e, std::string_view local) { return e.child(ns::m, local); }

// A property P/name: its val, else its own text. Absent: nothing.
std::optional<std::string> prop(const XmlElement& e, std::string_view pr, std::string_view name) {
  const XmlElement* p = mchild(e, pr);
  if (!p) return std::nullopt;
  const XmlElement* n = mchild(*p, name);
  if (!n) return std::nullopt;
  // An element with neither a val nor text of its own yields an empty string, not nothing. The
  // callers rely on that difference.
  if (auto v = n->attr_ns(ns::m, "val")) return v;
  return trim(n->own_text());
}

// A property that is present without a value counts as on, because an empty string is none of the
// three "off" spellings. Absence is reported separately, so each caller can decide what it means.
std::optional<bool> on_off_prop(const XmlElement& e, std::string_view pr, std::string_view name) {
  auto v = prop(e, pr, name);
  if (!v) return std::nullopt;
  return !(*v == "0" || *v == "off" || *v == "false");
}

// begChr/endChr/sepChr: absent -> default; empty -> no character.
std::optional<char32_t> delim_prop(const XmlElement& e, std::string_view name, char32_t dflt) {
  auto v = prop(e, "dPr", name);
  if (!v) return dflt;
  auto cps = utf8_to_u32(*v);
  // Nothing tells the caller to write no visible delimiter. That differs from a missing property,
  // which has already returned the default.
  if (cps.empty()) return std::nullopt;
  return cps[0];
}

// Unlike delim_prop, an empty value falls back to the default here, because the callers need a
// character to draw.
char32_t chr_prop(const XmlElement& e, std::string_view pr, char32_t dflt) {
  auto v = prop(e, pr, "chr");
  if (!v) return dflt;
  auto cps = utf8_to_u32(*v);
  return cps.empty() ? dflt : cps[0];
}

void convert(const XmlElement& e, Writer& w, Mode mode);

// Converts one named child into its own Writer. A missing child gives an empty Writer, and group()
// then writes {}, so a TeX command still finds the number of arguments it expects: a fraction
// without a denominator becomes \frac{a}{}.
Writer conv(const XmlElement& parent, std::string_view local, Mode mode = Normal) {
  Writer w;
  if (const XmlElement* c = mchild(parent, local)) convert(*c, w, mode);
  return w;
}

// Accepts names made of ASCII letters only. Names that LaTeX defines become commands, such as
// \sin, and others are wrapped, so "rank" gives \operatorname{rank}. Nothing is returned for empty
// or mixed text such as "log2", which the callers then write as ordinary math.
std::optional<std::string> operator_name(const std::string& text) {
  std::string t = trim(text);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return ascii_letter((unsigned char)c); }))
    return std::nullopt;
  static const char* names[] = {"arccos", "arcsin", "arctan", "arg",    "cos",    "cosh", "cot", "coth",
                                "csc",    "deg",    "det",    "dim",    "exp",    "gcd",  "hom", "inf",
                                "ker",    "lg",     "lim",    "liminf", "limsup", "ln",   "log", "max",
                                "min",    "Pr",     "sec",    "sin",    "sinh",   "sup",  "tan", "tanh"};
  for (const char* n : names)
    if (t == n) return "\\" + t;
  return "\\operatorname{" + t + "}";
}

// Looks in the run's rPr first and then directly under the run, so the value in rPr wins when both
// exist. As in prop, an empty element gives an empty string.
std::optional<std::string> run_prop(const XmlElement& run, std::string_view name) {
  const XmlElement* holder = nullptr;
  if (const XmlElement* rpr = mchild(run, "rPr"); rpr && mchild(*rpr, name)) holder = mchild(*rpr, name);
  if (!holder) holder = mchild(run, name);
  if (!holder) return std::nullopt;
  if (auto v = holder->attr_ns(ns::m, "val")) return v;
  return trim(holder->own_text());
}

// Writes one run, with the settings tested by priority: normal text comes before function names,
// and those come before fonts. The first two return early, so a run marked nor inside a function
// name is still written as text.
void run(const XmlElement& r, Writer& w, Mode mode) {
  std::string text;
  auto ts = r.children_named(ns::m, "t");
  if (!ts.empty()) {
    for (const auto* t : ts) text += t->text();
  } else {
    // Without t children the run's own text is used, but blank text is ignored, since it may be
    // only the indentation of the XML.
    std::string own = r.own_text();
    if (!trim(own).empty()) text = own;
  }
  if (text.empty()) return;
  // An empty nor element switches text mode on, by the same off values as on_off_prop.
  if (auto nor = run_prop(r, "nor"); nor && !(*nor == "0" || *nor == "off" || *nor == "false")) {
    push_text_mode(w, text);
    return;
  }
  // A name that is not purely letters falls through and is written as ordinary math with its font.
  if (mode == FunctionName)
    if (auto op = operator_name(text)) {
      w.command(*op);
      return;
    }
  std::optional<std::string> font;
  auto scr = run_prop(r, "scr");
  if (scr) {
    // Both the word and the number of each script type are accepted. Another value leaves font
    // unset, so the sty property below still gets its say.
    if (*scr == "script" || *scr == "1")
      font = "\\mathcal";
    else if (*scr == "fraktur" || *scr == "2")
      font = "\\mathfrak";
    else if (*scr == "double-struck" || *scr == "3")
      font = "\\mathbb";
    else if (*scr == "sans-serif" || *scr == "4")
      font = "\\mathsf";
    else if (*scr == "monospace" || *scr == "5")
      font = "\\mathtt";
  }
  // The script type wins over sty. Other sty values add no command, which leaves TeX's own italic
  // for letters.
  if (!font)
    if (auto sty = run_prop(r, "sty")) {
      if (*sty == "p" || *sty == "0")
        font = "\\mathrm";
      else if (*sty == "b" || *sty == "1")
        font = "\\mathbf";
      else if (*sty == "bi" || *sty == "3")
        font = "\\boldsymbol";
    }
  Writer body;
  // Each & has to be cut out here, because push_symbol would escape it to \&. "x&=1" is written as
  // x, then " & ", then =1. An & at either end gives an empty piece, which writes nothing.
  if (mode == EquationRow) {
    std::size_t a = 0;
    while (true) {
      auto p = text.find('&', a);
      push_math_text(body, text.substr(a, p == std::string::npos ? std::string::npos : p - a));
      if (p == std::string::npos) break;
      body.push_text(" & ");
      a = p + 1;
    }
  } else {
    push_math_text(body, text);
  }
  // The font command goes around the whole run. Styled Unicode letters inside it still add their
  // own command, so both can be nested.
  if (font)
    w.command_group(*font, body);
  else
    w.append(body);
}

// Walks the children of e, not e itself, and picks a TeX construct by element name. Each branch
// writes to w in reading order. The mode is passed on only through containers that do not change
// the meaning of their content, such as box.
void convert(const XmlElement& e, Writer& w, Mode mode) {
  for (const auto* c : e.child_elements()) {
    const std::string& n = c->name;
    // Elements of other namespaces can wrap math, for example tracked insertions, so their content
    // is converted as if they were not there. Deleted and moved-away text is skipped to keep it
    // out of the formula, and so are formatting properties.
    if (!c->ns || *c->ns != ns::m) {
      if (n == "del" || n == "moveFrom" || n == "rPr" || n == "pPr") continue;
      convert(*c, w, mode);
      continue;
    }
    if (n == "r") {
      run(*c, w, mode);
    } else if (n == "t") {
      push_math_text(w, c->text());
    } else if (n == "f") {
      // Both parts are converted before anything is written, as the type decides what goes between
      // them. Unknown or missing types end in the last branch, an ordinary fraction.
      Writer num = conv(*c, "num"), den = conv(*c, "den");
      std::string type = prop(*c, "fPr", "type").value_or("");
      if (type == "lin") {
        w.group(num);
        w.push_char('/');
        w.group(den);
      } else if (type == "skw") {
        // The empty group carries the raised numerator, and the slash carries the lowered
        // denominator, which gives {}^{a}/_{b}.
        w.push_text("{}^");
        w.group(num);
        w.push_text("/_");
        w.group(den);
      } else if (type == "noBar") {
        // \atop works on everything in the enclosing group, so the outer braces are what limits it
        // to these two parts. The writer adds the space in {a\atop b}.
        w.push_char('{');
        w.append(num);
        w.command("\\atop");
        w.append(den);
        w.push_char('}');
      } else {
        w.command("\\frac");
        w.group(num);
        w.group(den);
      }
    } else if (n == "sSup" || n == "sSub" || n == "sSubSup") {
      w.script_base(conv(*c, "e"));
      // One branch serves three elements: sSup skips the subscript, sSub skips the superscript,
      // and sSubSup writes both, as in x_{i}^{2}.
      if (n != "sSup") {
        w.push_char('_');
        w.group(conv(*c, "sub"));
      }
      if (n != "sSub") {
        w.push_char('^');
        w.group(conv(*c, "sup"));
      }
    } else if (n == "sPre") {
      // The scripts stand on an empty group, so they appear before the base. Written straight
      // after w's last symbol they would attach to that symbol.
      w.push_text("{}_");
      w.group(conv(*c, "sub"));
      w.push_char('^');
      w.group(conv(*c, "sup"));
      w.group(conv(*c, "e"));
    } else if (n == "rad") {
      w.command("\\sqrt");
      Writer deg = conv(*c, "deg");
      // The degree is written unless degHide is on, and an absent property does not hide it. An
      // empty degree is left out too, so a square root gives \sqrt{x} and a cube root \sqrt[3]{x}.
      if (on_off_prop(*c, "radPr", "degHide") != std::optional<bool>(true) && !deg.text.empty()) {
        w.push_char('[');
        w.append(deg);
        w.push_char(']');
      }
      w.group(conv(*c, "e"));
    } else if (n == "d") {
      auto beg = delim_prop(*c, "begChr", '(');
      auto end = delim_prop(*c, "endChr", ')');
      auto sep = delim_prop(*c, "sepChr", '|');
      w.command("\\left");
      // \left and \right have to come in pairs, so a side without a character still gets a "."
      // after its command.
      w.push_text(beg ? delimiter(*beg) : ".");
      bool first = true;
      for (const auto* part : c->children_named(ns::m, "e")) {
        if (!first) {
          // The separator stretches with the outer pair through \middle. An empty sepChr leaves a
          // plain comma between the parts.
          if (sep) {
            w.command("\\middle");
            w.push_text(delimiter(*sep));
          } else {
            w.push_char(',');
          }
        }
        first = false;
        Writer inner;
        // Normal mode even inside an equation row, so an & in here is escaped. TeX does not allow
        // an alignment mark between \left and \right.
        convert(*part, inner, Normal);
        w.append(inner);
      }
      w.command("\\right");
      w.push_text(end ? delimiter(*end) : ".");
    } else if (n == "nary") {
      // Without a chr the operator is an integral, 0x222B.
      char32_t ch = chr_prop(*c, "naryPr", 0x222B);
      auto it = symbols().find(ch);
      // A table entry counts as an operator only if it is a command. Other characters go through
      // \operatorname*, whose starred form places limits above and below as \sum does.
      if (it != symbols().end() && std::string(it->second).find('\\') != std::string::npos) {
        w.command(it->second);
      } else {
        Writer sym;
        push_symbol(sym, ch);
        w.command_group("\\operatorname*", sym);
      }
      // The single to triple integrals, their contour forms, and the quadruple integral. They
      // matter because TeX puts their limits at the side by default, unlike those of a sum.
      bool integral = (ch >= 0x222B && ch <= 0x2230) || ch == 0x2A0C;
      std::string loc = prop(*c, "naryPr", "limLoc").value_or("");
      // Only a placement that differs from TeX's default is written: \int\limits for limits above
      // and below an integral, \sum\nolimits for limits at the side of a sum. These must come
      // straight after the operator, before the scripts.
      if (loc == "undOvr" && integral) w.command("\\limits");
      if (loc == "subSup" && !integral) w.command("\\nolimits");
      // A limit is left out when it is hidden or has no content, so an operator without limits
      // does not carry an empty _{}.
      if (on_off_prop(*c, "naryPr", "subHide") != std::optional<bool>(true)) {
        Writer sub = conv(*c, "sub");
        if (!sub.text.empty()) {
          w.push_char('_');
          w.group(sub);
        }
      }
      if (on_off_prop(*c, "naryPr", "supHide") != std::optional<bool>(true)) {
        Writer sup = conv(*c, "sup");
        if (!sup.text.empty()) {
          w.push_char('^');
          w.group(sup);
        }
      }
      w.group(conv(*c, "e"));
    } else if (n == "func") {
      // The name goes directly into w, not into a group, so that sin and its argument give
      // \sin{x}.
      if (const auto* fname = mchild(*c, "fName")) convert(*fname, w, FunctionName);
      w.group(conv(*c, "e"));
    } else if (n == "acc") {
      char32_t ch = chr_prop(*c, "accPr", 0x302);
      // An accent without a chr is the combining circumflex, and a mark that accent() does not
      // know is also drawn as \hat.
      w.command_group(accent(ch).value_or("\\hat"), conv(*c, "e"));
    } else if (n == "bar") {
      // Only "top" gives a line above. A missing pos or any other value puts it below.
      w.command_group(prop(*c, "barPr", "pos").value_or("") == "top" ? "\\overline" : "\\underline",
                      conv(*c, "e"));
    } else if (n == "borderBox") {
      w.command_group("\\boxed", conv(*c, "e"));
    } else if (n == "phant") {
      // Content is hidden only when show is explicitly off. An absent show keeps it visible, and
      // only the visible form passes the mode on.
      if (on_off_prop(*c, "phantPr", "show") == std::optional<bool>(false))
        w.command_group("\\phantom", conv(*c, "e"));
      else
        w.group(conv(*c, "e", mode));
    } else if (n == "box") {
      w.group(conv(*c, "e", mode));
    } else if (n == "groupChr") {
      char32_t ch = chr_prop(*c, "groupChrPr", 0x23DF);
      bool top = prop(*c, "groupChrPr", "pos").value_or("") == "top";
      Writer body = conv(*c, "e");
      if (auto acc = accent(ch)) {
        w.command_group(*acc, body);
      } else {
        w.command(top ? "\\overset" : "\\underset");
        Writer sym;
        push_symbol(sym, ch);
        w.group(sym);
        w.group(body);
      }
    } else if (n == "limLow" || n == "limUpp") {
      // The body takes the current mode, so lim inside a function name becomes \lim. The limit
      // itself is ordinary math.
      Writer body = conv(*c, "e", mode), lim = conv(*c, "lim");
      if (mode == FunctionName) {
        w.append(body);
        w.push_char(n == "limLow" ? '_' : '^');
        w.group(lim);
      } else {
        w.command(n == "limLow" ? "\\underset" : "\\overset");
        w.group(lim);
        w.group(body);
      }
    } else if (n == "m") {
      w.push_text("\\begin{matrix}");
      bool first_row = true;
      for (const auto* row : c->children_named(ns::m, "mr")) {
        // The row break goes before every row but the first, so there is none after the last,
        // which would add an empty row in TeX.
        if (!first_row) w.push_text(" \\\\");
        first_row = false;
        bool first_cell = true;
        for (const auto* cell : row->children_named(ns::m, "e")) {
          w.push_text(first_cell ? " " : " & ");
          first_cell = false;
          Writer cw;
          // Cells are converted in Normal mode. An & in a cell's text is escaped and cannot open
          // another column.
          convert(*cell, cw, Normal);
          w.append(cw);
        }
      }
      w.push_text(" \\end{matrix}");
    } else if (n == "eqArr") {
      // The rows are collected first because the environment named at the start depends on what
      // all of them contain.
      std::vector<Writer> rows;
      bool aligned = false;
      for (const auto* row : c->children_named(ns::m, "e")) {
        Writer rw;
        convert(*row, rw, EquationRow);
        // One row with an & is enough to choose aligned, since gathered has no alignment points.
        aligned = aligned || rw.text.find('&') != std::string::npos;
        rows.push_back(std::move(rw));
      }
      std::string env = aligned ? "aligned" : "gathered";
      w.push_text("\\begin{" + env + "}");
      if (rows.empty()) w.push_text(" ");
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) w.push_text(" \\\\");
        w.push_char(' ');
        w.append(rows[i]);
      }
      w.push_text(" \\end{" + env + "}");
    } else if (n.size() > 2 && n.substr(n.size() - 2) == "Pr") {
      continue;
    } else {
      // Unknown math elements, and plain containers such as oMath, are passed through, so their
      // content is kept even if their layout is not. Names ending in Pr have already been skipped,
      // so property values do not turn up as text.
      convert(*c, w, mode);
    }
  }
}

}  // namespace

namespace {

constexpr std::string_view kMathMl = "http://www.w3.org/1998/Math/MathML";

void mml(const XmlElement& e, Writer& w, int depth);

// Keeps only children in the MathML namespace. Elements from elsewhere then cannot shift the
// positions by which bases, scripts and limits are found.
std::vector<const XmlElement*> mml_children(const XmlElement& e) {
  std::vector<const XmlElement*> out;
  for (const auto* c : e.child_elements())
    if (c->ns && *c->ns == kMathMl) out.push_back(c);
  return out;
}

// Accepts a null element and returns an empty Writer for it, which pairs with the kid lookup in
// mml: a script without its second child still gives x^{}.
Writer mml_of(const XmlElement* e, int depth) {
  Writer w;
  if (e) mml(*e, w, depth);
  return w;
}

void mml_row(const XmlElement& e, Writer& w, int depth) {
  for (const auto* c : mml_children(e)) mml(*c, w, depth);
}

// Presentation MathML: token elements give their text, layout elements their TeX construct.
void mml(const XmlElement& e, Writer& w, int depth) {
  // The depth limit bounds the recursion on deeply nested input. Content below 200 levels is left
  // out without an error, so every recursive call has to pass on a raised depth.
  if (depth > 200 || !e.ns || *e.ns != kMathMl) return;
  const std::string& n = e.name;
  const auto kids = mml_children(e);
  // Returns null past the end, so the branches can ask for fixed positions without counting the
  // children first.
  auto kid = [&](std::size_t i) { return i < kids.size() ? kids[i] : nullptr; };
  if (n == "mi") {
    const std::string t = trim(e.text());
    // A one-letter identifier is a variable and stays plain, while a longer one is a name: sin
    // gives \sin. The letters were checked here, so operator_name is certain to return a value and
    // can be dereferenced.
    if (utf8_to_u32(t).size() > 1 &&
        std::all_of(t.begin(), t.end(), [](char c) { return ascii_letter((unsigned char)c); }))
      w.command(*operator_name(t));
    else
      push_math_text(w, t);
  } else if (n == "mn") {
    push_math_text(w, trim(e.text()));
  } else if (n == "mo") {
    const std::string t = trim(e.text());
    // Word operators such as lim become commands. A single letter passes operator_name too, so the
    // length test keeps it from being wrapped in \operatorname.
    if (auto op = operator_name(t); op && t.size() > 1)
      w.command(*op);
    else
      push_math_text(w, t);
  } else if (n == "mtext" || n == "ms") {
    const std::string t = e.text();
    // Blank text is dropped, but otherwise the untrimmed string is written so that spaces at its
    // edges still separate words.
    if (!trim(t).empty()) push_text_mode(w, t);
  } else if (n == "mspace") {
    w.push_char(' ');
  } else if (n == "msup" || n == "msub" || n == "msubsup") {
    w.script_base(mml_of(kid(0), depth + 1));
    if (n != "msup") {
      w.push_char('_');
      w.group(mml_of(kid(1), depth + 1));
    }
    if (n != "msub") {
      w.push_char('^');
      // The superscript is the second child of msup but the third of msubsup, after the subscript.
      w.group(mml_of(kid(n == "msup" ? 1 : 2), depth + 1));
    }
  } else if (n == "mfrac") {
    w.command("\\frac");
    w.group(mml_of(kid(0), depth + 1));
    w.group(mml_of(kid(1), depth + 1));
  } else if (n == "msqrt") {
    Writer in;
    mml_row(e, in, depth + 1);
    w.command_group("\\sqrt", in);
  } else if (n == "mroot") {
    w.command("\\sqrt[");
    // MathML lists the base first and the index second, while TeX wants the index first, hence kid
    // 1 before kid 0.
    w.append(mml_of(kid(1), depth + 1));
    w.push_char(']');
    w.group(mml_of(kid(0), depth + 1));
  } else if (n == "mover" || n == "munder" || n == "munderover") {
    // The second child means "over" in mover but "under" in munder and munderover, where a third
    // child, if any, is the upper one.
    const XmlElement* over = n == "munder" ? nullptr : kid(n == "mover" ? 1 : 2);
    const XmlElement* under = n == "mover" ? nullptr : kid(1);
    const std::string mark = over ? trim(over->text()) : std::string();
    const auto mark_cps = utf8_to_u32(mark);
    // Only a single character in an mo that accent() knows is treated as an accent, so x under ^
    // gives \hat{x}. A longer or unknown mark is placed by \overset further down.
    if (n == "mover" && over && over->name == "mo" && mark_cps.size() == 1 && accent(mark_cps[0])) {
      w.command_group(*accent(mark_cps[0]), mml_of(kid(0), depth + 1));
      return;
    }
    const Writer base = mml_of(kid(0), depth + 1);
    // Each test asks whether the base starts with the command. Such operators take limits as
    // scripts, as in \sum_{i}^{n}, and the prefix \lim also covers \liminf and \limsup.
    const bool big = base.text.rfind("\\sum", 0) == 0 || base.text.rfind("\\prod", 0) == 0 ||
                     base.text.rfind("\\int", 0) == 0 || base.text.rfind("\\lim", 0) == 0;
    if (big) {
      w.append(base);
      if (under) {
        w.push_char('_');
        w.group(mml_of(under, depth + 1));
      }
      if (over) {
        w.push_char('^');
        w.group(mml_of(over, depth + 1));
      }
      return;
    }
    Writer inner = base;
    if (under) {
      Writer u;
      u.command("\\underset");
      u.group(mml_of(under, depth + 1));
      u.group(inner);
      inner = u;
    }
    if (over) {
      Writer o;
      o.command("\\overset");
      o.group(mml_of(over, depth + 1));
      o.group(inner);
      inner = o;
    }
    w.append(inner);
  } else if (n == "mfenced") {
    // Missing attributes take the defaults of MathML, parentheses and a comma. An attribute that
    // is present but empty stays empty, which means no fence or no separator.
    const std::string open = e.attr("open").value_or("("), close = e.attr("close").value_or(")");
    const std::string seps = e.attr("separators").value_or(",");
    const auto sep_cps = utf8_to_u32(seps);
    w.command("\\left");
    w.push_text(open.empty() ? "." : delimiter(utf8_to_u32(open)[0]));
    for (std::size_t i = 0; i < kids.size(); ++i) {
      // When there are fewer separators than gaps, the last one repeats: with ";," four children
      // are joined by ; then , then , again.
      if (i > 0 && !sep_cps.empty()) w.push_char(sep_cps[std::min(i - 1, sep_cps.size() - 1)]);
      mml(*kids[i], w, depth + 1);
    }
    w.command("\\right");
    w.push_text(close.empty() ? "." : delimiter(utf8_to_u32(close)[0]));
  } else if (n == "mtable") {
    w.command("\\begin{matrix}");
    bool first_row = true;
    for (const auto* row : kids) {
      if (!first_row) w.command(" \\\\ ");
      first_row = false;
      bool first_cell = true;
      for (const auto* cell : mml_children(*row)) {
        if (!first_cell) w.command(" & ");
        first_cell = false;
        mml(*cell, w, depth + 1);
      }
    }
    w.command("\\end{matrix}");
  } else if (n == "semantics") {
    // The first child holds the formula itself, and the others are annotations that would repeat
    // it.
    if (kid(0)) mml(*kid(0), w, depth + 1);
  } else if (n == "annotation" || n == "annotation-xml" || n == "mphantom" || n == "none" ||
             n == "mprescripts" || n == "malignmark" || n == "maligngroup") {
    // Alternative encodings and invisible content.
  } else {
    // math, mrow, mstyle, mpadded, merror, menclose, mtd and unknown containers: their children in order.
    mml_row(e, w, depth + 1);
  }
}

}  // namespace

// The element passed in is interpreted itself, so any MathML element works as the root. One
// outside the MathML namespace gives an empty string.
std::string mathml_to_tex(const XmlElement& math) {
  Writer w;
  mml(math, w, 0);
  return tex_collapse_spaces(w.text);
}

// The walkers add spaces freely around cells and row breaks, which can leave doubled ones. Only
// the plain space is merged; other characters are copied as they are.
std::string tex_collapse_spaces(const std::string& s) {
  std::string t = trim(s);
  std::string out;
  for (char ch : t) {
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  return out;
}

// Only the children of e are interpreted, so e should be a container such as oMath. Given a
// fraction element directly, it would write the numerator and denominator one after the other
// without \frac.
std::string omml_to_tex(const XmlElement& e) {
  Writer w;
  convert(e, w, Normal);
  return tex_collapse_spaces(w.text);
}

}  // namespace parchy
