// User macros of a LaTeX source: "\newcommand", "\renewcommand", "\providecommand",
// "\DeclareRobustCommand", "\def" (with its variants) and "\DeclareMathOperator" are collected and every
// later use is replaced by the macro's body, arguments and defaults filled in, so the reader sees the
// words the author meant instead of dropping an unknown command. Environments of "\newenvironment" and
// "\renewenvironment" are expanded the same way: "\begin{name}" becomes the begin code, "\end{name}" the
// end code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varo {

struct TexMacroLimits {
  // Expansions in one source; a macro that calls itself forever stops here.
  std::size_t max_expansions = 100000;
  // Bytes of text waiting to be read and of text produced.
  std::size_t max_bytes = 32u << 20;
};

struct TexMacroResult {
  std::string text;
  // Whether a limit stopped the expansion; the rest of the source is then kept unexpanded, after a
  // note saying so.
  bool stopped = false;
};

// The source (comments already removed) with its user macros and environments expanded. Definitions the expansion
// understands are removed; the others (delimited parameters, internal "@" code, redefinitions of the
// structure the reader itself handles) stay for the reader. Verbatim text is never touched.
TexMacroResult tex_expand_macros(std::string_view source, const TexMacroLimits& limits = {});

// The note put where the expansion stopped.
inline constexpr std::string_view kTexMacroLimitNote =
    "［自定义命令展开次数过多，可能是自我调用的宏，其余部分未展开］";

}  // namespace varo
