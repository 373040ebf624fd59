#include "libs/strata/page_text.h"

#include <algorithm>
#include <initializer_list>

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

// Whether `name` opens with one of `shorts` followed by its design size
// ("CMTI10", "SFTI1095"), so that a longer short name is not taken for it.
static bool tex_short_name(std::string_view name, std::initializer_list<std::string_view> shorts) {
  for (std::string_view s : shorts)
    if (name.size() > s.size() && name.starts_with(s) && name[s.size()] >= '0' && name[s.size()] <= '9')
      return true;
  return false;
}

std::string_view without_subset_tag(std::string_view name) {
  if (name.size() < 7 || name[6] != '+') return name;
  for (size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

NamedItalic named_italic(std::string_view name) {
  // A subset's tag says nothing of the face.
  name = without_subset_tag(name);
  if (name.find("MathItalic") != std::string_view::npos || tex_short_name(name, {"CMMI", "CMMIB"}))
    return NamedItalic::math;
  // Computer Modern's text, bold extended, typewriter and sans italics (the
  // sans one slanted, LaTeX's italic and slanted sans alike); cm-super's and
  // EC's (SFBI: bold extended, SFIT: typewriter, SFSI and SFSO: sans, SFVI:
  // variable-width typewriter, SFCI: classical serif, SFOTI: concrete,
  // SFQI and SFLI: the quotation sans, SFBMO and SFBSO: the bright faces);
  // vntex's; the quotation sans.
  if (tex_short_name(
          name, {"CMTI", "CMBXTI", "CMITT", "CMSSI", "SFTI",  "SFBI",   "SFIT",  "SFSI",  "SFSO",  "SFVI",
                 "SFCI", "SFOTI",  "SFQI",  "SFLI",  "SFBMO", "SFBSO",  "ECTI",  "ECBI",  "ECIT",  "ECSI",
                 "ECSO", "ECVI",   "ECCI",  "ECOTI", "VNTI",  "VNBXTI", "VNITT", "VNSSI", "CMSSQI"}))
    return NamedItalic::text;
  return NamedItalic::unsaid;
}

// TeX's bold faces that say so in none of the words above: cm-super's and
// EC's sans bold extended (SFSX), roman bold (SFRB), bold extended slanted
// (SFBL) and its caps (SFOC), bold caps (SFXC), sans bold slanted (SFSO),
// the bright bold and semibold faces, the quotation sans bold; Latin
// Modern's demi roman (LMRomanDemi10-Regular, TeX's non-extended bold) and
// its dark typewriter (LMTypewriter10-Dark). The sans demi condensed
// (CMSSDC10, SFSSDC1000, LMSansDemiCond10) is left: a songbook sets its
// chords in it, over each line of the words, which bold would make heads.
static bool tex_bold_short_name(std::string_view name) {
  if (tex_short_name(name, {"SFSX", "SFRB", "SFBL", "SFOC", "SFXC", "SFSO", "SFBBX", "SFBSR", "SFBSO", "SFLB",
                            "SFLO", "ECSX", "ECRB", "ECBL", "ECOC", "ECXC", "ECSO"}))
    return true;
  if (name.starts_with("LMRomanDemi")) return true;
  return name.starts_with("LMTypewriter") && name.find("-Dark") != std::string_view::npos;
}

NameStyle name_style(std::string_view name) {
  auto has = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (name.find(w) != std::string_view::npos) return true;
    return false;
  };
  NameStyle s;
  // TeX's bold fonts say so only in their short names (CMBX12, SFBX1095,
  // the bold italic SFBI1000), its bold math fonts too (CMBSY10, CMMIB10: a
  // logo in a bold heading).
  s.bold = has({"Bold", "Black", "Heavy", "Semibold", "Demibold"}) ||
           has({"CMBX", "CMSSBX", "SFBX", "ECBX", "CMB10", "CMBSY", "CMMIB", "SFBI", "ECBI"}) ||
           tex_bold_short_name(without_subset_tag(name)) || urw_medium_bold(name);
  // URW's Type 1 names shorten the style: NimbusRomNo9L-ReguItal.
  const auto dash = name.rfind('-');
  const bool short_italic =
      dash != std::string_view::npos && name.find("Ital", dash) != std::string_view::npos;
  const NamedItalic named = named_italic(name);
  s.italic = named == NamedItalic::text || has({"Italic", "Oblique"}) || short_italic;
  s.math_italic = named == NamedItalic::math;
  s.mono = is_typewriter_font_name(name);
  return s;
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
