#include "core/convert/tex_macros.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace varo {

namespace {

bool tex_macros_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Text still to read, kept reversed so that an expansion goes in front without moving the rest.
// The bottom `original_` bytes are the source's own text; everything above came from expansions.
class Pending {
 public:
  explicit Pending(std::string_view source) : rev_(source.rbegin(), source.rend()), original_(rev_.size()) {}

  bool empty() const { return rev_.empty(); }
  std::size_t size() const { return rev_.size(); }
  bool has(std::size_t i) const { return i < rev_.size(); }
  char peek(std::size_t i = 0) const { return rev_[rev_.size() - 1 - i]; }
  char get() {
    const char c = rev_.back();
    rev_.pop_back();
    if (rev_.size() < original_) original_ = rev_.size();
    while (!ends_.empty() && ends_.back() > rev_.size()) ends_.pop_back();
    if (capture_) *capture_ += c;
    return c;
  }
  void push_front(std::string_view s) {
    ends_.push_back(rev_.size());
    rev_.append(s.rbegin(), s.rend());
  }
  // Whether the next byte lies beyond the end of an expansion: a control word never runs across it,
  // as the body's last command is a token of its own.
  bool at_expansion_end() const { return !ends_.empty() && ends_.back() == rev_.size(); }
  // Forgets what expansions left unread; the source's own rest stays.
  void drop_expansions() {
    rev_.resize(original_);
    ends_.clear();
  }
  std::string take_all() {
    std::string s(rev_.rbegin(), rev_.rend());
    rev_.clear();
    ends_.clear();
    original_ = 0;
    return s;
  }
  void capture(std::string* into) { capture_ = into; }

 private:
  std::string rev_;
  std::size_t original_;
  std::vector<std::size_t> ends_;  // sizes of the text below each expansion, innermost last
  std::string* capture_ = nullptr;
};

struct Macro {
  int args = 0;
  std::optional<std::string> first_default;  // the first argument is optional with this default
  std::string body;
};

// A user environment: "\begin{name}" becomes the begin code with the arguments filled in, "\end{name}"
// the end code, as LaTeX itself does it.
struct Environment {
  Macro begin;
  std::string end;
  // The verbatim environment the begin code opens and the end code closes, if any: the body is then
  // taken as it stands.
  std::string verbatim;
  std::string name;
};

// Names whose meaning the reader builds structure from: a redefinition of one is usually layout code
// (page styles, numbering), so the reader's own handling is kept.
bool structural(std::string_view name) {
  static const std::string_view names[] = {"begin",
                                           "end",
                                           "item",
                                           "part",
                                           "chapter",
                                           "section",
                                           "subsection",
                                           "subsubsection",
                                           "paragraph",
                                           "subparagraph",
                                           "caption",
                                           "footnote",
                                           "maketitle",
                                           "title",
                                           "author",
                                           "date",
                                           "par",
                                           "label",
                                           "ref",
                                           "href",
                                           "url",
                                           "includegraphics",
                                           "newcommand",
                                           "renewcommand",
                                           "providecommand",
                                           "def",
                                           "gdef",
                                           "edef",
                                           "xdef",
                                           "let",
                                           "input",
                                           "include",
                                           "verb",
                                           "document",
                                           "bibliography",
                                           "cite"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

bool is_verbatim_env(std::string_view name);

// Environments the reader builds structure from: a redefinition of one is usually layout code, so the
// reader's own handling is kept.
bool structural_env(std::string_view name) {
  static const std::string_view names[] = {
      "document",  "itemize",         "enumerate",   "description", "figure",     "figure*",   "table",
      "table*",    "tabular",         "tabular*",    "tabularx",    "longtable",  "equation",  "equation*",
      "align",     "align*",          "gather",      "gather*",     "multline",   "multline*", "eqnarray",
      "eqnarray*", "displaymath",     "math",        "array",       "abstract",   "quote",     "quotation",
      "verse",     "thebibliography", "center",      "flushleft",   "flushright", "minipage",  "frame",
      "proof",     "titlepage",       "Highlighting"};
  for (auto n : names)
    if (n == name) return true;
  return is_verbatim_env(name);
}

bool is_verbatim_env(std::string_view name) {
  static const std::string_view names[] = {"verbatim", "verbatim*", "Verbatim", "Verbatim*", "BVerbatim",
                                           "LVerbatim", "lstlisting", "minted", "comment", "filecontents",
                                           "filecontents*",
                                           // pandoc's highlighted code: the reader reads its commands itself
                                           "Highlighting"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

class Expander {
 public:
  Expander(std::string_view source, const TexMacroLimits& limits) : p_(source), limits_(limits) {}

  TexMacroResult run() {
    while (!p_.empty()) {
      if (out_.size() > limits_.max_bytes) {
        stop();
        break;
      }
      const char c = p_.get();
      if (c != '\\' || p_.empty()) {
        out_ += c;
        continue;
      }
      if (!tex_macros_is_letter(p_.peek())) {
        out_ += c;
        out_ += p_.get();
        continue;
      }
      const std::string name = read_letters();
      if (name == "begin" || name == "end") {
        const std::optional<std::string> env = peek_env_name();
        if (env && name == "begin" && is_verbatim_env(*env)) {
          verbatim_env(*env);
          continue;
        }
        if (const auto e = env ? envs_.find(*env) : envs_.end(); e != envs_.end()) {
          skip_env_name();
          if (!(name == "begin" ? begin_env(e->second) : end_env(e->second))) {
            stop();
            break;
          }
          continue;
        }
        emit_word(name);
        continue;
      }
      if (name == "verb" || name == "lstinline") {
        inline_verbatim(name);
        continue;
      }
      if (definition(name)) continue;
      if (const auto m = macros_.find(name); m != macros_.end()) {
        if (!expand(m->second)) {
          stop();
          break;
        }
        continue;
      }
      emit_word(name);
    }
    return {std::move(out_), stopped_};
  }

 private:
  // A control word left for the reader. Where it ended at the end of an expansion and letters follow,
  // a blank keeps the two apart, as they were separate tokens ("\\par" then "After").
  void emit_word(const std::string& name) {
    out_ += '\\';
    out_ += name;
    if (p_.at_expansion_end() && !p_.empty() && tex_macros_is_letter(p_.peek())) out_ += ' ';
  }

  std::string read_letters() {
    std::string name;
    while (!p_.empty() && tex_macros_is_letter(p_.peek())) {
      name += p_.get();
      if (p_.at_expansion_end()) break;
    }
    return name;
  }

  void skip_blanks() {
    while (!p_.empty() && (p_.peek() == ' ' || p_.peek() == '\t')) p_.get();
  }

  // White space before an argument: blanks and one line end, never a paragraph break.
  void skip_arg_space() {
    skip_blanks();
    if (!p_.empty() && p_.peek() == '\n') {
      std::size_t i = 1;
      while (p_.has(i) && (p_.peek(i) == ' ' || p_.peek(i) == '\t')) ++i;
      if (p_.has(i) && p_.peek(i) == '\n') return;
      p_.get();
      skip_blanks();
    }
  }

  // The content of a brace group at the front (the braces dropped); an unclosed group runs to the end.
  std::string read_group() {
    p_.get();
    std::string s;
    int depth = 1;
    while (!p_.empty()) {
      const char c = p_.get();
      if (c == '\\' && !p_.empty()) {
        s += c;
        s += p_.get();
        continue;
      }
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) break;
      s += c;
    }
    return s;
  }

  // "[...]" at the front with its brackets matched outside braces, looked for within a short span.
  std::optional<std::string> read_bracket() {
    if (p_.empty() || p_.peek() != '[') return std::nullopt;
    int depth = 0;
    std::size_t i = 1;
    for (; p_.has(i) && i < 4096; ++i) {
      const char c = p_.peek(i);
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == ']' && depth == 0) break;
    }
    if (!p_.has(i) || i >= 4096) return std::nullopt;
    p_.get();
    std::string s;
    for (std::size_t k = 1; k < i; ++k) s += p_.get();
    p_.get();
    return s;
  }

  // One undelimited argument: a brace group's content, a control sequence or one character.
  std::string read_arg() {
    skip_arg_space();
    if (p_.empty()) return {};
    if (p_.peek() == '{') return read_group();
    std::string s(1, p_.get());
    if (s[0] == '\\') {
      if (!p_.empty() && tex_macros_is_letter(p_.peek()))
        s += read_letters();
      else if (!p_.empty())
        s += p_.get();
      return s;
    }
    // The rest of a UTF-8 character.
    while (!p_.empty() && (static_cast<unsigned char>(p_.peek()) & 0xC0) == 0x80) s += p_.get();
    return s;
  }

  // "\name" or "{\name}": the macro name a definition gives.
  std::optional<std::string> read_defined_name() {
    skip_arg_space();
    if (p_.empty()) return std::nullopt;
    std::string token;
    if (p_.peek() == '{') {
      token = read_group();
      std::size_t a = token.find_first_not_of(" \t\n");
      std::size_t b = token.find_last_not_of(" \t\n");
      token = a == std::string::npos ? std::string() : token.substr(a, b - a + 1);
    } else if (p_.peek() == '\\') {
      p_.get();
      token = "\\" + read_letters();
    }
    if (token.size() < 2 || token[0] != '\\') return std::nullopt;
    for (std::size_t i = 1; i < token.size(); ++i)
      if (!tex_macros_is_letter(token[i])) return std::nullopt;
    return token.substr(1);
  }

  // Reads a definition the expansion understands and records it; anything else is handed on unchanged.
  bool definition(const std::string& name) {
    const bool latex_style = name == "newcommand" || name == "renewcommand" || name == "providecommand" ||
                             name == "DeclareRobustCommand";
    const bool tex_style = name == "def" || name == "gdef" || name == "edef" || name == "xdef";
    const bool operator_style = name == "DeclareMathOperator";
    if (name == "newenvironment" || name == "renewenvironment" || name == "lstnewenvironment")
      return env_definition(name);
    if (!latex_style && !tex_style && !operator_style) return false;

    std::string consumed;
    p_.capture(&consumed);
    const std::optional<std::pair<std::string, Macro>> read = latex_style ? read_latex_definition()
                                                              : tex_style ? read_tex_definition()
                                                                          : read_operator_definition();
    p_.capture(nullptr);
    const bool usable = read && !structural(read->first) && read->second.body.find('@') == std::string::npos;
    if (!usable) {
      out_ += '\\' + name + consumed;
      return true;
    }
    if (name == "providecommand" && macros_.count(read->first)) return true;
    macros_[read->first] = read->second;
    return true;
  }

  // "\newenvironment{name}[n][default]{begin}{end}": recorded when understood, else handed on unchanged.
  bool env_definition(const std::string& name) {
    std::string consumed;
    p_.capture(&consumed);
    std::optional<std::string> env_name;
    Environment env;
    skip_arg_space();
    if (!p_.empty() && p_.peek() == '*') p_.get();
    skip_arg_space();
    if (!p_.empty() && p_.peek() == '{') env_name = trimmed(read_group());
    bool ok = env_name && !env_name->empty() && read_parameters(env.begin);
    if (ok) {
      skip_arg_space();
      ok = !p_.empty() && p_.peek() == '{';
      if (ok) env.begin.body = read_group();
      skip_arg_space();
      ok = ok && !p_.empty() && p_.peek() == '{';
      if (ok) env.end = read_group();
    }
    p_.capture(nullptr);
    // Internal code is left to the reader, except in a listing's settings, which are not kept.
    ok = ok && !structural_env(*env_name) &&
         (name == "lstnewenvironment" ||
          (env.begin.body.find('@') == std::string::npos && env.end.find('@') == std::string::npos));
    if (!ok) {
      out_ += '\\' + name + consumed;
      return true;
    }
    if (name == "lstnewenvironment") {
      // A listing environment: its body is code, read as a listing in the language its settings name.
      std::string language;
      if (const auto at = env.begin.body.find("language="); at != std::string::npos) {
        std::size_t k = at + 9;
        int depth = 0;
        for (; k < env.begin.body.size(); ++k) {
          const char c = env.begin.body[k];
          if (c == '{') ++depth;
          if (c == '}' && --depth < 0) break;
          if ((c == ',' || c == ']') && depth == 0) break;
        }
        language = trimmed(env.begin.body.substr(at + 9, k - at - 9));
      }
      env.begin.body =
          language.empty() ? "\\begin{lstlisting}" : "\\begin{lstlisting}[language=" + language + "]";
      env.end = "\\end{lstlisting}";
    }
    // A body in a verbatim environment opened by the begin code is copied as it stands.
    for (std::size_t at = env.begin.body.find("\\begin{"); at != std::string::npos;
         at = env.begin.body.find("\\begin{", at + 1)) {
      const std::size_t from = at + 7;
      const std::size_t close = env.begin.body.find('}', from);
      if (close == std::string::npos) break;
      const std::string inner = env.begin.body.substr(from, close - from);
      if (is_verbatim_env(inner) && env.end.find("\\end{" + inner + "}") != std::string::npos)
        env.verbatim = inner;
    }
    env.name = *env_name;
    envs_[*env_name] = std::move(env);
    return true;
  }

  static std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
  }

  // "[n]" and "[default]" after a defined name; false when they are not a plain count.
  bool read_parameters(Macro& m) {
    skip_arg_space();
    if (auto count = read_bracket()) {
      if (count->size() != 1 || (*count)[0] < '0' || (*count)[0] > '9') return false;
      m.args = (*count)[0] - '0';
      skip_arg_space();
      if (auto def = read_bracket()) {
        if (m.args == 0) return false;
        m.first_default = std::move(*def);
      }
    }
    return true;
  }

  // The name in "{name}" right at the front (blanks before the brace allowed), without reading it.
  std::optional<std::string> peek_env_name() const {
    std::size_t i = 0;
    while (p_.has(i) && (p_.peek(i) == ' ' || p_.peek(i) == '\t')) ++i;
    if (!p_.has(i) || p_.peek(i) != '{') return std::nullopt;
    std::string env;
    for (++i; p_.has(i) && p_.peek(i) != '}' && env.size() < 64; ++i) env += p_.peek(i);
    if (!p_.has(i) || p_.peek(i) != '}') return std::nullopt;
    return env;
  }

  void skip_env_name() {
    skip_blanks();
    read_group();
  }

  bool begin_env(const Environment& e) {
    if (e.verbatim.empty()) return expand(e.begin, false);
    // The body up to "\end{name}" goes in untouched between the begin and the end code, where the
    // verbatim environment's own copy takes it.
    std::string text;
    if (!fill(e.begin, false, text)) return false;
    const std::string end_tag = "\\end{" + e.name + "}";
    while (!p_.empty()) {
      text += p_.get();
      if (text.ends_with(end_tag)) {
        text.resize(text.size() - end_tag.size());
        break;
      }
    }
    text += e.end;
    return push(text);
  }

  bool end_env(const Environment& e) {
    if (++expansions_ > limits_.max_expansions) return false;
    return push(e.end);
  }

  std::optional<std::pair<std::string, Macro>> read_latex_definition() {
    skip_arg_space();
    if (!p_.empty() && p_.peek() == '*') p_.get();
    auto defined = read_defined_name();
    if (!defined) return std::nullopt;
    Macro m;
    skip_arg_space();
    if (auto count = read_bracket()) {
      if (count->size() != 1 || (*count)[0] < '0' || (*count)[0] > '9') return std::nullopt;
      m.args = (*count)[0] - '0';
      skip_arg_space();
      if (auto def = read_bracket()) {
        if (m.args == 0) return std::nullopt;
        m.first_default = std::move(*def);
      }
    }
    skip_arg_space();
    if (p_.empty()) return std::nullopt;
    m.body = read_arg();
    return std::make_pair(std::move(*defined), std::move(m));
  }

  std::optional<std::pair<std::string, Macro>> read_tex_definition() {
    auto defined = read_defined_name();
    if (!defined) return std::nullopt;
    Macro m;
    skip_blanks();
    // Only plain parameters "#1#2..." in order; delimited ones are beyond this expansion.
    while (!p_.empty() && p_.peek() != '{') {
      if (p_.peek() != '#' || !p_.has(1) || p_.peek(1) != static_cast<char>('1' + m.args) || m.args == 9)
        return std::nullopt;
      p_.get();
      p_.get();
      ++m.args;
    }
    if (p_.empty()) return std::nullopt;
    m.body = read_group();
    return std::make_pair(std::move(*defined), std::move(m));
  }

  std::optional<std::pair<std::string, Macro>> read_operator_definition() {
    skip_arg_space();
    bool star = false;
    if (!p_.empty() && p_.peek() == '*') {
      p_.get();
      star = true;
    }
    auto defined = read_defined_name();
    if (!defined) return std::nullopt;
    skip_arg_space();
    if (p_.empty()) return std::nullopt;
    Macro m;
    m.body = std::string(star ? "\\operatorname*{" : "\\operatorname{") + read_arg() + "}";
    return std::make_pair(std::move(*defined), std::move(m));
  }

  // Puts the macro's body, its arguments filled in, in front of the rest; false when a limit is hit.
  // After a control word the blanks and a single line end are not text; after "\begin{name}" they are.
  bool expand(const Macro& m, bool control_word = true) {
    std::string text;
    return fill(m, control_word, text) && push(text);
  }

  // Reads the macro's arguments and gives its body with them filled in; false when a limit is hit.
  bool fill(const Macro& m, bool control_word, std::string& text) {
    if (++expansions_ > limits_.max_expansions) return false;
    std::array<std::string, 9> args;
    int i = 0;
    if (m.first_default) {
      skip_arg_space();
      auto given = read_bracket();
      args[0] = given ? std::move(*given) : *m.first_default;
      i = 1;
    } else if (m.args == 0 && control_word) {
      skip_arg_space();
    }
    for (; i < m.args; ++i) args[i] = read_arg();

    for (std::size_t k = 0; k < m.body.size(); ++k) {
      const char c = m.body[k];
      if (c == '#' && k + 1 < m.body.size()) {
        const char n = m.body[k + 1];
        if (n == '#') {
          text += '#';
          ++k;
          continue;
        }
        if (n >= '1' && n <= '9' && n - '0' <= m.args) {
          text += args[n - '1'];
          ++k;
          continue;
        }
      }
      text += c;
      if (text.size() > limits_.max_bytes) return false;
    }
    return true;
  }

  bool push(const std::string& text) {
    if (p_.size() + text.size() > limits_.max_bytes) return false;
    p_.push_front(text);
    return true;
  }

  // Leaves the rest of the source as it was written, after a note that the expansion stopped.
  void stop() {
    stopped_ = true;
    p_.drop_expansions();
    out_ += "\n\n";
    out_ += kTexMacroLimitNote;
    out_ += "\n\n";
    out_ += p_.take_all();
  }

  // After "\begin": a verbatim environment is copied as it stands up to its end.
  void verbatim_env(const std::string& env) {
    out_ += "\\begin";
    const std::string end_tag = "\\end{" + env + "}";
    while (!p_.empty()) {
      out_ += p_.get();
      if (out_.ends_with(end_tag)) break;
    }
  }

  // "\verb|...|" and "\lstinline{...}" are copied as they stand.
  void inline_verbatim(const std::string& name) {
    out_ += '\\' + name;
    if (!p_.empty() && p_.peek() == '*') out_ += p_.get();
    if (name == "lstinline" && !p_.empty() && p_.peek() == '[')
      while (!p_.empty()) {
        const char c = p_.get();
        out_ += c;
        if (c == ']') break;
      }
    if (p_.empty()) return;
    const char open = p_.get();
    out_ += open;
    const char close = open == '{' ? '}' : open;
    while (!p_.empty()) {
      const char c = p_.get();
      out_ += c;
      if (c == close || c == '\n') break;
    }
  }

  Pending p_;
  const TexMacroLimits& limits_;
  std::map<std::string, Macro> macros_;
  std::map<std::string, Environment> envs_;
  std::string out_;
  std::size_t expansions_ = 0;
  bool stopped_ = false;
};

}  // namespace

TexMacroResult tex_expand_macros(std::string_view source, const TexMacroLimits& limits) {
  // Nothing to do without a definition; most sources take this path.
  if (source.find("def") == std::string_view::npos && source.find("command") == std::string_view::npos &&
      source.find("DeclareMathOperator") == std::string_view::npos &&
      source.find("environment") == std::string_view::npos)
    return {std::string(source), false};
  return Expander(source, limits).run();
}

}  // namespace varo
