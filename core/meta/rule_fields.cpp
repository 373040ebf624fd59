// What only a matched site rule supplies: its own candidate, structured
// values and extension fields.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/meta/embedded.h"
#include "core/schema/csl_vars.h"
#include "core/schema/item_schema.h"

namespace varo::meta {

using nlohmann::json;
using namespace varo::items;

// Turns captured texts into a candidate, choosing the setter by the field's CSL name. Fields the
// schema does not know, extension fields and fields without a CSL name are skipped here.
MetaCandidate rule_candidate_build(const RuleCapture& cap) {
  MetaCandidate c;
  for (const auto& [id, texts] : cap.fields) {
    const schema::Field* f = schema::item_schema_find_field(id);
    if (!f || f->storage == schema::Storage::Extension || !f->csl) continue;
    const std::string& name = *f->csl;
    // Fields captured as people are parsed by name_list_parse, which is told whether one text may
    // hold several names. If the candidate already has this CSL name, the earlier field wins.
    // Names past kNameListMax are dropped.
    if (cap.people.count(id) && f->value.tag == schema::ValueKind::Name) {
      if (c.has(name)) continue;
      std::vector<json> names;
      for (const auto& t : texts)
        for (auto& n : name_list_parse(t, cap.people_several.count(id) > 0))
          if (names.size() < kNameListMax) names.push_back(std::move(n));
      candidate_set_name_list(c, name, names);
      continue;
    }
    // DOI and ISBN go to the identifier list, with every captured text offered; URL and language
    // take just the first text.
    if (name == "DOI") {
      for (const auto& t : texts) ident_list_add(c.idents, IdentKind::Doi, t);
    } else if (name == "ISBN") {
      for (const auto& t : texts) ident_list_add(c.idents, IdentKind::Isbn, t);
    } else if (name == "URL") {
      if (!texts.empty()) candidate_set_url(c, texts.front());
    } else if (name == "language") {
      if (!texts.empty()) candidate_set_language(c, texts.front());
    } else if (name == "keyword" || name == "ISSN") {
      list_field_set(c, name, texts);
    } else {
      switch (schema::csl_variable_class(name)) {
        case schema::CslClass::Name:
          candidate_set_names(c, name, texts);
          break;
        case schema::CslClass::Date:
          if (!texts.empty()) candidate_set_date(c, name, texts.front());
          break;
        default:
          // One text is stored as a plain field and several as a list. With no texts nothing is
          // set.
          if (texts.size() == 1)
            candidate_set_field(c, name, texts.front());
          else if (texts.size() > 1)
            list_field_set(c, name, texts);
      }
    }
  }
  // A fallback capture leaves the type open, as does a type name the schema lacks.
  if (!cap.fallback)
    if (const schema::TypeDef* t = schema::item_schema_find_type(cap.type_name)) candidate_set_type(c, t->id);
  return c;
}

// The double serves only as a check that the text is one complete, finite number. The text itself
// is returned, so its digits are not rounded by a conversion.
std::optional<std::string> rule_struct_amount(std::string_view raw) {
  auto n = number_in_text(raw);
  if (!n) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(n->c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return n;
}

// Returns either a value with an empty reason, or no value with a reason that can be shown through
// rule_value_finding. Whitespace is collapsed first, so text made only of spaces counts as empty.
MemberValue rule_struct_member(uint8_t kind, std::string_view text) {
  std::string t = collapse_whitespace(text);
  switch (static_cast<schema::MemberValue>(kind)) {
    case schema::MemberValue::Text:
      if (t.empty()) return {std::nullopt, "是空的"};
      return {json(t), ""};
    case schema::MemberValue::Int: {
      auto r = value_normalize(schema::ValueKind{schema::ValueKind::Int, {}, {}}, t);
      if (r.state == NormalizedValue::State::Value) return {*r.value, ""};
      return {std::nullopt, "不是一个整数"};
    }
    case schema::MemberValue::Decimal: {
      auto r = value_normalize(schema::ValueKind{schema::ValueKind::Decimal, {}, {}}, t);
      if (r.state == NormalizedValue::State::Value) return {*r.value, ""};
      return {std::nullopt, "不是一个数"};
    }
    case schema::MemberValue::Datetime:
      // Parsed and written out again, so the stored text has the form rfc3339_text produces and
      // not the page's spelling.
      if (auto tp = rfc3339_parse(t)) return {json(rfc3339_text(*tp)), ""};
      return {std::nullopt, "不是 RFC 3339 时间"};
  }
  // Reached when the raw kind number matches none of the cases above.
  return {std::nullopt, "认不出"};
}

void rule_value_finding(std::vector<Finding>& findings, std::string_view field, std::string_view reason) {
  findings.push_back(
      Finding{std::string(field), fmt::format("{} 认不出，没收：{}", field, reason), "value_unparsed", true});
}

namespace {
// Reads a number from a JSON number or from a string that is a number as a whole: " 8.7 " gives
// 8.7, "8.7/10" gives nothing. The empty test is needed because strtod on "" also stops at the
// terminator; isfinite turns away "inf" and "nan".
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string s(trim_ws(v.get<std::string>()));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}
// Strings are returned without the quotes that dump() would add, so messages show 9 and not "9".
std::string number_text(const json& v) {
  if (v.is_string()) return std::string(trim_ws(v.get<std::string>()));
  return v.dump();
}
}  // namespace

// Returns a message when the rating contradicts itself. No result means no objection, which
// includes other struct ids and members that are missing or not numeric.
std::optional<std::string> struct_check(std::string_view struct_id, const json& m) {
  if (struct_id != "rating" || !m.is_object()) return std::nullopt;
  if (!m.contains("value") || !m.contains("scale")) return std::nullopt;
  auto value_n = number_of(m["value"]), scale_n = number_of(m["scale"]);
  if (!value_n || !scale_n) return std::nullopt;
  const double value = value_n.value_or(0), scale = scale_n.value_or(0);
  // The scale is tested before the range, so a zero or negative scale gets its own message. Both
  // ends of the range are allowed: 0 and 10 pass on a scale of 10, 11 does not.
  if (scale <= 0) return "评分的满分要大于 0";
  if (value < 0 || value > scale)
    return fmt::format("评分 {} 不在 0 到 {} 之间", number_text(m["value"]), number_text(m["scale"]));
  // The count is optional, and one that cannot be read as a number is ignored.
  if (m.contains("count"))
    if (auto count = number_of(m["count"]); count && *count < 0) return "评价人数不能是负数";
  return std::nullopt;
}

// Finds the one currency a price text names. Different codes in the same text, as in "USD 10 / CNY
// 70", give no result; repeated signs of one currency, as in "人民币 70 CNY", agree.
std::optional<std::string> currency_detect(std::string_view raw) {
  // Order matters: "新台币" stands before "台币", so the longer name is consumed first. Needles are
  // upper case because the text is upper-cased before the search.
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"新台币", "TWD"}, {"人民币", "CNY"}, {"港币", "HKD"}, {"港元", "HKD"}, {"台币", "TWD"},
      {"日元", "JPY"},   {"美元", "USD"},   {"欧元", "EUR"}, {"英镑", "GBP"}, {"HK$", "HKD"},
      {"NT$", "TWD"},    {"US$", "USD"},    {"RMB", "CNY"},  {"CNY", "CNY"},  {"HKD", "HKD"},
      {"TWD", "TWD"},    {"USD", "USD"},    {"EUR", "EUR"},  {"GBP", "GBP"},  {"JPY", "JPY"},
      {"円", "JPY"},     {"€", "EUR"},      {"£", "GBP"}};
  std::string work = ascii_upper(raw);
  std::optional<std::string> code;
  bool conflict = false, any = false;
  for (const auto& [needle, c] : kTable) {
    if (work.find(needle) == std::string::npos) continue;
    any = true;
    // Matched text is replaced by a space so that a later, shorter needle cannot match it again.
    // The space also keeps the text on either side from joining into a new match.
    std::string replaced;
    for (size_t i = 0; i < work.size();) {
      if (work.compare(i, needle.size(), needle) == 0) {
        replaced += ' ';
        i += needle.size();
      } else {
        replaced += work[i++];
      }
    }
    work = std::move(replaced);
    if (!code)
      code = std::string(c);
    else if (*code != c)
      conflict = true;
  }
  if (!any) {
    // The bare 元 is tried only after the whole table failed. "100元" gives CNY, while "100美元" has
    // already matched USD and does not get here.
    if (std::string_view(raw).find("元") != std::string_view::npos) return "CNY";
    return std::nullopt;
  }
  if (conflict) return std::nullopt;
  return code;
}

}  // namespace varo::meta
