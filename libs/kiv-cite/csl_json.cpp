/*
 * Reads a CSL-JSON text into a CiteLibrary by going over the parsed array several times. The first
 * passes only check it: every field's shape, then id and type of each item. Later passes cut dates
 * down to their start, refuse repeated ids, and rewrite names, DOIs and ids before each item is
 * dumped back to text. The later passes index and dereference without checks of their own, so they
 * must stay behind the checking ones. A failed check throws CiteFailure, so the caller gets a
 * whole library or none.
 */
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/text_util.h"

namespace kiv::cite {

using json = nlohmann::json;

namespace {

// Lets an id or type be a string or a number: 12 becomes "12", and a fraction is written as JSON
// would print it. Any other kind gives nullopt, which csl_json_read reports as a missing field.
std::optional<std::string> key_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

bool scalar(const json& v) { return v.is_string() || v.is_number(); }

bool is_name(const json& n) {
  if (!n.is_object()) return false;
  for (auto it = n.begin(); it != n.end(); ++it)
    if (!scalar(it.value()) && !it.value().is_boolean()) return false;
  return true;
}

// An object with "date-parts" is judged by that field alone; "raw" and "literal" count only
// without it. Parts may be numbers or digit strings with one sign, so "-44" passes while "" and
// "+" fail. An empty part passes here and is refused later if it comes first.
bool is_date(const json& d) {
  if (!d.is_object()) return false;
  if (d.contains("date-parts")) {
    const json& dp = d["date-parts"];
    if (!dp.is_array()) return false;
    for (const auto& part : dp) {
      if (!part.is_array()) return false;
      for (const auto& x : part) {
        if (x.is_number()) continue;
        if (!x.is_string()) return false;
        std::string s = x.get<std::string>();
        std::size_t b = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        if (b == s.size() || s.find_first_not_of("0123456789", b) != std::string::npos) return false;
      }
    }
    return true;
  }
  return d.contains("raw") || d.contains("literal");
}

// An array has to hold name objects throughout, so a list of plain strings is refused, while an
// empty array passes.
bool is_value(const json& v) {
  if (scalar(v) || v.is_boolean()) return true;
  if (v.is_array()) {
    for (const auto& n : v)
      if (!is_name(n)) return false;
    return true;
  }
  return is_date(v);
}

bool lower_start(std::string_view word) {
  std::size_t i = 0;
  char32_t c = detail::next_cp(word, i);
  return u_islower(static_cast<UChar32>(c));
}

const char* kFail = "CSL-JSON 读不出（要一个条目数组）";

}  // namespace

std::string doi_normalize(const std::string& doi) {
  std::string t = detail::trim_ws(doi);
  static const char* prefixes[] = {"https://", "http://", "www.", "dx.", "doi.org/", "doi:"};
  for (bool again = true; again;) {
    again = false;
    for (const char* p : prefixes) {
      std::string ps = p;
      if (t.size() >= ps.size() && detail::ascii_lower(t.substr(0, ps.size())) == ps) {
        t = detail::trim_ws(t.substr(ps.size()));
        again = true;
        break;
      }
    }
  }
  return t.rfind("10.", 0) == 0 ? t : doi;
}

CiteLibrary csl_json_read(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw CiteFailure(kFail, e.what());
  }
  if (!doc.is_array()) throw CiteFailure(kFail, "the top level is not an array");
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (!doc[i].is_object()) throw CiteFailure(kFail, "item " + std::to_string(i + 1) + " is not an object");
    for (auto it = doc[i].begin(); it != doc[i].end(); ++it)
      if (!is_value(it.value()))
        throw CiteFailure(kFail,
                          "item " + std::to_string(i + 1) + ": \"" + it.key() + "\" holds no CSL-JSON value");
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const json& it = doc[i];
    if (!it.contains("id") || !key_text(it["id"]) || !it.contains("type") || !key_text(it["type"]))
      throw CiteFailure("CSL-JSON 第 " + std::to_string(i + 1) + " 条缺 id 或 type");
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (auto f = doc[i].begin(); f != doc[i].end(); ++f) {
      json& v = f.value();
      if (!v.is_object()) continue;
      if (v.contains("date-parts") && v["date-parts"].is_array() && !v["date-parts"].empty()) {
        // A range such as [[2001],[2003]] keeps only [[2001]]. The first part is copied out
        // because the assignment below replaces the array that holds it.
        json first = v["date-parts"][0];
        if (first.empty())
          throw CiteFailure("CSL-JSON 第 " + std::to_string(i + 1) + " 条的 " + f.key() +
                            " 读不出日期（年份是空的）");
        v["date-parts"] = json::array({first});
      } else if (v.contains("raw") && v["raw"].is_string()) {
        // A raw range keeps its start only.
        std::string raw = v["raw"].get<std::string>();
        std::size_t slash = raw.find('/');
        if (slash != std::string::npos) v["raw"] = detail::trim_ws(raw.substr(0, slash));
      }
    }
  }
  // Ids are compared as text, so the number 1 and the string "1" count as the same id.
  std::set<std::string> seen;
  for (const auto& it : doc) {
    std::string id = *key_text(it["id"]);
    if (!seen.insert(id).second) throw CiteFailure("CSL-JSON 里 id「" + id + "」出现了不止一次");
  }
  CiteLibrary lib;
  for (auto& it : doc) {
    for (auto f = it.begin(); f != it.end(); ++f) {
      if (!f.value().is_array()) continue;
      for (auto& n : f.value()) {
        if (n.contains("literal")) continue;
        std::string given = n.contains("given") ? key_text(n["given"]).value_or("") : "";
        if (!detail::trim_ws(given).empty()) continue;
        if (n.contains("dropping-particle") || n.contains("non-dropping-particle") || n.contains("suffix"))
          continue;
        if (!n.contains("family")) continue;
        std::string family = key_text(n["family"]).value_or("");
        std::vector<std::string> words;
        std::string w;
        for (char c : family) {
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!w.empty()) words.push_back(w);
            w.clear();
          } else {
            w += c;
          }
        }
        if (!w.empty()) words.push_back(w);
        if (words.size() < 2) continue;
        // Reached only by a name with a family of two or more words and no given name, particle or
        // suffix. One word with a lowercase start turns it into a literal: "Ministry of Health"
        // does through "of", while "Van Dyke" stays a family name.
        bool lower = false;
        for (const auto& word : words) lower |= lower_start(word);
        if (lower) n = json{{"literal", detail::trim_ws(family)}};
      }
    }
    if (it.contains("DOI") && it["DOI"].is_string()) {
      std::string d = it["DOI"].get<std::string>();
      std::string nd = doi_normalize(d);
      if (nd != d) it["DOI"] = nd;
    }
    std::string id = *key_text(it["id"]);
    // The id is stored as a string even if it came as a number, because format.cpp reads it with
    // value("id", std::string()), which throws on a number.
    it["id"] = id;
    if (!it["type"].is_string()) it["type"] = *key_text(it["type"]);
    lib.items.push_back(CslItem{id, it.dump()});
  }
  return lib;
}

}  // namespace kiv::cite
