#include "core/library/identifiers.h"

#include <nlohmann/json.hpp>

#include "core/library/text.h"

namespace varo::library {

const char* ident_scheme(IdentKind k) {
  switch (k) {
    case IdentKind::Doi:
      return "doi";
    case IdentKind::Isbn:
      return "isbn";
    default:
      return "arxiv";
  }
}

namespace {
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
bool strip_prefix(std::string& s, std::string_view p) {
  if (lower(s.substr(0, p.size())) == p) {
    s = s.substr(p.size());
    return true;
  }
  return false;
}
}  // namespace

std::optional<std::string> doi_normalize(std::string_view text) {
  std::string s = trim(text);
  for (std::string_view p : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                             "http://dx.doi.org/", "doi.org/", "doi:"})
    if (strip_prefix(s, p)) break;
  s = trim(s);
  if (s.size() < 7 || s.substr(0, 3) != "10.") return std::nullopt;
  size_t slash = s.find('/');
  if (slash == std::string::npos || slash < 7 || slash + 1 >= s.size()) return std::nullopt;
  for (size_t i = 3; i < slash; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return std::nullopt;
  for (char c : s)
    if (c == ' ' || c == '\t' || c == '\n') return std::nullopt;
  return lower(s);
}

std::optional<std::string> isbn_normalize(std::string_view text) {
  std::string s = trim(text);
  strip_prefix(s, "isbn:");
  strip_prefix(s, "isbn");
  std::string d;
  for (char c : s) {
    if (c == '-' || c == ' ') continue;
    if ((c >= '0' && c <= '9') || c == 'X' || c == 'x')
      d += static_cast<char>(c == 'x' ? 'X' : c);
    else
      return std::nullopt;
  }
  if (d.size() == 10) {
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
      int v = d[static_cast<size_t>(i)] == 'X' ? (i == 9 ? 10 : -100) : d[static_cast<size_t>(i)] - '0';
      sum += v * (10 - i);
    }
    if (sum < 0 || sum % 11 != 0) return std::nullopt;
    return d;
  }
  if (d.size() == 13) {
    int sum = 0;
    for (int i = 0; i < 13; ++i) {
      if (d[static_cast<size_t>(i)] == 'X') return std::nullopt;
      sum += (d[static_cast<size_t>(i)] - '0') * (i % 2 ? 3 : 1);
    }
    if (sum % 10 != 0) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<std::string> arxiv_normalize(std::string_view text) {
  std::string s = trim(text);
  for (std::string_view p : {"https://arxiv.org/abs/", "http://arxiv.org/abs/", "arxiv.org/abs/", "arxiv:"})
    if (strip_prefix(s, p)) break;
  auto digits = [&](size_t a, size_t n) {
    if (a + n > s.size()) return false;
    for (size_t i = a; i < a + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  if (digits(0, 4) && s.size() >= 9 && s[4] == '.') {
    size_t i = 5;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t n = i - 5;
    if (n < 4 || n > 5) return std::nullopt;
    if (i < s.size()) {
      if (s[i] != 'v' && s[i] != 'V') return std::nullopt;
      size_t j = i + 1;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j == i + 1 || j != s.size()) return std::nullopt;
    }
    return lower(s.substr(0, i));
  }
  size_t slash = s.find('/');
  if (slash != std::string::npos && slash > 0 && s.size() == slash + 8 && digits(slash + 1, 7)) {
    for (size_t i = 0; i < slash; ++i)
      if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') || s[i] == '-' || s[i] == '.'))
        return std::nullopt;
    return lower(s);
  }
  return std::nullopt;
}

std::optional<std::pair<IdentKind, std::string>> ident_parse_any(std::string_view text) {
  if (auto d = doi_normalize(text)) return std::make_pair(IdentKind::Doi, *d);
  if (auto a = arxiv_normalize(text)) return std::make_pair(IdentKind::Arxiv, *a);
  if (auto i = isbn_normalize(text)) return std::make_pair(IdentKind::Isbn, *i);
  return std::nullopt;
}

std::set<std::pair<std::string, std::string>> item_identifiers(const nlohmann::json& r) {
  std::set<std::pair<std::string, std::string>> out;
  if (!r.is_object()) return out;
  auto add = [&](IdentKind k, const nlohmann::json& v) {
    if (!v.is_string()) return;
    std::optional<std::string> n = k == IdentKind::Doi    ? doi_normalize(v.get<std::string>())
                                   : k == IdentKind::Isbn ? isbn_normalize(v.get<std::string>())
                                                          : arxiv_normalize(v.get<std::string>());
    if (n) out.emplace(ident_scheme(k), *n);
  };
  if (r.contains("csl") && r["csl"].is_object()) {
    const auto& c = r["csl"];
    if (c.contains("DOI")) add(IdentKind::Doi, c["DOI"]);
    if (c.contains("ISBN")) add(IdentKind::Isbn, c["ISBN"]);
  }
  if (r.contains("ids") && r["ids"].is_object()) {
    const auto& ids = r["ids"];
    if (ids.contains("doi")) add(IdentKind::Doi, ids["doi"]);
    if (ids.contains("arxiv")) add(IdentKind::Arxiv, ids["arxiv"]);
    if (ids.contains("isbn") && ids["isbn"].is_array())
      for (const auto& x : ids["isbn"]) add(IdentKind::Isbn, x);
  }
  return out;
}

std::set<std::pair<std::string, std::string>> front_matter_identifiers(const nlohmann::json& fm) {
  std::set<std::pair<std::string, std::string>> out;
  if (!fm.is_object()) return out;
  if (fm.contains("doi") && fm["doi"].is_string())
    if (auto d = doi_normalize(fm["doi"].get<std::string>())) out.emplace("doi", *d);
  if (fm.contains("source_url") && fm["source_url"].is_string()) {
    std::string u = fm["source_url"].get<std::string>();
    size_t p = u.find("10.");
    if (u.find("doi.org/") != std::string::npos && p != std::string::npos)
      if (auto d = doi_normalize(u.substr(p))) out.emplace("doi", *d);
    size_t a = u.find("arxiv.org/abs/");
    if (a != std::string::npos)
      if (auto x = arxiv_normalize(u.substr(a + 14))) out.emplace("arxiv", *x);
  }
  return out;
}

}  // namespace varo::library
