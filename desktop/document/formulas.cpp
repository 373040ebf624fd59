#include "desktop/document/formulas.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace varo_desktop::document {

std::vector<FormulaShown> formulas_read(std::string_view json) {
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (!v.is_object() || !v.contains("formulas") || !v["formulas"].is_array())
    throw std::runtime_error("公式图片的回答读不懂");
  std::vector<FormulaShown> out;
  for (const auto& f : v["formulas"]) {
    if (!f.is_object() || !f.contains("tex") || !f["tex"].is_string()) continue;
    if (!f.contains("picture") || !f["picture"].is_string()) continue;  // not drawn
    std::string path = f["picture"].get<std::string>();
    std::string url = "file://";
    for (unsigned char c : path) {
      // Percent-encoded, so a space or a bracket cannot end the link.
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '@' || c >= 0x80) {
        url += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        url += '%';
        url += hex[c >> 4];
        url += hex[c & 15];
      }
    }
    out.push_back({f["tex"].get<std::string>(), f.value("display", false), std::move(url)});
  }
  return out;
}

namespace {

// Byte ranges of code: fenced blocks and inline code spans, found by their
// backquote runs (a formula's dollars in code are the code's).
std::vector<std::pair<size_t, size_t>> code_ranges(std::string_view t) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '`') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < t.size() && t[i + run] == '`') ++run;
    const auto close = t.find(std::string(run, '`'), i + run);
    if (close == std::string_view::npos) {
      i += run;
      continue;
    }
    out.emplace_back(i, close + run);
    i = close + run;
  }
  return out;
}

}  // namespace

std::string with_formula_pictures(std::string_view text, const std::vector<FormulaShown>& formulas) {
  if (formulas.empty() || text.find('$') == std::string_view::npos) return std::string(text);
  const auto code = code_ranges(text);
  auto in_code = [&](size_t at) {
    for (auto [a, b] : code)
      if (at >= a && at < b) return true;
    return false;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$' || (i > 0 && text[i - 1] == '\\') || in_code(i)) {
      out += text[i++];
      continue;
    }
    const bool two = i + 1 < text.size() && text[i + 1] == '$';
    bool replaced = false;
    for (const auto& f : formulas) {
      if (f.display != two) continue;
      const std::string_view mark = two ? "$$" : "$";
      const size_t start = i + mark.size();
      if (text.compare(start, f.tex.size(), f.tex) != 0) continue;
      const size_t end = start + f.tex.size();
      if (text.compare(end, mark.size(), mark) != 0) continue;
      if (end + mark.size() < text.size() && text[end + mark.size()] == '$') continue;
      out += "![公式](<" + f.url + ">)";
      i = end + mark.size();
      replaced = true;
      break;
    }
    if (!replaced) {
      // Not a known formula: the dollars stay, both of a pair.
      out += text[i++];
      if (two) out += text[i++];
    }
  }
  return out;
}

}  // namespace varo_desktop::document
