/*
 * Turns the JSON answer about drawn formulas into a list of TeX, display flag and file URL,
 * keeping the answer's order and skipping entries that lack a TeX or picture string.
 */
#include "desktop/document/formulas.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace varo_desktop::document {

std::vector<FormulaShown> formulas_read(std::string_view json) {
  // With exceptions off, broken JSON gives a discarded value, which is no object, so it ends in
  // the same throw as a wrong shape.
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (!v.is_object() || !v.contains("formulas") || !v["formulas"].is_array())
    throw std::runtime_error("公式图片的回答读不懂");
  std::vector<FormulaShown> out;
  for (const auto& f : v["formulas"]) {
    if (!f.is_object() || !f.contains("tex") || !f["tex"].is_string()) continue;
    if (!f.contains("picture") || !f["picture"].is_string()) continue;  // not drawn
    std::string path = f["picture"].get<std::string>();
    std::string url = "file://";
    // Unsigned, because `isalnum` and the `hex` index need values from 0 to 255. '(' is 0x28 and
    // becomes "%28"; UTF-8 bytes stay as they are.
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

}  // namespace varo_desktop::document
