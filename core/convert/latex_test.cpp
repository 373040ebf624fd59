/*
 * Feeds small LaTeX sources to the converter and compares the result with exact Markdown, so blank
 * lines and the final line feed count as much as the words. Comment stripping is tested alone,
 * then metadata, the body, and the source's own environments and theorem counters. A whole paper
 * then checks these together, where the order of the results matters. The last tests give deeply
 * nested, unbalanced or self-calling input, which has to end with bounded output.
 */
#include "core/convert/latex.h"
#include "core/convert/tex_macros.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

// Drops the title, authors and year, so a test that needs them calls tex_text_to_markdown itself.
std::string md_of(std::string_view tex) { return tex_text_to_markdown(tex).markdown; }

// Stripping runs here without conversion, so the expected strings are still LaTeX.
TEST(Latex, CommentStripping) {
  struct Case {
    const char* name;
    const char* tex;
    const char* expected;
  };
  // A comment takes its line feed and the next line's indent with it, so "a%x", line feed, "  b"
  // gives "ab", while a blank line after the comment still breaks the paragraph. A percent sign
  // stays when it is escaped or stands in verbatim text. That includes the code and py
  // environments, which the source itself defines, so the stripper has to take note of definitions
  // as well as the built-in names.
  const Case cases[] = {
      {"joins next line", "a%x\n  b\n", "ab\n"},
      {"blank after comment breaks", "a%x\n\nb\n", "a\n\nb\n"},
      {"escaped percent", "50\\% off\n", "50\\% off\n"},
      {"verbatim keeps percent", "\\begin{verbatim}\n% kept\n\\end{verbatim}\n",
       "\\begin{verbatim}\n% kept\n\\end{verbatim}\n"},
      {"inline verbatim", "\\verb|a%b| c % gone\n", "\\verb|a%b| c "},
      {"environments defined as verbatim keep percent",
       "\\newenvironment{code}{\\begin{Verbatim}}{\\end{Verbatim}}\\lstnewenvironment{py}[1][]{}{}\n"
       "\\begin{code}\n% kept\n\\end{code}\n\\begin{py}[x]\na % kept\n\\end{py}\ngone % x\n",
       "\\newenvironment{code}{\\begin{Verbatim}}{\\end{Verbatim}}\\lstnewenvironment{py}[1][]{}{}\n"
       "\\begin{code}\n% kept\n\\end{code}\n\\begin{py}[x]\na % kept\n\\end{py}\ngone "},
      {"lstlisting same line", "\\begin{lstlisting}x%y\\end{lstlisting} z%w\n",
       "\\begin{lstlisting}x%y\\end{lstlisting} z"},
  };
  // EXPECT carries on after a mismatch, so one run reports every failing row, and the name tells
  // which row it was.
  for (const auto& c : cases) EXPECT_EQ(tex_strip_comments(c.tex), c.expected) << c.name;
}

TEST(Latex, Metadata) {
  // The preamble packs in the awkward forms: a short title in brackets, a \thanks inside the
  // title, a second \title, an affiliation after a line break, and a stray comma before \and.
  const ReaderOutput r = tex_text_to_markdown(
      "\\documentclass{article}\n\\title[short]{First \\textbf{Title}\\thanks{x}}\n\\title{Second}\n"
      "\\author{Ann Lee\\\\ Dept \\and Bo Chen, \\and \\textit{张三}}\n\\date{May 3, 2019}\n"
      "\\newtheorem{thm}{Satz}\n\\begin{document}\n\\begin{thm}[Euler] "
      "x\\end{thm}\n\\end{document}\nafter\n");
  // The first \title wins. Its bracketed short form and the \thanks go, and the bold markup is
  // flattened to plain text.
  EXPECT_EQ(r.title, std::optional<std::string>("First Title"));
  EXPECT_EQ(r.authors, (std::vector<std::string>{"Ann Lee", "Bo Chen", "张三"}));
  // Only the year is taken from the free-form date; the 3 in "May 3, 2019" must not be picked up.
  EXPECT_EQ(r.year, std::optional<std::int32_t>(2019));
  // The theorem declared in the preamble supplies both the word Satz and the number, and the text
  // after \end{document} is left out.
  EXPECT_EQ(r.markdown, "**Satz 1 (Euler).** x\n");

  // In this author style one name block can hold several people, parted by commas and "and", while
  // the affiliation sits in a block of its own.
  const ReaderOutput ieee = tex_text_to_markdown(
      "\\author{\\IEEEauthorblockN{A. One, B. Two and C. Three}\n\\IEEEauthorblockA{\\textit{Univ}\\\\ "
      "City}\n"
      "\\and \\IEEEauthorblockN{D. Four\\\\ \\textit{Lab}}}\n\\begin{document}\\end{document}");
  // "A. One, B. Two and C. Three" yields three authors from one block. The affiliation block adds
  // none, and the line break in the last block cuts off the lab.
  EXPECT_EQ(ieee.authors, (std::vector<std::string>{"A. One", "B. Two", "C. Three", "D. Four"}));
}

// Each row is a complete source of its own, so heading shifts, footnote numbers and counters start
// afresh with each one.
TEST(Latex, Body) {
  struct Case {
    const char* name;
    const char* tex;
    const char* expected;
  };
  // Heading depth depends on the whole source: \section is level 1 alone, but level 2 once a
  // \chapter appears, and \part pushes \subparagraph to level 6. Constructs that Markdown can't
  // express, such as \multicolumn or tikzpicture, are kept whole in a latex fence, whereas an
  // unknown command just gives way to its argument. Footnotes are numbered in order and collected
  // at the end. A longtable's repeated heads and feet are dropped, so the header row appears once.
  // The decomposed row expects a base letter followed by a combining mark, hence the raw bytes.
  const Case cases[] = {
      {"section levels plain", "\\section*{Intro}\\paragraph{P}\\subsubsection{S}",
       "# Intro\n\n#### P\n\n### S\n"},
      {"with chapter", "\\chapter{C}\\section{S}", "# C\n\n## S\n"},
      {"with part", "\\part{P}\\subparagraph{S}", "# P\n\n###### S\n"},
      {"quotes and dashes", "``a'' `b' -- c --- d's {\\tt ``x''}", "“a” ‘b' – c — d's ``` ``x'' ```\n"},
      {"math", "$x\\label{eq1}=1$ and $$y$$ and a lone $ sign",
       "$x=1$ and\n\n$$\ny\n$$\n\nand a lone \\$ sign\n"},
      {"accents", "\\'e \\'{e} \\c{c} \\'{\\i} \\H{o} \\\"u \\aa\\ \\o", "é é ç í ő ü å ø\n"},
      {"decomposed", "\\'x \\v{\\i} \\d{a}", "x\xCC\x81 i\xCC\x8C a\xCC\xA3\n"},
      {"citations", "\\cite[see][p.~5]{a, b} \\citep{x} \\nocite{y}.", "[see a, b, p. 5] [x] .\n"},
      {"footnotes", "A\\footnote{one}B\\footnote{two}", "A[^1]B[^2]\n\n[^1]: one\n\n[^2]: two\n"},
      {"verb", "\\verb|a{b| and \\verb|abc", "`a{b` and `abc`\n"},
      {"url", "\\url{https://x.org/a\\_b} \\url{a\\_b} \\href{https://x.org}{X}",
       "<https://x.org/a_b> [a_b](a_b) [X](https://x.org)\n"},
      {"input", "\\input{ch1}", "［未展开的引入文件：\\input{ch1}］\n"},
      {"unknown command", "\\foo{bar} \\definecolor{x}{rgb}{1,0,0}\\footnotemark[2]", "bar\n"},
      {"refs", "see \\ref{f} and \\eqref{e}", "see [f] and (e)\n"},
      {"fonts", "\\emph{e} \\textbf{b} {\\bf s} {\\em t} \\texttt{x--y}", "*e* **b** **s** *t* `x--y`\n"},
      {"itemize", "\\begin{itemize}\\item a\\item b\\end{itemize}", "- a\n- b\n"},
      {"enumerate options", "\\begin{enumerate}[label=(a)]\\item x\\end{enumerate}", "1. x\n"},
      {"description", "\\begin{description}\\item[Term] text\\end{description}", "- **Term** — text\n"},
      {"text before items", "\\begin{itemize}pre\\item a\\end{itemize}", "pre\n\n- a\n"},
      {"nested items",
       "\\begin{itemize}\\item a\\begin{itemize}\\item b\\end{itemize}{\\item c}\\end{itemize}",
       "- a\n  - b\n\n  c\n"},
      {"theorem", "\\begin{theorem}[Fermat] x\\end{theorem}", "**Theorem (Fermat).** x\n"},
      {"lemma star", "\\begin{lemma*}y\\end{lemma*}\\begin{Lemma}z\\end{Lemma}",
       "**Lemma.** y\n\n```latex\n\\begin{Lemma}z\\end{Lemma}\n```\n"},
      {"proof", "\\begin{proof}p\\end{proof}", "*Proof.* p\n"},
      {"lstlisting", "\\begin{lstlisting}[language={[LaTeX]TeX}]\nx\n\\end{lstlisting}", "```tex\nx\n```\n"},
      {"minted", "\\begin{minted}{Mermaid}\ngraph\n\\end{minted}", "```mermaid\ngraph\n```\n"},
      {"tabular",
       "\\begin{tabular}{|l|r|}\\hline a & b \\\\ \\hline c & \\textbf{d} \\\\ \\hline\\end{tabular}",
       "| a | b |\n|---|---|\n| c | **d** |\n"},
      {"multicolumn", "\\begin{tabular}{ll}\\multicolumn{2}{c}{x}\\end{tabular}",
       "```latex\n\\begin{tabular}{ll}\\multicolumn{2}{c}{x}\\end{tabular}\n```\n"},
      {"figure", "\\begin{figure}\\centering\\includegraphics[width=3cm]{a.png}\\caption{Cap}\\end{figure}",
       "![](a.png)\n\nCap\n"},
      {"table float", "\\begin{table}\\begin{tabular}{l}h\\\\ v\\end{tabular}\\caption{T}\\end{table}",
       "T\n\n| h |\n|---|\n| v |\n"},
      {"align", "\\begin{align}a&=b\\label{x}\\end{align}", "$$\n\\begin{align}a&=b\\end{align}\n$$\n"},
      {"unknown env", "\\begin{tikzpicture}\\draw;\\end{tikzpicture}",
       "```latex\n\\begin{tikzpicture}\\draw;\\end{tikzpicture}\n```\n"},
      {"comment env", "\\begin{comment}x\\end{comment}y", "y\n"},
      {"quote", "\\begin{quote}q\\end{quote}", "> q\n"},
      {"bibliography",
       "\\begin{thebibliography}{9}\\bibitem{k1} Ref one.\\bibitem[L]{k2} Two.\\end{thebibliography}",
       "- [k1] Ref one.\n- [L] Two.\n"},
      {"line break", "a\\\\[2pt] b\\newline c", "a\\\nb\\\nc\n"},
      {"no document env", "plain text", "plain text\n"},
      {"missing end", "\\begin{document}x", "x\n"},
      {"font selection and registers",
       "\\fontencoding{OT1}\\fontfamily{cmr}\\selectfont A {\\spaceskip=0.2em\\relax B} \\parindent 0pt C",
       "A B C\n"},
      {"spacing primitives", "A\\hskip1em B\\vskip 2pt C\\kern-1pt D", "A B C D\n"},
      {"beamer frames",
       "\\begin{frame}[fragile]{Intro}\nText\n\\end{frame}\n\\begin{frame}\\frametitle{Two}x\\end{frame}",
       "**Intro**\n\nText\n\n**Two**\n\nx\n"},
      {"pandoc anchors", "\\hypertarget{ux5217}{%\n\\section{列表}\\label{ux5217}}", "# 列表\n"},
      {"pandoc highlighting",
       "\\begin{Shaded}\n\\begin{Highlighting}[]\n\\ControlFlowTok{if}\\NormalTok{ x:}\n\\NormalTok{    "
       "}\\BuiltInTok{print}\\NormalTok{(}\\StringTok{\"a\\{\\textquotesingle{}\"}\\NormalTok{)}\n"
       "\\end{Highlighting}\n\\end{Shaded}",
       "```\nif x:\n    print(\"a{'\")\n```\n"},
      {"longtable repeats",
       "\\begin{longtable}{ll}\\caption{Cap}\\\\ \\toprule\nA & B \\\\ \\midrule \\endfirsthead\n"
       "\\toprule A & B \\\\ \\midrule \\endhead\n\\midrule more \\\\ \\endfoot\n\\bottomrule \\endlastfoot\n"
       "1 & 2 \\\\\n\\end{longtable}",
       "Cap\n\n| A | B |\n|---|---|\n| 1 | 2 |\n"},
      {"chinese", "中文段落，\\textbf{加粗}。", "中文段落，**加粗**。\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_of(c.tex), c.expected) << c.name;
}

// Covers environments that the source defines itself, whose begin and end code has to be expanded
// before the result is translated, and the counters behind numbered theorems.
TEST(Latex, UserEnvironmentsAndTheoremNumbers) {
  struct Case {
    const char* name;
    const char* tex;
    const char* expected;
  };
  // A bracketed name after the environment's name shares that counter, so lemma, theorem, lemma
  // give 1, 2, 3. A bracketed section after the title restarts the counter at each numbered
  // section: a and b are 1.1 and 1.2, the starred section changes nothing so c is 1.3, and section
  // B gives 2.1. With chapters the section number itself has two parts, hence 1.1.1 and then
  // 2.1.1. After \appendix the section number becomes a letter, giving A.1.
  const Case cases[] = {
      {"user environment replaces the code block",
       "\\newenvironment{note}{\\par\\textbf{Note.} }{\\par}\\begin{note}Read this.\\end{note}After.",
       "**Note.** Read this.\n\nAfter.\n"},
      {"environment with a default around a quote",
       "\\newenvironment{tip}[1][Tip]{\\begin{quote}\\textbf{#1:} }{\\end{quote}}"
       "\\begin{tip}a\\end{tip}\\begin{tip}[Hint]b\\end{tip}",
       "> **Tip:** a\n\n> **Hint:** b\n"},
      {"numbered in order", "\\newtheorem{thm}{Theorem}\\begin{thm}a\\end{thm}\\begin{thm}[Big]b\\end{thm}",
       "**Theorem 1.** a\n\n**Theorem 2 (Big).** b\n"},
      {"own counters apart",
       "\\newtheorem{thm}{Theorem}\\newtheorem{defn}{Definition}"
       "\\begin{thm}a\\end{thm}\\begin{defn}b\\end{defn}\\begin{thm}c\\end{thm}",
       "**Theorem 1.** a\n\n**Definition 1.** b\n\n**Theorem 2.** c\n"},
      {"shared counter",
       "\\newtheorem{thm}{Theorem}\\newtheorem{lem}[thm]{Lemma}"
       "\\begin{lem}a\\end{lem}\\begin{thm}b\\end{thm}\\begin{lem}c\\end{lem}",
       "**Lemma 1.** a\n\n**Theorem 2.** b\n\n**Lemma 3.** c\n"},
      {"starred is unnumbered", "\\newtheorem*{rem}{Remark}\\begin{rem}a\\end{rem}", "**Remark.** a\n"},
      {"within sections",
       "\\newtheorem{thm}{Theorem}[section]\\section{A}\\begin{thm}a\\end{thm}\\begin{thm}b\\end{thm}"
       "\\section*{Unnumbered}\\begin{thm}c\\end{thm}\\section{B}\\begin{thm}d\\end{thm}",
       "# A\n\n**Theorem 1.1.** a\n\n**Theorem 1.2.** b\n\n# Unnumbered\n\n**Theorem 1.3.** c\n\n# B\n\n"
       "**Theorem 2.1.** d\n"},
      {"within sections of chapters",
       "\\newtheorem{thm}{Theorem}[section]\\chapter{C}\\section{S}\\begin{thm}a\\end{thm}\\chapter{D}"
       "\\section{S}\\begin{thm}b\\end{thm}",
       "# C\n\n## S\n\n**Theorem 1.1.1.** a\n\n# D\n\n## S\n\n**Theorem 2.1.1.** b\n"},
      {"numberwithin and the appendix",
       "\\newtheorem{thm}{Theorem}\\numberwithin{thm}{section}\\section{A}\\begin{thm}a\\end{thm}\\appendix"
       "\\section{Proofs}\\begin{thm}b\\end{thm}",
       "# A\n\n**Theorem 1.1.** a\n\n# Proofs\n\n**Theorem A.1.** b\n"},
      {"first declaration wins", "\\newtheorem{thm}{Theorem}\\newtheorem{thm}{Satz}\\begin{thm}a\\end{thm}",
       "**Theorem 1.** a\n"},
      {"undeclared theorem stays unnumbered", "\\begin{theorem}a\\end{theorem}", "**Theorem.** a\n"},
      {"listing environment",
       "\\lstnewenvironment{py}{\\lstset{language=Python}}{}\\begin{py}\nx = 1 % not a comment\n\\end{py}",
       "```python\nx = 1 % not a comment\n```\n"},
      {"environment around a verbatim one",
       "\\newenvironment{code}{\\VerbatimEnvironment\\begin{Verbatim}[frame=single]}{\\end{Verbatim}}\n"
       "\\begin{code}\nif (a) { b; } % c\n\\end{code}",
       "```\nif (a) { b; } % c\n```\n"},
      {"user environment opening a theorem",
       "\\newtheorem{thm}{Theorem}\\newenvironment{main}{\\begin{thm}[Main]}{\\end{thm}}"
       "\\begin{main}x\\end{main}",
       "**Theorem 1 (Main).** x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_of(c.tex), c.expected) << c.name;
}

// The preamble and body of a typical amsthm paper: shared and sectioned counters, unnumbered remarks,
// the document's own environments, a proof and an appendix.
TEST(Latex, TheoremPaper) {
  // Lemma and corollary borrow the theorem counter, while definition has its own, and both restart
  // with each section. Section 1 therefore holds Definition 1.1, Theorem 1.1 and Lemma 1.2,
  // section 2 opens with Corollary 2.1, and the lemma in the appendix is A.1. keyidea is used once
  // with its default title and once with another.
  const char* paper = R"(\documentclass[11pt]{article}
\usepackage{amsmath,amssymb,amsthm}
\newtheorem{theorem}{Theorem}[section]
\newtheorem{lemma}[theorem]{Lemma}
\newtheorem{corollary}[theorem]{Corollary}
\theoremstyle{definition}
\newtheorem{definition}{Definition}[section]
\theoremstyle{remark}
\newtheorem*{remark}{Remark}
\newcommand{\R}{\mathbb{R}}
\newenvironment{keyidea}[1][Key idea]
  {\begin{quote}\textbf{#1.} }
  {\end{quote}}
\newenvironment{exercise}{\par\noindent\textit{Exercise.} }{\par}
\title{Bounded Operators}
\author{Ann Lee}
\begin{document}
\maketitle
\section{Introduction}
\begin{definition}
A map $T\colon \R^n \to \R^m$ is \emph{bounded} if $\|Tx\| \le C\|x\|$.
\end{definition}
\begin{theorem}[Main]\label{thm:main}
Every linear map on $\R^n$ is bounded.
\end{theorem}
\begin{lemma}
The unit sphere is compact.
\end{lemma}
\begin{proof}
Heine--Borel.
\end{proof}
\begin{keyidea}
Compactness gives the constant.
\end{keyidea}
\section{Consequences}
\begin{corollary}
Linear maps on $\R^n$ are continuous.
\end{corollary}
\begin{remark}
This fails in infinite dimensions.
\end{remark}
\begin{keyidea}[Caution]
Check the dimension first.
\end{keyidea}
\begin{exercise}
Find the norm of the identity.
\end{exercise}
\appendix
\section{Details}
\begin{lemma}
A norm is continuous.
\end{lemma}
\end{document}
)";
  const ReaderOutput r = tex_text_to_markdown(paper);
  EXPECT_EQ(r.title, std::optional<std::string>("Bounded Operators"));
  const std::string& md = r.markdown;
  // Fragments rather than the full output, in the order in which they must appear. The
  // definition's fragment stops before its second formula.
  const char* in_order[] = {
      "# Introduction",
      "**Definition 1.1.** A map $T\\colon \\mathbb{R}^n \\to \\mathbb{R}^m$ is *bounded*",
      "**Theorem 1.1 (Main).** Every linear map on $\\mathbb{R}^n$ is bounded.",
      "**Lemma 1.2.** The unit sphere is compact.",
      "*Proof.* Heine–Borel.",
      "> **Key idea.** Compactness gives the constant.",
      "# Consequences",
      "**Corollary 2.1.** Linear maps on $\\mathbb{R}^n$ are continuous.",
      "**Remark.** This fails in infinite dimensions.",
      "> **Caution.** Check the dimension first.",
      "*Exercise.* Find the norm of the identity.",
      "# Details",
      "**Lemma A.1.** A norm is continuous."};
  // Each search starts where the previous fragment was found, so a fragment that is present but
  // too early counts as missing.
  std::size_t at = 0;
  for (const char* want : in_order) {
    const std::size_t found = md.find(want, at);
    // ASSERT stops at the first missing fragment, because without a valid position the later
    // searches would mean nothing. The whole Markdown is printed to show what came out instead.
    ASSERT_NE(found, std::string::npos) << want << "\n---\n" << md;
    at = found;
  }
  // No definition or environment is left as LaTeX code.
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
  // A definition could also leak as plain text outside a fence, which the check for backticks
  // wouldn't notice.
  EXPECT_EQ(md.find("newenvironment"), std::string::npos) << md;
}

TEST(Latex, HostileNestingStaysBounded) {
  // The braces balance and only group, so however deep they go the word inside has to survive.
  std::string deep = std::string(65, '{') + "inner" + std::string(65, '}');
  EXPECT_NE(md_of(deep).find("inner"), std::string::npos);
  std::string envs;
  // Two hundred quotes, each properly closed below, so nothing but the depth can stop them from
  // being converted.
  for (int i = 0; i < 200; ++i) envs += "\\begin{quote}";
  envs += "x";
  for (int i = 0; i < 200; ++i) envs += "\\end{quote}";
  // Quotes normally become "> " lines. A latex fence in the result shows that past some depth the
  // source is kept as code instead of being descended into.
  EXPECT_NE(md_of(envs).find("```latex"), std::string::npos);
  // Braces that never close: the call has to return, and with some output.
  EXPECT_FALSE(md_of(std::string(100000, '{')).empty());
  // Unmatched closing braces vanish, and an empty result gets no final line feed.
  EXPECT_EQ(md_of(std::string(1000, '}')), "");
  // A bracket whose partner is far away is no optional argument.
  const std::string far = "a\\\\[" + std::string(5000, 'x') + "] b";
  // The bracket after the line break shows up in the text, so it was not swallowed as an argument.
  EXPECT_NE(md_of(far).find("[xxx"), std::string::npos);
  // The counterpart: with its partner close by, the bracket is read as the line break's spacing
  // and disappears.
  EXPECT_EQ(md_of("a\\\\[2pt] b"), "a\\\nb\n");
}

// Found by fuzzing: a macro whose body holds itself and an environment it never ends. The expansion
// stops at a budget that follows the source's size, and finding each environment's end takes one
// pass however many begins stand open (it was a pass per begin: minutes for two kilobytes).
TEST(Latex, SelfCallingMacrosStopSoonAndOpenEnvironmentsStayLinear) {
  // In both sources each expansion opens another itemize and calls the macro again. The second has
  // a single \end{itemize}, so nearly all the lists it opens stay unclosed.
  const std::string cases[] = {
      "\\providecommand{\\tightlist}{%\n\\begin{itemize}\n\\tightlist\n\\If\\usepackage{upquote}}{}\n"
      "\\tightlist\n",
      "\\newcommand{\\x}{\\begin{itemize}\\item a\\x}\\x\\end{itemize} after\n",
  };
  for (const auto& tex : cases) {
    const std::string md = md_of(tex);
    // The note in the output proves that expansion was cut off by the limit rather than ending by
    // itself.
    EXPECT_NE(md.find(kTexMacroLimitNote), std::string::npos) << tex;
    // The bound is 3 MiB. Only size is asserted here; a return to slow matching would show as a
    // long running test.
    EXPECT_LT(md.size(), std::size_t{3} << 20) << tex;
  }
}

}  // namespace
}  // namespace varo
