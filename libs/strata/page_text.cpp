#include "libs/strata/page_text.h"

#include <algorithm>

namespace strata {

bool is_typewriter_font_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Courier", "Mono", "Consolas", "Menlo", "Source Code", "SourceCode", "Inconsolata", "Hack", "Fira Code",
      "AnonymousPro",
      // URW's Courier (NimbusMonL-Regu); the Unicode, Latin Modern and
      // Polish cuts of Computer Modern's ("CMUTypewriter-Light",
      // "LMTypewriter10-Regular", "PLTypewriter10-Regular").
      "NimbusMonL", "Typewriter",
      // TeX's own short names: upright, slanted and italic typewriter
      // (CMTT10, CMSLTT10, CMITT10; cm-super's SFTT, SFST, SFIT; EC's ECTT),
      // and txfonts' (txtt, t1xbtt).
      "CMTT", "CMSLTT", "CMITT", "SFTT", "SFST", "SFIT", "ECTT", "txtt", "t1xtt", "txbtt", "t1xbtt", "txsltt",
      "t1xsltt"};
  for (std::string_view m : kNames)
    if (name.find(m) != std::string_view::npos) return true;
  return false;
}

bool urw_medium_bold(std::string_view name) {
  // The short style after the last hyphen: "NimbusRomNo9L-Medi", "-MediItal".
  auto dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  std::string_view style = name.substr(dash + 1);
  if (style != "Medi" && style != "MediItal") return false;
  // Zapf Chancery's one weight is a medium italic: no bold of a family.
  return name.find("Chancery") == std::string_view::npos;
}

}  // namespace strata
