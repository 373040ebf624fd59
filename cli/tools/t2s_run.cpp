#include <opencc/opencc.h>

#include <mutex>

#include "cli/tools/lint_run.h"
#include "core/error/error.h"
#include "core/lint/zones.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

namespace {

// Kana or Hangul on a line: the line is Japanese or Korean and keeps its
// characters (many kanji and hanja look traditional and are not).
bool japanese_or_korean(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(line, i);
    i += c.len;
    const char32_t cp = c.cp;
    if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
        (cp >= 0x3130 && cp <= 0x318F))
      return true;
  }
  return false;
}

// One OpenCC table, through the library's C interface: the program loads the library on first use, and
// nothing of its C++ runtime crosses over.
class Converter {
 public:
  explicit Converter(const std::string& config) : od_(opencc_open(config.c_str())) {
    if (od_ == kFailed) {
      const char* why = opencc_error();
      throw Error(why && *why ? why : "opencc_open").wrap("繁简转换表读不出（" + config + "）");
    }
  }
  ~Converter() { opencc_close(od_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string convert(const std::string& s) const {
    std::lock_guard<std::mutex> lock(mu_);
    char* out = opencc_convert_utf8(od_, s.data(), s.size());
    if (!out) {
      const char* why = opencc_error();
      throw Error(why && *why ? why : "opencc_convert_utf8").wrap("繁简转换失败");
    }
    std::string text(out);
    opencc_convert_utf8_free(out);
    return text;
  }

 private:
  static inline const opencc_t kFailed = reinterpret_cast<opencc_t>(-1);
  opencc_t od_;
  mutable std::mutex mu_;
};

// Converts the text outside protected zones, line by line, skipping
// Japanese and Korean lines.
std::string t2s_convert(const std::string& text, const Converter& glyphs, const Converter* terms) {
  auto zones = lint::find_zones(text);
  std::string out;
  size_t at = 0, z = 0;
  auto convert_span = [&](size_t from, size_t to) {
    size_t i = from;
    while (i < to) {
      size_t nl = text.find('\n', i);
      size_t e = nl == std::string::npos || nl >= to ? to : nl + 1;
      // Whole line for the language test, even when the span is a part of it.
      size_t ls = text.rfind('\n', i == 0 ? 0 : i - 1);
      ls = (ls == std::string::npos || i == 0) ? 0 : ls + 1;
      size_t le = text.find('\n', i);
      std::string_view line(text.data() + ls, (le == std::string::npos ? text.size() : le) - ls);
      std::string piece = text.substr(i, e - i);
      if (japanese_or_korean(line)) {
        out += piece;
      } else {
        // The word tables also rewrite mainland words (文字 → 文本): they
        // only see text that has traditional glyphs in it.
        std::string g = glyphs.convert(piece);
        out += terms && g != piece ? terms->convert(piece) : g;
      }
      i = e;
    }
  };
  while (at < text.size()) {
    if (z < zones.size() && zones[z].start <= at) {
      size_t end = std::max(at, zones[z].end);
      out.append(text, at, end - at);
      at = end;
      ++z;
      continue;
    }
    size_t next = z < zones.size() ? zones[z].start : text.size();
    convert_span(at, next);
    at = next;
  }
  return out;
}

}  // namespace

std::string t2s_text(const std::string& text, bool terms) {
  // Loaded once for the process: the dictionaries take a while to read.
  static Converter glyphs("t2s.json");
  static Converter words("tw2sp.json");
  return t2s_convert(text, glyphs, terms ? &words : nullptr);
}

int tools_t2s(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::string variant = a.get("variant").value_or("terms");
  // Words with the script (軟體 → 软件) or the glyphs alone.
  // OpenCC finds its own tables by name in its data folder.
  bool words = variant != "glyph";
  std::shared_ptr<Converter> glyphs, terms;
  InplaceTool tool{"繁转简",
                   "无需转换",
                   "已转简体",
                   variant == "terms" ? "t2s" : "t2s-" + variant,
                   "varo tools t2s <文件.md|目录>...",
                   [&glyphs, &terms, words](const std::string& text) {
                     if (!glyphs) glyphs = std::make_shared<Converter>("t2s.json");
                     if (words && !terms) terms = std::make_shared<Converter>("tw2sp.json");
                     return t2s_convert(text, *glyphs, terms.get());
                   }};
  return inplace_run(cli, env, tool);
}

}  // namespace varo::cli
