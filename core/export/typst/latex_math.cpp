/*
 * Turns a LaTeX formula into typst math text by running a fixed chain of text passes over one
 * string; there is no parse tree, and each pass works on the output of the pass before.
 * latex_math_to_typst drives the chain: environments first, then commands with brace arguments,
 * then the flat command table, then numbers, scripts and spacing, and last identifiers, which
 * spaces out the letters. The order carries meaning, because the table matches bare prefixes and
 * would eat the start of longer commands handled earlier. Results travel as a MathConversion,
 * whose text is the typst source on success and a Chinese reason on failure. The tables are
 * constant and shared by the passes, by the two row-listing functions and by the set of words that
 * must not be split.
 */
#include "core/export/typst/latex_math.h"
#include "libs/textkit/utf8.h"

#include <algorithm>
#include <mutex>
#include <regex>
#include <unordered_set>
#include <utility>

namespace varo::typst {

namespace {

// These three tests cover ASCII only and ignore the locale. The bytes of a multi-byte UTF-8
// character match none of them, so the passes treat such bytes as plain text, and a negative char
// is harmless, unlike with the functions of cctype.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// Trims both ends by moving two indices inward. The second loop stops at b, so a text made only of
// whitespace gives an empty string instead of running past its start.
std::string latex_math_trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ws(s[b])) ++b;
  while (e > b && is_ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The length test has to come first: compare throws when pos lies beyond the end of the view, and
// a remainder shorter than `what` can't match anyway.
bool starts_at(std::string_view s, std::size_t pos, std::string_view what) {
  return s.size() >= pos + what.size() && s.compare(pos, what.size(), what) == 0;
}

// Returns s.size() when nothing but whitespace is left, so callers must check the bound before
// they read the character at the result.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// Replaces in a single left-to-right scan. Inserted text is not searched again, so a replacement
// that contained `from` could not loop.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position and would never move i forward, so it has to be
  // turned away here.
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    std::size_t p = s.find(from, i);
    if (p == std::string::npos) break;
    out.append(s, i, p - i);
    out += to;
    i = p + from.size();
  }
  // A match moves i forward by at least one, so i still being 0 means nothing was found and s can
  // stay as it is, without a copy.
  if (i == 0) return;
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// Both helpers fill the same two members. Callers must look at ok before they use text, since
// after a failure it holds the reason and not a formula.
MathConversion fail(std::string reason) { return {false, std::move(reason)}; }
MathConversion good(std::string text) { return {true, std::move(text)}; }

// The command includes its leading backslash. The replacement may carry spaces at its ends, and
// these go into the output as they are.
struct Row {
  std::string command;
  std::string replacement;
};

// These names serve as both the LaTeX command, once a backslash is put in front, and the
// replacement. The six that start with "var" are renamed later in command_table, so their order
// and spelling here only matter for the lookup.
const char* const kGreek[] = {
    "varepsilon", "varphi", "varpi",   "varrho", "varsigma", "vartheta", "epsilon", "upsilon", "lambda",
    "omega",      "alpha",  "beta",    "gamma",  "delta",    "zeta",     "eta",     "theta",   "iota",
    "kappa",      "mu",     "nu",      "xi",     "pi",       "rho",      "sigma",   "tau",     "phi",
    "chi",        "psi",    "Alpha",   "Beta",   "Gamma",    "Delta",    "Epsilon", "Zeta",    "Eta",
    "Theta",      "Iota",   "Kappa",   "Lambda", "Mu",       "Nu",       "Xi",      "Pi",      "Rho",
    "Sigma",      "Tau",    "Upsilon", "Phi",    "Chi",      "Psi",      "Omega"};

// Symbols by their typst names (the names this typst version knows).
const std::pair<const char*, const char*> kSymbols[] = {
    {"\\leftrightsquigarrow", "arrow.l.r.wave"},
    {"\\blacktriangleright", "triangle.filled.r"},
    {"\\blacktriangledown", "triangle.filled.b"},
    {"\\blacktriangleleft", "triangle.filled.l"},
    {"\\textquotedblright", "quote.r.double"},
    {"\\twoheadrightarrow", "arrow.r.twohead"},
    {"\\circlearrowright", "arrow.cw"},
    {"\\rightrightarrows", "arrows.rr"},
    {"\\textquotedblleft", "quote.l.double"},
    {"\\twoheadleftarrow", "arrow.l.twohead"},
    {"\\vartriangleright", "triangle.r"},
    {"\\bigtriangledown", "triangle.b"},
    {"\\circlearrowleft", "arrow.ccw"},
    {"\\curvearrowright", "arrow.cw.half"},
    {"\\leftrightarrows", "arrows.lr"},
    {"\\nLeftrightarrow", "arrow.l.r.double.not"},
    {"\\nleftrightarrow", "arrow.l.r.not"},
    {"\\rightleftarrows", "arrows.rl"},
    {"\\rightsquigarrow", "arrow.r.squiggly"},
    {"\\textperthousand", "permille"},
    {"\\vartriangleleft", "triangle.l"},
    {"\\curvearrowleft", "arrow.ccw.half"},
    {"\\dashrightarrow", "arrow.r.dashed"},
    {"\\hookrightarrow", "arrow.r.hook"},
    {"\\leftleftarrows", "arrows.ll"},
    {"\\rightarrowtail", "arrow.r.tail"},
    {"\\sphericalangle", "angle.spheric"},
    {"\\textquoteright", "quote.r.single"},
    {"\\bigtriangleup", "triangle.t"},
    {"\\blacktriangle", "triangle.filled.t"},
    {"\\dashleftarrow", "arrow.l.dashed"},
    {"\\hookleftarrow", "arrow.l.hook"},
    {"\\leftarrowtail", "arrow.l.tail"},
    {"\\measuredangle", "angle.arc"},
    {"\\shortparallel", "parallel"},
    {"\\smallsetminus", "without"},
    {"\\textdaggerdbl", "dagger.double"},
    {"\\textquoteleft", "quote.l.single"},
    {"\\triangleright", "triangle.r"},
    {"\\blacklozenge", "lozenge.filled"},
    {"\\nobreakspace", "space.nobreak"},
    {"\\triangledown", "triangle.b"},
    {"\\triangleleft", "triangle.l"},
    {"\\Rrightarrow", "arrow.r.triple"},
    {"\\Updownarrow", "arrow.t.b.double"},
    {"\\blacksquare", "qed"},
    {"\\diamondsuit", "suit.diamond"},
    {"\\nRightarrow", "arrow.r.double.not"},
    {"\\nrightarrow", "arrow.r.not"},
    {"\\preccurlyeq", "prec.eq"},
    {"\\restriction", "harpoon.tr"},
    {"\\succcurlyeq", "succ.eq"},
    {"\\textgreater", "gt"},
    {"\\updownarrow", "arrow.t.b"},
    {"\\vartriangle", "triangle.t"},
    {"\\Lleftarrow", "arrow.l.triple"},
    {"\\circledast", "ast.circle"},
    {"\\complement", "complement"},
    {"\\longmapsto", "arrow.r.long.bar"},
    {"\\nLeftarrow", "arrow.l.double.not"},
    {"\\nleftarrow", "arrow.l.not"},
    {"\\sqsubseteq", "subset.eq.sq"},
    {"\\sqsupseteq", "supset.eq.sq"},
    {"\\textdagger", "dagger"},
    {"\\textdegree", "degree"},
    {"\\thickspace", "thick"},
    {"\\varepsilon", "epsilon.alt"},
    {"\\varnothing", "nothing"},
    {"\\Downarrow", "arrow.b.double"},
    {"\\backslash", "backslash"},
    {"\\bigotimes", "times.circle.big"},
    {"\\checkmark", "checkmark"},
    {"\\copyright", "copyright"},
    {"\\downarrow", "arrow.b"},
    {"\\llbracket", "bracket.l.double"},
    {"\\nsubseteq", "subset.eq.not"},
    {"\\nsupseteq", "supset.eq.not"},
    {"\\rrbracket", "bracket.r.double"},
    {"\\spadesuit", "suit.spade"},
    {"\\subsetneq", "subset.neq"},
    {"\\supsetneq", "supset.neq"},
    {"\\therefore", "therefore"},
    {"\\thinspace", "thin"},
    {"\\triangleq", "eq.delta"},
    {"\\bigoplus", "plus.circle.big"},
    {"\\bigsqcup", "union.sq.big"},
    {"\\biguplus", "union.plus.big"},
    {"\\bigwedge", "and.big"},
    {"\\boxminus", "minus.square"},
    {"\\boxtimes", "times.square"},
    {"\\clubsuit", "suit.club"},
    {"\\emptyset", "nothing"},
    {"\\geqslant", "gt.eq.slant"},
    {"\\leqslant", "lt.eq.slant"},
    {"\\medspace", "med"},
    {"\\parallel", "parallel"},
    {"\\setminus", "without"},
    {"\\sqsubset", "subset.sq"},
    {"\\sqsupset", "supset.sq"},
    {"\\subseteq", "subset.eq"},
    {"\\supseteq", "supset.eq"},
    {"\\textless", "lt"},
    {"\\triangle", "triangle.t"},
    {"\\varsigma", "sigma.alt"},
    {"\\vartheta", "theta.alt"},
    {"\\Complex", "CC"},
    {"\\Diamond", "diamond"},
    {"\\Uparrow", "arrow.t.double"},
    {"\\because", "because"},
    {"\\bigcirc", "circle.big"},
    {"\\bigodot", "dot.circle.big"},
    {"\\bigstar", "star.filled"},
    {"\\boxplus", "plus.square"},
    {"\\ddagger", "dagger.double"},
    {"\\diamond", "diamond.small"},
    {"\\dotplus", "plus.dot"},
    {"\\epsilon", "epsilon.alt"},
    {"\\lesssim", "lt.tilde"},
    {"\\lozenge", "lozenge.stroked"},
    {"\\maltese", "maltese"},
    {"\\natnums", "NN"},
    {"\\nearrow", "arrow.tr"},
    {"\\nexists", "exists.not"},
    {"\\nwarrow", "arrow.tl"},
    {"\\partial", "partial"},
    {"\\searrow", "arrow.br"},
    {"\\swarrow", "arrow.bl"},
    {"\\uparrow", "arrow.t"},
    {"\\approx", "approx"},
    {"\\bigcap", "sect.big"},
    {"\\bigcup", "union.big"},
    {"\\bigvee", "or.big"},
    {"\\bullet", "bullet"},
    {"\\coprod", "product.co"},
    {"\\dagger", "dagger"},
    {"\\degree", "degree"},
    {"\\exists", "exists"},
    {"\\forall", "forall"},
    {"\\gtrsim", "gt.tilde"},
    {"\\hslash", "planck.reduce"},
    {"\\langle", "angle.l"},
    {"\\lbrack", "bracket.l"},
    {"\\lparen", "paren.l"},
    {"\\ltimes", "times.l"},
    {"\\models", "models"},
    {"\\ominus", "minus.circle"},
    {"\\otimes", "times.circle"},
    {"\\plusmn", "plus.minus"},
    {"\\pounds", "pound"},
    {"\\preceq", "prec.eq"},
    {"\\propto", "prop"},
    {"\\rangle", "angle.r"},
    {"\\rbrack", "bracket.r"},
    {"\\rparen", "paren.r"},
    {"\\rtimes", "times.r"},
    {"\\square", "square.stroked"},
    {"\\subset", "subset"},
    {"\\succeq", "succ.eq"},
    {"\\supset", "supset"},
    {"\\varphi", "phi.alt"},
    {"\\varrho", "rho.alt"},
    {"\\Reals", "RR"},
    {"\\aleph", "aleph"},
    {"\\angle", "angle"},
    {"\\cdots", "dots.h.c"},
    {"\\colon", "colon"},
    {"\\dashv", "tack.l"},
    {"\\ddots", "dots.down"},
    {"\\dotsb", "dots.h.c"},
    {"\\dotsc", "dots.h"},
    {"\\dotsi", "dots.h.c"},
    {"\\dotsm", "dots.h.c"},
    {"\\dotso", "dots.h"},
    {"\\empty", "nothing"},
    {"\\equiv", "equiv"},
    {"\\exist", "exists"},
    {"\\gimel", "gimel"},
    {"\\iiint", "integral.triple"},
    {"\\image", "Im"},
    {"\\imath", "dotless.i"},
    {"\\infin", "infinity"},
    {"\\infty", "oo"},
    {"\\intop", "integral"},
    {"\\jmath", "dotless.j"},
    {"\\ldots", "dots.h"},
    {"\\nabla", "nabla"},
    {"\\ncong", "tilde.equiv.not"},
    {"\\nless", "lt.not"},
    {"\\notin", "in.not"},
    {"\\notni", "in.rev.not"},
    {"\\nprec", "prec.not"},
    {"\\nsucc", "succ.not"},
    {"\\oplus", "plus.circle"},
    {"\\prime", "prime"},
    {"\\qquad", "wide"},
    {"\\reals", "RR"},
    {"\\simeq", "tilde.eq"},
    {"\\sqcap", "sect.sq"},
    {"\\sqcup", "union.sq"},
    {"\\times", "times"},
    {"\\uplus", "union.plus"},
    {"\\vDash", "tack.r.double"},
    {"\\varpi", "pi.alt"},
    {"\\vdash", "tack.r"},
    {"\\vdots", "dots.v"},
    {"\\wedge", "and"},
    {"\\alef", "aleph"},
    {"\\beth", "beth"},
    {"\\bmod", "mod"},
    {"\\bull", "bullet"},
    {"\\cdot", "dot.c"},
    {"\\circ", "compose"},
    {"\\cong", "tilde.equiv"},
    {"\\dots", "dots.h"},
    {"\\geqq", "gt.equiv"},
    {"\\hbar", "planck.reduce"},
    {"\\iint", "integral.double"},
    {"\\isin", "in"},
    {"\\land", "and"},
    {"\\lang", "angle.l"},
    {"\\leqq", "lt.equiv"},
    {"\\lnot", "not"},
    {"\\ngeq", "gt.eq.not"},
    {"\\ngtr", "gt.not"},
    {"\\nleq", "lt.eq.not"},
    {"\\nmid", "divides.not"},
    {"\\nsim", "tilde.not"},
    {"\\odot", "dot.circle"},
    {"\\oint", "integral.cont"},
    {"\\owns", "in.rev"},
    {"\\perp", "perp"},
    {"\\prec", "prec"},
    {"\\prod", "product"},
    {"\\rang", "angle.r"},
    {"\\real", "Re"},
    {"\\sdot", "dot.c"},
    {"\\sect", "section"},
    {"\\star", "star.op"},
    {"\\succ", "succ"},
    {"\\And", "amp"},
    {"\\Box", "ballot"},
    {"\\ast", "ast"},
    {"\\bot", "bot"},
    {"\\cap", "sect"},
    {"\\cup", "union"},
    {"\\dag", "dagger"},
    {"\\div", "div"},
    {"\\ggg", "gt.triple"},
    {"\\iff", "arrow.l.r.double.long"},
    {"\\int", "integral"},
    {"\\lll", "lt.triple"},
    {"\\lor", "or"},
    {"\\mho", "Omega.inv"},
    {"\\mid", "divides"},
    {"\\mod", "mod"},
    {"\\neg", "not"},
    {"\\phi", "phi"},
    {"\\sim", "tilde"},
    {"\\top", "top"},
    {"\\vee", "or"},
    {"\\yen", "yen"},
    {"\\Im", "Im"},
    {"\\Re", "Re"},
    {"\\gg", "gt.double"},
    {"\\ll", "lt.double"},
    {"\\mp", "minus.plus"},
    {"\\ni", "in.rev"},
    {"\\pm", "plus.minus"},
    {"\\wr", "wreath"},
    {"\\N", "NN"},
    {"\\O", "nothing"},
    {"\\P", "pilcrow"},
    {"\\Q", "QQ"},
    {"\\R", "RR"},
    {"\\S", "section"},
    {"\\Z", "ZZ"},
    {"\\i", "dotless.i"},
    {"\\j", "dotless.j"},
    {"\\o", "nothing"},
    {"\\leftrightharpoons", "harpoons.ltrb"},
    {"\\rightleftharpoons", "harpoons.rtlb"},
    {"\\downharpoonright", "harpoon.br"},
    {"\\ntrianglerighteq", "gt.tri.eq.not"},
    {"\\rightharpoondown", "harpoon.rb"},
    {"\\downharpoonleft", "harpoon.bl"},
    {"\\leftharpoondown", "harpoon.lb"},
    {"\\ntrianglelefteq", "lt.tri.eq.not"},
    {"\\rightthreetimes", "times.three.r"},
    {"\\trianglerighteq", "gt.tri.eq"},
    {"\\downdownarrows", "arrows.bb"},
    {"\\leftthreetimes", "times.three.l"},
    {"\\looparrowright", "arrow.r.loop"},
    {"\\ntriangleright", "gt.tri.not"},
    {"\\rightharpoonup", "harpoon.rt"},
    {"\\trianglelefteq", "lt.tri.eq"},
    {"\\upharpoonright", "harpoon.tr"},
    {"\\divideontimes", "times.div"},
    {"\\leftharpoonup", "harpoon.lt"},
    {"\\looparrowleft", "arrow.l.loop"},
    {"\\ntriangleleft", "lt.tri.not"},
    {"\\upharpoonleft", "harpoon.tl"},
    {"\\mathsterling", "pound"},
    {"\\textsterling", "pound"},
    {"\\varsubsetneq", "subset.neq"},
    {"\\varsupsetneq", "supset.neq"},
    {"\\backepsilon", "in.rev.small"},
    {"\\circledcirc", "circle.nested"},
    {"\\circleddash", "dash.circle"},
    {"\\curlyeqprec", "eq.prec"},
    {"\\curlyeqsucc", "eq.succ"},
    {"\\precnapprox", "prec.napprox"},
    {"\\succnapprox", "succ.napprox"},
    {"\\curlywedge", "and.curly"},
    {"\\minuscolon", "dash.colon"},
    {"\\precapprox", "prec.approx"},
    {"\\succapprox", "succ.approx"},
    {"\\upuparrows", "arrows.tt"},
    {"\\backprime", "prime.rev"},
    {"\\backsimeq", "tilde.eq.rev"},
    {"\\centerdot", "dot.op"},
    {"\\doublecap", "sect.double"},
    {"\\doublecup", "union.double"},
    {"\\gtrapprox", "gt.approx"},
    {"\\gtreqless", "gt.eq.lt"},
    {"\\lesseqgtr", "lt.eq.gt"},
    {"\\ngeqslant", "gt.eq.not"},
    {"\\nparallel", "parallel.not"},
    {"\\varpropto", "prop"},
    {"\\approxeq", "approx.eq"},
    {"\\bigtimes", "times.big"},
    {"\\curlyvee", "or.curly"},
    {"\\diamonds", "suit.diamond"},
    {"\\multimap", "multimap"},
    {"\\precneqq", "prec.nequiv"},
    {"\\precnsim", "prec.ntilde"},
    {"\\succneqq", "succ.nequiv"},
    {"\\succnsim", "succ.ntilde"},
    {"\\thetasym", "theta.alt"},
    {"\\varkappa", "kappa.alt"},
    {"\\alefsym", "aleph"},
    {"\\backsim", "tilde.rev"},
    {"\\bigplus", "plus.big"},
    {"\\eqcolon", "eq.colon"},
    {"\\gtrless", "gt.lt"},
    {"\\leadsto", "arrow.r.squiggly"},
    {"\\lessdot", "lt.dot"},
    {"\\lessgtr", "lt.gt"},
    {"\\npreceq", "prec.eq.not"},
    {"\\nsucceq", "succ.eq.not"},
    {"\\precsim", "prec.tilde"},
    {"\\succsim", "succ.tilde"},
    {"\\varbeta", "beta.alt"},
    {"\\Dagger", "dagger.double"},
    {"\\Subset", "subset.double"},
    {"\\Supset", "supset.double"},
    {"\\bigdot", "dot.circle.big"},
    {"\\boxdot", "dot.square"},
    {"\\gtrdot", "gt.dot"},
    {"\\nvDash", "tack.r.double.not"},
    {"\\nvdash", "tack.r.not"},
    {"\\oiiint", "integral.vol"},
    {"\\spades", "suit.spade"},
    {"\\amalg", "product.co"},
    {"\\cdotp", "dot.c"},
    {"\\clubs", "suit.club"},
    {"\\cnums", "CC"},
    {"\\eqsim", "minus.tilde"},
    {"\\gneqq", "gt.nequiv"},
    {"\\gnsim", "gt.ntilde"},
    {"\\lneqq", "lt.nequiv"},
    {"\\lnsim", "lt.ntilde"},
    {"\\oiint", "integral.surf"},
    {"\\unlhd", "lt.tri.eq"},
    {"\\unrhd", "gt.tri.eq"},
    {"\\Darr", "arrow.b.double"},
    {"\\Join", "join"},
    {"\\Larr", "arrow.l.double"},
    {"\\Uarr", "arrow.t.double"},
    {"\\dArr", "arrow.b.double"},
    {"\\darr", "arrow.b"},
    {"\\ddag", "dagger.double"},
    {"\\lArr", "arrow.l.double"},
    {"\\sube", "subset.eq"},
    {"\\supe", "supset.eq"},
    {"\\uArr", "arrow.t.double"},
    {"\\uarr", "arrow.t"},
    {"\\Cap", "sect.double"},
    {"\\Cup", "union.double"},
    {"\\ctg", "ctg"},
    {"\\lhd", "lt.tri"},
    {"\\rhd", "gt.tri"},
    {"\\sub", "subset"},
    {"\\lq", "quote.l.single"},
    {"\\tg", "tg"},
};

// Builds the list once, on the first call, and hands out the same constant vector afterwards;
// initialisation of a function-local static is thread-safe. The order in which rows are added
// decides which of two rows for the same command wins.
const std::vector<Row>& command_table() {
  static const std::vector<Row> table = [] {
    std::vector<Row> rows;
    for (const char* bare : {"nabla", "sum", "lim",    "sup",    "inf",    "max",    "min",    "det",
                             "dim",   "ker", "gcd",    "arcsin", "arccos", "arctan", "sinh",   "cosh",
                             "tanh",  "log", "ln",     "exp",    "sin",    "cos",    "tan",    "sec",
                             "csc",   "cot", "approx", "subset", "supset", "forall", "exists", "in"})
      rows.push_back({std::string("\\") + bare, bare});
    // These rows are added before kSymbols and so override it: \infty becomes "infinity" here
    // although kSymbols says "oo". The spaces around entries such as " times " keep the operator
    // apart from letters or names that touch the command in the source.
    const std::pair<const char*, const char*> a[] = {{"\\infty", "infinity"},
                                                     {"\\partial", "diff"},
                                                     {"\\iiint", "integral.triple"},
                                                     {"\\iint", "integral.double"},
                                                     {"\\oint", "integral.cont"},
                                                     {"\\int", "integral"},
                                                     {"\\bigcup", "union.big"},
                                                     {"\\bigcap", "sect.big"},
                                                     {"\\prod", "product"},
                                                     {"\\Leftrightarrow", "<=>"},
                                                     {"\\Rightarrow", "=>"},
                                                     {"\\Leftarrow", "<=="},
                                                     {"\\leftrightarrow", "<->"},
                                                     {"\\rightarrow", "->"},
                                                     {"\\leftarrow", "<-"},
                                                     {"\\implies", "=>"},
                                                     {"\\iff", "<=>"},
                                                     {"\\to", "->"},
                                                     {"\\equiv", "ident"},
                                                     {"\\notin", "in.not"},
                                                     {"\\neq", "!="},
                                                     {"\\leq", "<="},
                                                     {"\\le", "<="},
                                                     {"\\geq", ">="},
                                                     {"\\ge", ">="},
                                                     {"\\sim", "tilde"},
                                                     {"\\subseteq", "subset.eq"},
                                                     {"\\supseteq", "supset.eq"},
                                                     {"\\wedge", " and "},
                                                     {"\\vee", " or "},
                                                     {"\\neg", "not"},
                                                     {"\\cup", "union"},
                                                     {"\\cap", "sect"},
                                                     {"\\ni", "in.rev"},
                                                     {"\\cdot", " dot.c "},
                                                     {"\\times", " times "},
                                                     {"\\div", " div "},
                                                     {"\\pm", " plus.minus "},
                                                     {"\\mp", " minus.plus "},
                                                     {"\\quad", " quad "},
                                                     {"\\qquad", " wide "}};
    for (const auto& [c, r] : a) rows.push_back({c, r});
    // Greek goes in before the symbols, which settles commands found in both lists: \epsilon
    // becomes "epsilon", and the later row with "epsilon.alt" finds nothing left to replace.
    for (const char* g : kGreek) rows.push_back({std::string("\\") + g, g});
    for (const auto& [c, r] : kSymbols) rows.push_back({c, r});
    // Names typst 0.10 does not have, replaced by the ones it has for the
    // same sign.
    static const std::pair<const char*, const char*> v010[] = {
        {"ident", "equiv"},    {"varepsilon", "epsilon.alt"}, {"varphi", "phi.alt"},     {"varpi", "pi.alt"},
        {"varrho", "rho.alt"}, {"varsigma", "sigma.alt"},     {"vartheta", "theta.alt"}, {"Omega.inv", "℧"}};
    // The whole replacement has to be equal to `from`, so "ident" turns into "equiv" while longer
    // names that merely contain such a word are left alone. This runs after all rows are collected
    // and therefore covers every source list.
    for (auto& row : rows)
      for (const auto& [from, to] : v010)
        if (row.replacement == from) row.replacement = to;
    // Longer commands must come first, because replace_all knows no word boundary: with \in ahead
    // of \int, the text "\int" would turn into "int". The sort must also be stable, so that rows
    // for the same command keep their insertion order and the first one added takes effect.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& x, const Row& y) { return x.command.size() > y.command.size(); });
    return rows;
  }();
  return table;
}

// The sizing commands have no function in typst 0.10: the delimiter stays,
// its size comes from the content.
const std::pair<const char*, const char*> kOneArg[] = {{"\\overrightarrow", "arrow"},
                                                       {"\\overleftarrow", "arrow.l"},
                                                       {"\\boldsymbol", "bold"},
                                                       {"\\mathnormal", "italic"},
                                                       {"\\underline", "underline"},
                                                       {"\\widecheck", "caron"},
                                                       {"\\widetilde", "tilde"},
                                                       {"\\mathfrak", "frak"},
                                                       {"\\overline", "overline"},
                                                       {"\\mathcal", "cal"},
                                                       {"\\widehat", "hat"},
                                                       {"\\cancel", "cancel"},
                                                       {"\\ddddot", "dot.quad"},
                                                       {"\\mathbb", "bb"},
                                                       {"\\mathit", "italic"},
                                                       {"\\mathrm", "upright"},
                                                       {"\\mathsf", "sans"},
                                                       {"\\mathtt", "mono"},
                                                       {"\\Biggl", ""},
                                                       {"\\Biggm", ""},
                                                       {"\\Biggr", ""},
                                                       {"\\acute", "acute"},
                                                       {"\\biggl", ""},
                                                       {"\\biggm", ""},
                                                       {"\\biggr", ""},
                                                       {"\\breve", "breve"},
                                                       {"\\check", "caron"},
                                                       {"\\dddot", "dot.triple"},
                                                       {"\\grave", "grave"},
                                                       {"\\tilde", "tilde"},
                                                       {"\\Bigl", ""},
                                                       {"\\Bigm", ""},
                                                       {"\\Bigr", ""},
                                                       {"\\bigl", ""},
                                                       {"\\bigm", ""},
                                                       {"\\bigr", ""},
                                                       {"\\bold", "bold"},
                                                       {"\\ddot", "dot.double"},
                                                       {"\\Bbb", "bb"},
                                                       {"\\bar", "macron"},
                                                       {"\\dot", "dot"},
                                                       {"\\hat", "hat"},
                                                       {"\\pmb", "bold"},
                                                       {"\\vec", "arrow"},
                                                       {"\\bm", "bold"},
                                                       {"\\H", "acute.double"},
                                                       {"\\r", "circle"},
                                                       {"\\u", "breve"},
                                                       {"\\v", "caron"}};

// Words that identifiers() keeps in one piece. Besides symbol names, the list needs the function
// and argument names that the passes write directly, such as frac, sqrt, root, mat, cases, delim
// and none. A pass that emits a new name must have it listed here or inserted into the set, or its
// letters get pulled apart.
const char* const kKnownWords[] = {
    "integral", "sum",      "product", "lim",        "max",     "min",    "sup",    "inf",      "det",
    "dim",      "ker",      "gcd",     "argmin",     "argmax",  "log",    "ln",     "exp",      "sin",
    "cos",      "tan",      "sec",     "csc",        "cot",     "arcsin", "arccos", "arctan",   "sinh",
    "cosh",     "tanh",     "diff",    "infinity",   "nabla",   "approx", "ident",  "tilde",    "forall",
    "exists",   "subset",   "supset",  "union",      "sect",    "times",  "div",    "alpha",    "beta",
    "gamma",    "delta",    "epsilon", "varepsilon", "zeta",    "eta",    "theta",  "vartheta", "iota",
    "kappa",    "lambda",   "mu",      "nu",         "xi",      "pi",     "varpi",  "rho",      "varrho",
    "sigma",    "varsigma", "tau",     "upsilon",    "phi",     "varphi", "chi",    "psi",      "omega",
    "Alpha",    "Beta",     "Gamma",   "Delta",      "Epsilon", "Zeta",   "Eta",    "Theta",    "Iota",
    "Kappa",    "Lambda",   "Mu",      "Nu",         "Xi",      "Pi",     "Rho",    "Sigma",    "Tau",
    "Upsilon",  "Phi",      "Chi",     "Psi",        "Omega",   "dot",    "plus",   "minus",    "rev",
    "eq",       "big",      "double",  "triple",     "cont",    "thin",   "med",    "thick",    "quad",
    "wide",     "and",      "or",      "not",        "in",      "frac",   "sqrt",   "root",     "mat",
    "cases",    "delim",    "none"};

// Collects every maximal run of letters, so "arrow.l.r.double" adds arrow, l, r and double.
// Operators like "<=>" add nothing.
void add_letter_runs(std::unordered_set<std::string>& set, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_alpha(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_alpha(s[j])) ++j;
    set.emplace(s.substr(i, j - i));
    i = j;
  }
}

// Applies `f` to every stretch outside double-quoted string literals.
template <class F>
std::string outside_strings(const std::string& s, F f) {
  // Walks from quote to quote and switches in_str at each one. `seg` marks the start of the
  // stretch not yet written, which is either plain text for f or a literal to be copied unchanged.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, seg = 0;
  bool in_str = false;
  for (; i < s.size(); ++i) {
    // A quote after an odd number of backslashes belongs to the literal's content, as quote_escape
    // writes it, and must not switch the state.
    if (s[i] != '"' || (i > 0 && latex_is_escaped(s, i))) continue;
    if (!in_str) {
      // f receives the text up to the quote but not the quote itself. The stretch can be empty,
      // for example when the text starts with a literal, so f has to cope with an empty string.
      out += f(s.substr(seg, i - seg));
      seg = i;
      in_str = true;
    } else {
      out.append(s, seg, i + 1 - seg);
      seg = i + 1;
      in_str = false;
    }
  }
  // A literal that is never closed is copied raw from its opening quote, so f does not touch what
  // might be string content.
  if (in_str)
    out.append(s, seg, std::string::npos);
  else
    out += f(s.substr(seg));
  return out;
}

// Typst groups a script with parentheses where LaTeX uses braces, so x_{a^{2}} becomes x_(a^(2)).
// Only braces that follow ^ or _ are changed.
std::string brace_subsup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if ((c == '^' || c == '_') && i + 1 < s.size()) {
      std::size_t j = skip_ws(s, i + 1);
      if (j < s.size() && s[j] == '{') {
        if (auto end = latex_find_group_end(s, j, '{', '}')) {
          out += c;
          out += '(';
          // Inner scripts are handled by recursion on the group's content, which is shorter than
          // s, so the recursion ends.
          out += brace_subsup(s.substr(j + 1, *end - j - 1));
          out += ')';
          i = *end + 1;
          continue;
        }
      }
    }
    // Reached for ordinary characters and also for a script sign without a complete group: "x^2"
    // passes through unchanged.
    out += c;
    ++i;
  }
  return out;
}

// Handles three forms in turn: \sqrt{x} becomes sqrt(x), \sqrt[3]{x} becomes root(3, x), and \sqrt
// x becomes sqrt(x). A form whose brackets don't close falls through to the next test.
std::string sqrt_pass(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::string_view cmd = "\\sqrt";
  while (i < s.size()) {
    if (!starts_at(s, i, cmd)) {
      out += s[i++];
      continue;
    }
    std::size_t j = i + cmd.size();
    if (j < s.size() && s[j] == '{') {
      if (auto end = latex_find_group_end(s, j, '{', '}')) {
        out += "sqrt(" + s.substr(j + 1, *end - j - 1) + ")";
        i = *end + 1;
        continue;
      }
    }
    if (j < s.size() && s[j] == '[') {
      auto bend = latex_find_group_end(s, j, '[', ']');
      // The radicand's brace must directly follow the closing bracket. In "\sqrt[3]{x}" the
      // bracket closes at index 7 and the group at 10, so the index is the one character at 6 and
      // the radicand starts at 7 + 2 = 9 with length 10 - 7 - 2 = 1.
      if (bend && *bend + 1 < s.size() && s[*bend + 1] == '{') {
        if (auto end = latex_find_group_end(s, *bend + 1, '{', '}')) {
          out +=
              "root(" + s.substr(j + 1, *bend - j - 1) + ", " + s.substr(*bend + 2, *end - *bend - 2) + ")";
          i = *end + 1;
          continue;
        }
      }
    }
    // Without a group, TeX takes just the next token as the argument, so "\sqrt 12" becomes
    // "sqrt(1)2".
    std::size_t k = j;
    while (k < s.size() && s[k] == ' ') ++k;
    // Nothing follows the command, so there is no character to read below and the bare name is
    // written.
    if (k >= s.size()) {
      out += "sqrt";
      i = k;
      continue;
    }
    // One character (a whole UTF-8 sequence) becomes the radicand.
    const std::size_t len = textkit::utf8_step(s, k);
    out += "sqrt(" + s.substr(k, len) + ")";
    i = k + len;
  }
  return out;
}

// "\cmd{...}" → prefix + transformed content + suffix; other occurrences kept.
template <class F>
std::string brace_command(const std::string& s, std::string_view cmd, F f) {
  // The brace must come directly after cmd. That keeps "\text" from matching inside "\textbf{",
  // but it also relies on the caller having removed any whitespace between command and brace.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (starts_at(s, i, cmd) && i + cmd.size() < s.size() && s[i + cmd.size()] == '{') {
      if (auto end = latex_find_group_end(s, i + cmd.size(), '{', '}')) {
        out += f(s.substr(i + cmd.size() + 1, *end - i - cmd.size() - 1));
        i = *end + 1;
        continue;
      }
    }
    // Text that doesn't match moves on by one character, so a command whose group never closes is
    // copied out unchanged.
    out += s[i++];
  }
  return out;
}

// Puts a backslash before each double quote, so the result can stand inside a typst string: say
// "hi" becomes say \"hi\". outside_strings and identifiers both recognise this escape and don't
// end the literal there.
std::string quote_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Every `cmd{a}{b}` of `text` rewritten by `emit(a, b)`; a command without
// both groups stays as written.
template <class Emit>
std::string two_group_rewrite(std::string_view text, std::string_view cmd, Emit emit) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!starts_at(text, i, cmd)) {
      out += text[i++];
      continue;
    }
    // Whitespace is allowed before the first group and again between the two groups, so "\frac{a}
    // {b}" is accepted.
    std::size_t j = skip_ws(text, i + cmd.size());
    std::optional<std::size_t> a_end, b_end;
    std::size_t b_start = 0;
    // The second group is looked for only after the first one has closed. Otherwise b_start keeps
    // its 0, which is never used because the check below leaves first.
    if (j < text.size() && text[j] == '{') a_end = latex_find_group_end(text, j, '{', '}');
    if (a_end) {
      b_start = skip_ws(text, *a_end + 1);
      if (b_start < text.size() && text[b_start] == '{')
        b_end = latex_find_group_end(text, b_start, '{', '}');
    }
    // Scanning resumes at j, behind the command and any whitespace after it, so the loop moves
    // forward and later occurrences are still found. "\frac12" alone therefore keeps its command,
    // and latex_math_to_typst then reports it as not covered.
    if (!a_end || !b_end) {
      out += cmd;
      i = j;
      continue;
    }
    out += emit(text.substr(j + 1, *a_end - j - 1), text.substr(b_start + 1, *b_end - b_start - 1));
    i = *b_end + 1;
  }
  return out;
}

std::string under_over(const std::string& s, std::string_view cmd, char marker) {
  return two_group_rewrite(s, cmd, [&](std::string_view a, std::string_view b) {
    return std::string(b) + marker + "(" + std::string(a) + ")";
  });
}

// Typst reads adjacent letters as one name where LaTeX reads a product, so letters are separated
// here: "ab" becomes "a b" and "2x" becomes "2 x", while words in `known` stay whole. It has to
// run last, when the names the other passes emit are all in place.
std::string identifiers(const std::string& s, const std::unordered_set<std::string>& known) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t i = 0;
  bool in_str = false;
  while (i < s.size()) {
    char c = s[i];
    if (in_str) {
      out += c;
      // The character after a backslash is copied together with it, so an escaped quote inside a
      // literal does not end the string.
      if (c == '\\' && i + 1 < s.size()) {
        out += s[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_str = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_str = true;
      out += c;
      ++i;
      continue;
    }
    // A number is taken as one run of digits and dots. The space before a following letter keeps
    // the two apart, so "3.14r" becomes "3.14 r".
    if (is_digit(c) || c == '.') {
      std::size_t j = i;
      while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
      out.append(s, i, j - i);
      if (j < s.size() && is_alpha(s[j])) out += ' ';
      i = j;
      continue;
    }
    if (is_alpha(c)) {
      std::size_t j = i;
      while (j < s.size() && is_alpha(s[j])) ++j;
      std::string run = s.substr(i, j - i);
      // A single letter is a variable and needs no lookup; a known word goes out in one piece.
      if (run.size() == 1 || known.count(run)) {
        out += run;
      } else {
        std::size_t p = 0;
        bool first = true;
        while (p < run.size()) {
          std::size_t take = 1;
          // Tries the longest known word at p first and settles for one letter when none fits.
          // "alphabeta", left over from "\alpha\beta", becomes "alpha beta", and "inRR" from
          // "\in\R" becomes "in RR". Trying short words first could cut a long name at a shorter
          // word it begins with.
          for (std::size_t len = run.size() - p; len >= 2; --len)
            if (known.count(run.substr(p, len))) {
              take = len;
              break;
            }
          if (!first) out += ' ';
          out.append(run, p, take);
          first = false;
          p += take;
        }
      }
      // A field access (".c" of "dot.c") belongs to the symbol name.
      while (j + 1 < s.size() && s[j] == '.' && is_alpha(s[j + 1])) {
        std::size_t k = j + 1;
        while (k < s.size() && is_alpha(s[k])) ++k;
        out.append(s, j, k - j);
        j = k;
      }
      // A digit directly after letters would be read as part of the name, so "x2" becomes "x 2".
      if (j < s.size() && is_digit(s[j])) out += ' ';
      i = j;
      continue;
    }
    // Operators, brackets, whitespace and the bytes of non-ASCII characters are copied one by one,
    // which keeps multi-byte characters intact.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Gives a copy of the table in the order in which it is applied, longest command first. A command
// can appear more than once, and then the first row is the one that takes effect.
std::vector<std::pair<std::string, std::string>> latex_command_rows() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : command_table()) out.emplace_back(r.command, r.replacement);
  return out;
}

// Lists the one-argument commands in table order. The name is empty for the sizing commands.
// \mathbf is not among the rows, since the driver converts it in a separate step.
std::vector<std::pair<std::string, std::string>> latex_one_arg_rows() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [c, n] : kOneArg) out.emplace_back(c, n);
  return out;
}

// Counts nesting depth from open_pos, which must be the position of an opening delimiter. For
// "{a{b}c}" from 0 the depth goes 1, 2, 1, 0 and the result is 6, the index of the closing brace
// itself. An unclosed group, or a start beyond the end, gives nullopt.
std::optional<std::size_t> latex_find_group_end(std::string_view text, std::size_t open_pos, char open,
                                                char close) {
  int depth = 0;
  for (std::size_t i = open_pos; i < text.size(); ++i) {
    if (text[i] == open)
      ++depth;
    else if (text[i] == close) {
      --depth;
      if (depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Counts the backslashes directly before pos. An odd count means the last one escapes this
// character; an even count means they pair up among themselves. So the quote in \" is escaped and
// the one in \\" is not.
bool latex_is_escaped(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos > n && text[pos - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

std::vector<std::string> latex_split_rows(std::string_view body) {
  std::vector<std::string> rows;
  std::size_t i = 0;
  while (true) {
    std::size_t p = body.find("\\\\", i);
    // A missing separator makes the piece run to the end of the body, so the last row needs no
    // closing \\.
    std::string piece = latex_math_trim(body.substr(i, p == std::string_view::npos ? std::string_view::npos : p - i));
    if (!piece.empty()) rows.push_back(std::move(piece));
    if (p == std::string_view::npos) break;
    i = p + 2;
  }
  return rows;
}

std::string latex_matrix(std::string_view body, int delim_index) {
  // The order has to match the `mats` list in latex_environments, which passes its own index as
  // delim_index.
  static const char* const delims[] = {"delim: #none", "delim: \"(\"",  "delim: \"[\"",
                                       "delim: \"|\"", "delim: \"||\"", "delim: \"{\""};
  // An index outside 0 to 5 is moved to the nearest end instead of reading beyond the array.
  const char* delim = delims[std::clamp(delim_index, 0, 5)];
  auto rows = latex_split_rows(body);
  // With no rows, the comma and cell list are left out, so the call has no dangling comma.
  if (rows.empty()) return std::string("mat(") + delim + ")";
  std::string joined;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) joined += "; ";
    std::size_t i = 0;
    bool first = true;
    while (true) {
      std::size_t p = rows[r].find('&', i);
      // The separator is written even when the next cell is empty, so "a & & b" still counts three
      // cells and the columns stay lined up.
      if (!first) joined += ", ";
      joined += latex_math_trim(std::string_view(rows[r]).substr(i, p == std::string::npos ? std::string::npos : p - i));
      first = false;
      if (p == std::string::npos) break;
      i = p + 1;
    }
  }
  return std::string("mat(") + delim + ", " + joined + ")";
}

std::string latex_remove_command(std::string_view text, std::string_view command) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The character after the command must not be a letter, so removing \left turns "\left(" into
    // "(" but leaves "\leftarrow" alone.
    if (starts_at(text, i, command) &&
        (i + command.size() >= text.size() || !is_alpha(text[i + command.size()]))) {
      i += command.size();
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Writes name(content) when a brace group follows and only the name otherwise. With an empty name,
// as the sizing commands have, "\bigl(" simply becomes "(" and the delimiter remains.
std::string latex_one_arg(std::string_view text, std::string_view command, std::string_view name) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!starts_at(text, i, command)) {
      out += text[i++];
      continue;
    }
    std::size_t j = i + command.size();
    // The command ends the text, so there is no next character to look at; the tests below read
    // text[j] and depend on this one.
    if (j >= text.size()) {
      out += name;
      i = j;
      continue;
    }
    // A letter here means a longer command that only shares the prefix. Without this test the
    // short command \r would turn "\rho" into "circleho".
    if (is_alpha(text[j])) {
      out += text[i++];
      continue;
    }
    if (text[j] == '{') {
      if (auto end = latex_find_group_end(text, j, '{', '}')) {
        out += std::string(name) + "(" + std::string(text.substr(j + 1, *end - j - 1)) + ")";
        i = *end + 1;
        continue;
      }
    }
    out += name;
    i = j;
  }
  return out;
}

// Puts both groups into one call, so \frac{a}{b} becomes frac(a, b).
std::string latex_two_arg(std::string_view text, std::string_view command, std::string_view name) {
  return two_group_rewrite(text, command, [&](std::string_view a, std::string_view b) {
    return std::string(name) + "(" + std::string(a) + ", " + std::string(b) + ")";
  });
}

// Replaces each \begin{name}...\end{name} by its typst form and copies the text between them. The
// first environment that is unsupported or has no end stops the whole conversion, since half a
// formula would be of no use.
MathConversion latex_environments(std::string_view text) {
  const std::string_view begin = "\\begin{";
  if (text.find(begin) == std::string_view::npos) return good(std::string(text));
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!starts_at(text, i, begin)) {
      out += text[i++];
      continue;
    }
    std::size_t name_start = i + begin.size();
    std::size_t close = text.find('}', name_start);
    if (close == std::string_view::npos) return fail("\\begin{ 缺少配对 `}`");
    std::string name(text.substr(name_start, close - name_start));
    std::string bmark = "\\begin{" + name + "}", emark = "\\end{" + name + "}";
    std::size_t body_start = close + 1, p = body_start;
    // Only environments of the same name change the depth. This way an inner matrix inside a
    // matrix does not supply the \end of the outer one, and environments with other names simply
    // stay part of the body.
    int depth = 1;
    std::optional<std::size_t> body_end;
    // The search ends once the rest is too short to hold the end marker, and body_end then stays
    // empty.
    while (p + emark.size() <= text.size()) {
      if (starts_at(text, p, bmark)) {
        ++depth;
        p += bmark.size();
      } else if (starts_at(text, p, emark)) {
        if (depth == 1) {
          body_end = p;
          break;
        }
        --depth;
        p += emark.size();
      } else {
        ++p;
      }
    }
    if (!body_end) return fail("\\begin{" + name + "} 缺少配对 \\end");
    std::string_view body = text.substr(body_start, *body_end - body_start);
    // A name's position here is the delimiter index given to latex_matrix: pmatrix is 1, which
    // selects "(". The two lists have to be changed together.
    static const char* const mats[] = {"matrix", "pmatrix", "bmatrix", "vmatrix", "Vmatrix", "Bmatrix"};
    std::string converted;
    auto mat = std::find(std::begin(mats), std::end(mats), name);
    if (mat != std::end(mats)) {
      converted = latex_matrix(body, static_cast<int>(mat - std::begin(mats)));
    } else if (name == "array") {
      std::size_t k = skip_ws(body, 0);
      std::string_view rest = body;
      // The column specification, such as {cc}, is no cell content and is skipped. An array
      // without one keeps its whole body. Arrays draw no delimiters in LaTeX, hence index 0.
      if (k < body.size() && body[k] == '{')
        if (auto end = latex_find_group_end(body, k, '{', '}')) rest = body.substr(*end + 1);
      converted = latex_matrix(rest, 0);
    } else if (name == "cases") {
      std::string joined;
      auto rows = latex_split_rows(body);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) joined += ", ";
        std::size_t a = 0;
        bool first = true;
        while (true) {
          std::size_t q = rows[r].find('&', a);
          if (!first) joined += ' ';
          joined +=
              latex_math_trim(std::string_view(rows[r]).substr(a, q == std::string::npos ? std::string::npos : q - a));
          first = false;
          if (q == std::string::npos) break;
          a = q + 1;
        }
      }
      converted = "cases(" + joined + ")";
    } else if (name == "aligned" || name == "align" || name == "align*") {
      auto inner = latex_environments(body);
      if (!inner.ok) return inner;
      // The numbering marks are removed before splitting, so a last row that holds nothing but
      // \notag turns empty and is dropped.
      std::string b = latex_remove_command(inner.text, "\\nonumber");
      b = latex_remove_command(b, "\\notag");
      auto rows = latex_split_rows(b);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // A single backslash before the newline is the typst line break. The & signs in the rows
        // stay, because typst uses them as alignment points too.
        if (r) converted += " \\\n";
        converted += rows[r];
      }
    } else if (name == "equation" || name == "equation*" || name == "gather" || name == "gather*") {
      return fail("不支持的 LaTeX 环境: " + name + "（typst 对齐语义不同）");
    } else {
      return fail("不支持的 LaTeX 环境: " + name);
    }
    out += converted;
    // Continues behind the end marker, so converted text is not scanned again for environments.
    i = *body_end + emark.size();
  }
  return good(std::move(out));
}

// Applies the passes in an order that several of them rely on. Before moving or adding a step,
// check what text it expects from the earlier ones and which commands a later step would catch by
// prefix.
MathConversion latex_math_to_typst(std::string_view latex) {
  std::string s = latex_math_trim(latex);
  if (s.empty()) return fail("空公式");
  if (s.find("\\newcommand") != std::string::npos || s.find("\\def ") != std::string::npos)
    return fail("不支持自定义命令（\\newcommand / \\def）");
  // The patterns are compiled once and kept for later calls, because building a std::regex is
  // costly. In `sci`, the leading \b keeps digits that belong to a name or script from matching:
  // "x_2e5" is not taken as a number.
  static const std::regex cmd_space(R"(\\([A-Za-z]+)\s+\{)");
  static const std::regex sci(R"(\b(\d+(?:\.\d+)?)[eE]([+-]?)(\d+)\b)");
  static const std::regex tight(R"(\s+([_^])\s*)");
  // Closes the gap in "\text {a}" or "\begin {cases}", because brace_command, latex_one_arg and
  // the \begin{ marker expect the brace directly after the name.
  s = std::regex_replace(s, cmd_space, "\\$1{");
  auto env = latex_environments(s);
  if (!env.ok) return env;
  s = std::move(env.text);
  // "\tag{...}" (never "\tag*") goes: display tags were taken out before.
  s = brace_command(s, "\\tag", [](const std::string&) { return std::string(); });
  // All four fraction commands lead to the same typst function, so the differences in display size
  // between them are given up.
  for (const char* f : {"\\frac", "\\dfrac", "\\tfrac", "\\cfrac"}) s = latex_two_arg(s, f, "frac");
  s = sqrt_pass(s);
  // The content becomes a string literal, so outside_strings and identifiers leave its letters and
  // spaces alone instead of spacing out the words.
  s = brace_command(s, "\\text", [](const std::string& c) { return "\"" + quote_escape(c) + "\""; });
  for (const auto& [c, n] : kOneArg) s = latex_one_arg(s, c, n);
  s = latex_one_arg(s, "\\mathbf", "bold");
  // The name is written as a string, since identifiers() would otherwise separate its letters:
  // \operatorname{rank} becomes upright("rank").
  s = brace_command(s, "\\operatorname",
                    [](const std::string& c) { return "upright(\"" + quote_escape(c) + "\")"; });
  // Keeps only the content of the box; the frame is not carried over.
  s = brace_command(s, "\\boxed", [](const std::string& c) { return c; });
  s = latex_two_arg(s, "\\binom", "binom");
  s = under_over(s, "\\underset", '_');
  s = under_over(s, "\\overset", '^');
  // The delimiters themselves stay. This must happen before the command table runs: \le is a
  // prefix of \left, and "\left(" would become "<=ft(".
  for (std::string_view lr : {std::string_view("\\left"), std::string_view("\\right")})
    s = latex_remove_command(s, lr);
  // Runs only after the commands with arguments are gone, because short rows match the start of
  // longer commands: \o would change "\overline" and "\operatorname". Replacements contain no
  // backslash, so a later row can't match inside the output of an earlier one.
  for (const auto& row : command_table()) replace_all(s, row.command, row.replacement);
  // Writes exponent notation as a power of ten: 2e5 becomes 2 times 10^5 and 1.5e-3 becomes 1.5
  // times 10^(-3). It has to come before identifiers(), which would split 2e5 into "2 e 5". A plus
  // sign is dropped.
  s = outside_strings(s, [](const std::string& part) {
    std::string r;
    auto begin = std::sregex_iterator(part.begin(), part.end(), sci);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      r.append(part, last, static_cast<std::size_t>(m.position(0)) - last);
      // A negative exponent gets parentheses so that the sign and the digits are raised together.
      if (m[2].str() == "-")
        r += m[1].str() + " times 10^(-" + m[3].str() + ")";
      else
        r += m[1].str() + " times 10^" + m[3].str();
      last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    r.append(part, last, std::string::npos);
    return r;
  });
  s = brace_subsup(s);
  // Removes the whitespace around a script sign that has a space before it, so "sum _(i)" becomes
  // "sum_(i)". Literals are left out, because spaces in quoted text have to stay.
  s = outside_strings(s, [](const std::string& part) { return std::regex_replace(part, tight, "$1"); });
  {
    std::string r;
    r.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        char n = s[i + 1];
        // The double backslash is tested first and consumed as a pair. Otherwise its second half
        // would join the next character, and the comma in "\\," would become a thin space.
        if (n == '\\') {
          r += " \\ ";
          i += 2;
          continue;
        }
        const char* rep = n == ','   ? " thin "
                          : n == ';' ? " thick "
                          : n == ':' ? " med "
                          : n == '!' ? ""
                          : n == ' ' ? " "
                                     : nullptr;
        // An empty replacement still counts as a match, which is how \! vanishes; only nullptr
        // means that no case applied. Then the backslash is copied as it is, together with
        // whatever follows it.
        if (rep) {
          r += rep;
          i += 2;
          continue;
        }
      }
      r += s[i++];
    }
    s = std::move(r);
  }
  // Looks at the first backslash that is left. A letter after it means a command that no step
  // translated, and its name goes into the reason. A backslash before something else, such as a
  // space or newline, is a typst line break or escape and passes.
  std::size_t bs = s.find('\\');
  if (bs != std::string::npos && bs + 1 < s.size() && is_alpha(s[bs + 1])) {
    std::size_t e = bs + 1;
    while (e < s.size() && is_alpha(s[e])) ++e;
    return fail("未覆盖的 LaTeX 命令: \\" + s.substr(bs + 1, e - bs - 1));
  }
  // The set is rebuilt on each call from the fixed words and the letter runs of both tables, so
  // the name in a new table row is kept whole without further changes.
  std::unordered_set<std::string> known(std::begin(kKnownWords), std::end(kKnownWords));
  for (const auto& row : command_table()) add_letter_runs(known, row.replacement);
  for (const auto& [c, n] : kOneArg) add_letter_runs(known, n);
  // binom is written by latex_two_arg and appears in none of the lists. Without this entry it
  // would come out as "b in o m", because "in" is a known word.
  known.insert("binom");
  return good(identifiers(s, known));
}

}  // namespace varo::typst
