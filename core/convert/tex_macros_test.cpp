/*
 * Feeds short LaTeX sources to tex_expand_macros and compares the whole returned text, so that
 * removed definitions, swallowed blanks and untouched verbatim text are all pinned down. The first
 * two tests are tables of cases for commands and environments, where the default limits must not
 * be reached. The third lowers the limits and runs sources that would expand without end, checking
 * what is kept around the stop. The last goes through tex_text_to_markdown and checks that the
 * reader works on the expanded text.
 */
#include "core/convert/tex_macros.h"

#include <gtest/gtest.h>

#include "core/convert/latex.h"

namespace varo {
namespace {

TEST(TexMacros, Expansion) {
  struct Case {
    const char* name;
    const char* tex;
    const char* expected;
  };
  // The blank after a control word goes with it, so "\prog is" gives "Varois", while "\prog{}"
  // leaves its braces in the text. When the body ends in an unknown command the blank has to stay:
  // "\a y" with the body "x\par" gives "x\par y", as "x\pary" would name another command. A blank
  // line after a macro survives as a paragraph break.
  const Case cases[] = {
      {"no arguments", "\\newcommand{\\prog}{Varo}use \\prog{} and \\prog.", "use Varo{} and Varo."},
      {"blank after a control word is not text", "\\newcommand\\prog{Varo}\\prog is", "Varois"},
      {"arguments", "\\newcommand{\\pair}[2]{(#1, #2)}\\pair{a}{b} \\pair x y", "(a, b) (x, y)"},
      {"default used and given", "\\newcommand{\\hi}[2][Hello]{#1, #2!}\\hi{Ann} \\hi[Bye]{Bo}",
       "Hello, Ann! Bye, Bo!"},
      {"renewcommand replaces", "\\newcommand{\\a}{one}\\renewcommand{\\a}{two}\\a", "two"},
      {"providecommand keeps the first", "\\newcommand{\\a}{one}\\providecommand{\\a}{two}\\a", "one"},
      {"starred form", "\\newcommand*{\\a}[1]{<#1>}\\a{x}", "<x>"},
      {"def with parameters", "\\def\\sq#1#2{[#1|#2]}\\sq{a}{b}", "[a|b]"},
      {"def without braces around the body name", "\\def\\x {X}\\x", "X"},
      {"a body ending in a command", "\\newcommand{\\b}{B}\\newcommand{\\a}{x\\b}\\a y", "xBy"},
      {"a body ending in an unknown command", "\\newcommand{\\a}{x\\par}\\a y \\a\\b", "x\\par y x\\par\\b"},
      {"nested macros", "\\newcommand{\\b}{B}\\newcommand{\\a}{<\\b>}\\a", "<B>"},
      {"later definition used at expansion", "\\newcommand{\\a}{\\b}\\newcommand{\\b}{late}\\a", "late"},
      {"hash doubled", "\\newcommand{\\h}{a##b}\\h", "a#b"},
      {"control sequence argument", "\\newcommand{\\w}[1]{(#1)}\\w\\alpha", "(\\alpha)"},
      {"math operator", "\\DeclareMathOperator{\\Tr}{Tr}$\\Tr A$", "$\\operatorname{Tr}A$"},
      {"math macro", "\\newcommand{\\R}{\\mathbb{R}}$x\\in\\R$", "$x\\in\\mathbb{R}$"},
      {"chinese body", "\\newcommand{\\zh}[1]{中文：#1}\\zh{测试}", "中文：测试"},
      {"paragraph break kept after a macro", "\\newcommand{\\a}{A}\\a\n\nB", "A\n\nB"},
      {"verbatim untouched", "\\newcommand{\\a}{A}\\begin{verbatim}\\a\\end{verbatim}\\verb|\\a| \\a",
       "\\begin{verbatim}\\a\\end{verbatim}\\verb|\\a| A"},
      {"internal code left to the reader", "\\def\\x{\\@foo}\\x", "\\def\\x{\\@foo}\\x"},
      {"structural redefinition left", "\\renewcommand{\\section}[1]{X}\\section{T}",
       "\\renewcommand{\\section}[1]{X}\\section{T}"},
      {"delimited parameters left", "\\def\\d#1.{(#1)}\\d a.", "\\def\\d#1.{(#1)}\\d a."},
      {"escaped braces in a body", "\\newcommand{\\br}{\\{x\\}}\\br", "\\{x\\}"},
  };
  for (const auto& c : cases) {
    const TexMacroResult r = tex_expand_macros(c.tex);
    EXPECT_EQ(r.text, c.expected) << c.name;
    // A stop would leave the note and unexpanded text in the result, so sources this small must
    // stay within the default limits.
    EXPECT_FALSE(r.stopped) << c.name;
  }
}

TEST(TexMacros, UserEnvironments) {
  struct Case {
    const char* name;
    const char* tex;
    const char* expected;
  };
  // A blank after "\begin{note}" is text, unlike one after a control word, so "< x >" keeps both.
  // If the begin code opens a verbatim environment, the body is copied untouched: "\a" stays there
  // and becomes "A" only after the end. A "\lstnewenvironment" turns into lstlisting with just the
  // language taken from its "\lstset"; frame and numbers do not show in the output, and an "@"
  // command in its end code does not hold the definition back.
  const Case cases[] = {
      {"begin and end code", "\\newenvironment{note}{<}{>}\\begin{note}x\\end{note}", "<x>"},
      {"blanks after begin are text", "\\newenvironment{note}{<}{>}\\begin{note} x \\end{note}", "< x >"},
      {"arguments in the begin code", "\\newenvironment{box}[2]{[#1|#2:}{]}\\begin{box}{a}{b}x\\end{box}",
       "[a|b:x]"},
      {"optional argument default and given",
       "\\newenvironment{warn}[1][Note]{#1: }{.}\\begin{warn}a\\end{warn} \\begin{warn}[Tip]b\\end{warn}",
       "Note: a. Tip: b."},
      {"starred definition and spaced name", "\\newenvironment*{ note }{(}{)}\\begin{note}x\\end{note}",
       "(x)"},
      {"nested uses", "\\newenvironment{n}{<}{>}\\begin{n}a\\begin{n}b\\end{n}c\\end{n}", "<a<b>c>"},
      {"renewenvironment replaces", "\\newenvironment{n}{<}{>}\\renewenvironment{n}{[}{]}\\begin{n}x\\end{n}",
       "[x]"},
      {"macros inside the code", "\\newcommand{\\T}{Tip}\\newenvironment{t}{\\T: }{}\\begin{t}go\\end{t}",
       "Tip: go"},
      {"wraps a known environment",
       "\\newenvironment{myquote}{\\begin{quote}\\textbf{Q.} }{\\end{quote}}\\begin{myquote}x\\end{myquote}",
       "\\begin{quote}\\textbf{Q.} x\\end{quote}"},
      {"other environments pass", "\\newenvironment{n}{<}{>}\\begin{itemize}\\item a\\end{itemize}",
       "\\begin{itemize}\\item a\\end{itemize}"},
      {"structural redefinition left", "\\renewenvironment{abstract}{A}{B}\\begin{abstract}x\\end{abstract}",
       "\\renewenvironment{abstract}{A}{B}\\begin{abstract}x\\end{abstract}"},
      {"internal code left", "\\newenvironment{n}{\\@x}{}\\begin{n}y\\end{n}",
       "\\newenvironment{n}{\\@x}{}\\begin{n}y\\end{n}"},
      {"verbatim body untouched",
       "\\newcommand{\\a}{A}\\newenvironment{n}{<}{>}\\begin{verbatim}\\begin{n}\\a\\end{n}\\end{verbatim}",
       "\\begin{verbatim}\\begin{n}\\a\\end{n}\\end{verbatim}"},
      {"environment opening a verbatim one",
       "\\newcommand{\\a}{A}\\newenvironment{code}{\\begin{Verbatim}[frame=single]}{\\end{Verbatim}}"
       "\\begin{code}\n\\a \\end{x}\n\\end{code} \\a",
       "\\begin{Verbatim}[frame=single]\n\\a \\end{x}\n\\end{Verbatim} A"},
      {"chinese", "\\newenvironment{注}{【注】}{。}\\begin{注}内容\\end{注}", "【注】内容。"},
      {"listing environment",
       "\\newcommand{\\a}{A}\\lstnewenvironment{py}{\\lstset{language=Python}}{}\\begin{py}\n\\a\n\\end{py}",
       "\\begin{lstlisting}[language=Python]\n\\a\n\\end{lstlisting}"},
      {"listing environment with its language as argument",
       "\\lstnewenvironment{code}[1][C]{\\lstset{frame=single,language={#1},numbers=left}}{\\global\\@x}"
       "\\begin{code}[Rust]x\\end{code}\\begin{code}y\\end{code}",
       "\\begin{lstlisting}[language={Rust}]x\\end{lstlisting}\\begin{lstlisting}[language={C}]y\\end{"
       "lstlisting}"},
  };
  for (const auto& c : cases) {
    const TexMacroResult r = tex_expand_macros(c.tex);
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_FALSE(r.stopped) << c.name;
  }
}

TEST(TexMacros, RunawayMacrosStopAtALimit) {
  struct Case {
    const char* name;
    const char* tex;
  };
  // The cases run into different limits. "\loop" adds one "x" per expansion, so the count of 5000
  // is reached long before 1 MiB of text. "\g{#1#1}" doubles its argument: 20 expansions turn one
  // byte into 2^20, so there the byte limit comes first.
  const Case cases[] = {
      {"calls itself", "before \\def\\loop{x\\loop}\\loop after"},
      {"doubles itself", "before \\newcommand{\\a}{\\a\\a}\\a after"},
      {"two call each other", "before \\newcommand{\\a}{\\b}\\newcommand{\\b}{\\a}\\a after"},
      {"argument grows", "before \\newcommand{\\g}[1]{\\g{#1#1}}\\g{x} after"},
      {"environment opens itself", "before \\newenvironment{a}{x\\begin{a}}{}\\begin{a} after"},
      {"environment ends into itself", "before \\newenvironment{a}{}{\\end{a}}\\begin{a}y\\end{a} after"},
  };
  // Far below the defaults of 100000 expansions and 32 MiB, so each case stops early; the check
  // after the loop covers the defaults.
  TexMacroLimits limits;
  limits.max_expansions = 5000;
  limits.max_bytes = 1 << 20;
  for (const auto& c : cases) {
    const TexMacroResult r = tex_expand_macros(c.tex, limits);
    EXPECT_TRUE(r.stopped) << c.name;
    // Text read before the stop stays in the result instead of being lost with the runaway call.
    EXPECT_TRUE(r.text.starts_with("before ")) << c.name;
    // The note may stand anywhere here, since the amount of text before it depends on the case and
    // the limit reached.
    EXPECT_NE(r.text.find(kTexMacroLimitNote), std::string::npos) << c.name;
    // The source's own text after the runaway call is kept.
    EXPECT_TRUE(r.text.ends_with("after")) << c.name;
    // The bound is twice max_bytes, which leaves room for the note and the kept rest on top of the
    // text produced.
    EXPECT_LT(r.text.size(), std::size_t{2} << 20) << c.name;
  }
  // The default limits end too.
  EXPECT_TRUE(tex_expand_macros("\\def\\loop{\\loop\\loop}\\loop").stopped);
}

TEST(TexMacros, ReaderSeesExpandedText) {
  // The body of "\row" holds "&" and "\\", so the table comes out right only if the macro is
  // expanded before the reader splits cells and rows.
  const ReaderOutput r = tex_text_to_markdown(
      "\\documentclass{article}\n\\newcommand{\\prog}{Varo}\n\\newcommand{\\term}[1]{\\textbf{#1}}\n"
      "\\newcommand\\row[1]{R#1 & cell #1 \\\\}\n\\title{About \\prog}\n\\begin{document}\n"
      "\\section{\\prog{} basics}\nThe \\term{workbench} reads files.\n\n"
      "\\begin{tabular}{ll}\nA & B \\\\\n\\row{1}\n\\row{2}\n\\end{tabular}\n\\end{document}\n");
  EXPECT_EQ(r.title, std::optional<std::string>("About Varo"));
  // The braces left by "\prog{}" must vanish in the reader. The heading's level stays open,
  // because "## Varo basics" contains the same text.
  EXPECT_NE(r.markdown.find("# Varo basics"), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("The **workbench** reads files."), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("| R1 | cell 1 |"), std::string::npos) << r.markdown;
  EXPECT_NE(r.markdown.find("| R2 | cell 2 |"), std::string::npos) << r.markdown;
}

}  // namespace
}  // namespace varo
