/*
 * Checks one item record against the master schema and collects errors and warnings without
 * changing the record. item_record_check first checks the CSL values and the record as a whole,
 * which works for any type. Only when the schema knows the type does it go on to missing fields,
 * fields foreign to the type and the shape of each value. The helpers return a problem text or
 * nothing, and the passes turn that into findings. Fields that fail the first pass are remembered,
 * so that the missing and shape passes do not report them again.
 */
#include "core/items/item_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/schema/csl_vars.h"

namespace varo::items {

using nlohmann::json;

namespace {

// The casts matter: isspace is undefined for negative values, which the bytes of UTF-8 text can be
// where char is signed.
std::string trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string t = trimmed(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  try {
    size_t used = 0;
    // stod stops at the first character it cannot use, so `used` has to reach the end: "12abc" is
    // refused. It also accepts "inf" and "nan", which isfinite turns away.
    double d = std::stod(t, &used);
    if (used != t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    return std::nullopt;
  }
}

std::string number_text(double d) {
  // Whole numbers are printed without a fraction. The bound keeps the cast within the range of
  // long long.
  if (d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<long long>(d));
  return fmt::format("{}", d);
}

std::string type_label(const std::string& type) {
  if (auto row = item_type_by_zotero(type)) return std::string(row->label);
  return type;
}

// The pointer leads into `t` and is valid only as long as `t` is. Null means the type does not
// list the field.
const schema::TypeField* type_field(const schema::TypeDef& t, std::string_view id) {
  for (const auto& f : t.fields)
    if (f.id == id) return &f;
  return nullptr;
}
const schema::TypeCreator* type_creator(const schema::TypeDef& t, std::string_view id) {
  for (const auto& c : t.creators)
    if (c.id == id) return &c;
  return nullptr;
}

// The most specific label wins: the type's own field label, then its creator label, then the
// schema-wide one, and last the bare id.
std::string field_label(const schema::TypeDef& t, std::string_view id) {
  if (auto f = type_field(t, id); f && f->label) return *f->label;
  if (auto c = type_creator(t, id); c && c->label) return *c->label;
  if (auto f = schema::item_schema_find_field(id); f && !f->label.empty()) return f->label;
  return std::string(id);
}

std::optional<std::string> struct_problem(const std::string& id, const json& v) {
  // Stops at the first problem, so one struct yields at most one message.
  const schema::StructDef* def = schema::item_schema().find_struct(id);
  if (!def) return fmt::format("用的结构体 {} 不在总 schema 里", id);
  if (!v.is_object()) return std::string("应是一个对象");
  for (const auto& [k, _] : v.items()) {
    bool known = false;
    for (const auto& m : def->members) known = known || m.id == k;
    if (!known) return fmt::format("多了认不得的子键 {}", k);
  }
  for (const auto& m : def->members) {
    // A blank or empty member counts as absent: it is not checked for its kind, but is reported if
    // the member is required.
    auto it = v.find(m.id);
    const bool present = it != v.end() && item_value_present(*it);
    if (present && !item_member_kind_ok(*it, m.value)) return fmt::format("子键 {} 的值不对", m.id);
    // Members the engine stamps (source, capture time) are not the user's to give.
    if (!present && !m.optional && !m.engine) return fmt::format("缺子键 {}", m.id);
  }
  // Comes last, when the members that are present are known to have the right kind.
  return item_rating_check(id, v);
}

// The shape problem of a present value, by where the field is kept.
std::optional<std::string> shape_problem(const schema::Field& f, const json& v) {
  using K = schema::ValueKind;
  // Core fields are held to a shape for these three kinds only; other kinds pass here.
  if (f.storage == schema::Storage::Core) {
    switch (f.value.tag) {
      case K::Int:
        if (!item_member_kind_ok(v, schema::MemberValue::Int)) return std::string("应是整数");
        break;
      case K::Decimal:
        if (!item_member_kind_ok(v, schema::MemberValue::Decimal)) return std::string("应是数");
        break;
      case K::Language:
        if (!v.is_string()) return std::string("应是语言标签（文字）");
        break;
      default:
        break;
    }
    return std::nullopt;
  }
  bool ok = true;
  switch (f.value.tag) {
    case K::Name:
      ok = v.is_array();
      if (ok)
        for (const auto& e : v) ok = ok && e.is_object();
      break;
    case K::Date:
      // Either key is enough; what it holds is not looked at here.
      ok = v.is_object() && (v.contains("date-parts") || v.contains("raw"));
      break;
    case K::Int:
      ok = item_member_kind_ok(v, schema::MemberValue::Int);
      break;
    case K::Decimal:
      ok = item_member_kind_ok(v, schema::MemberValue::Decimal);
      break;
    case K::Struct:
      return struct_problem(f.value.struct_id, v);
    default:
      ok = v.is_string();
  }
  if (!ok) return fmt::format("应是 {}", f.value.text());
  return std::nullopt;
}

// Splits an identifier field's text at blanks, commas and semicolons
// (full-width ones included).
std::vector<std::string> ident_pieces(std::string text) {
  // Full-width marks are several bytes long and the loop below goes byte by byte, so they are
  // turned into blanks first.
  for (std::string_view sep : {"，", "；"})
    for (size_t p; (p = text.find(sep)) != std::string::npos;) text.replace(p, sep.size(), " ");
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r') {
      // Neighbouring separators leave no empty pieces: "a, b" gives "a" and "b".
      if (!trimmed(cur).empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!trimmed(cur).empty()) out.push_back(cur);
  return out;
}

}  // namespace

ItemFinding item_finding_new(FindingLevel level, std::string code, std::string field, std::string message) {
  return ItemFinding{level, std::move(code), std::move(field), std::move(message)};
}

size_t findings_count(const std::vector<ItemFinding>& findings, FindingLevel level) {
  size_t n = 0;
  for (const auto& f : findings) n += f.level == level;
  return n;
}

json finding_json(const ItemFinding& f) {
  return {{"level", f.level == FindingLevel::Error ? "error" : "warning"},
          {"code", f.code},
          {"field", f.field},
          {"message", f.message}};
}

// The result points into `csl` or `ext`, so both must outlive it. It can point to a JSON null or a
// blank text, which is why callers also ask item_value_present.
const json* item_field_value(const json& csl, const json& ext, const schema::Field& field) {
  const json& from = field.storage == schema::Storage::Extension ? ext : csl;
  if (!from.is_object()) return nullptr;
  auto it = from.find(field.id);
  return it == from.end() ? nullptr : &*it;
}

// Zero and false count as present; null, blank text and empty arrays or objects do not.
bool item_value_present(const json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !trimmed(v.get<std::string>()).empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

bool item_member_kind_ok(const json& v, schema::MemberValue kind) {
  switch (kind) {
    case schema::MemberValue::Text:
      return v.is_string();
    case schema::MemberValue::Int:
      // A whole float such as 5.0 and a text of digits such as "12" pass as integers, but a text
      // with a sign such as "-3" does not.
      if (v.is_number_integer()) return true;
      if (v.is_number_float()) return std::floor(v.get<double>()) == v.get<double>();
      if (!v.is_string()) return false;
      return !v.get<std::string>().empty() && is_ascii_digits(v.get<std::string>());
    case schema::MemberValue::Decimal:
      return number_of(v).has_value();
    case schema::MemberValue::Datetime:
      return v.is_string() && rfc3339_parse(v.get<std::string>()).has_value();
  }
  return false;
}

// Judges the range only. Missing or non-numeric members give nothing here, since struct_problem
// reports those by its own rules.
std::optional<std::string> item_rating_check(const std::string& struct_id, const json& v) {
  if (struct_id != "rating" || !v.is_object()) return std::nullopt;
  auto value_it = v.find("value");
  auto scale_it = v.find("scale");
  if (value_it == v.end() || scale_it == v.end()) return std::nullopt;
  const auto value = number_of(*value_it);
  const auto scale = number_of(*scale_it);
  if (!value || !scale) return std::nullopt;
  // Tested before the range, which has no meaning without a positive scale. A value of 11 on a
  // scale of 10 then fails below, while 0 and 10 both pass.
  if (*scale <= 0) return std::string("评分的满分要大于 0");
  if (*value < 0 || *value > *scale)
    return fmt::format("评分 {} 不在 0 到 {} 之间", number_text(*value), number_text(*scale));
  if (auto c = v.find("count"); c != v.end())
    if (auto n = number_of(*c); n && *n < 0) return std::string("评价人数不能是负数");
  return std::nullopt;
}

ItemCheckReport item_record_check(const json& record) {
  const schema::MasterSchema& master = schema::item_schema();
  ItemCheckReport report;
  report.schema_version = master.schema_version;
  report.type = json_type_field(record);
  // Stands in for a missing or malformed "csl" or "ext", so that the loops below simply find
  // nothing. It is static because references to it are kept.
  static const json kEmpty = json::object();
  // `contains` has to come first: on a const json, operator[] with an absent key is undefined.
  const json* csl_p = record.is_object() && record.contains("csl") ? &record["csl"] : nullptr;
  const json& csl = csl_p && csl_p->is_object() ? *csl_p : kEmpty;
  // The field ids keep the later passes off a value already found invalid; the messages keep
  // item_record_validate from repeating the same problem, which works only while both word it
  // identically.
  std::set<std::string> reported_fields, reported_messages;
  auto add = [&](FindingLevel l, const char* code, std::string field, std::string message) {
    report.findings.push_back(item_finding_new(l, code, std::move(field), std::move(message)));
  };

  for (const auto& [k, v] : csl.items())
    if (auto problem = csl_value_check(k, v)) {
      reported_fields.insert(k);
      reported_messages.insert(*problem);
      add(FindingLevel::Error, "invalid_value", k, *problem);
    }
  for (auto& problem : item_record_validate(record))
    if (!reported_messages.count(problem)) add(FindingLevel::Error, "invalid_item", "", std::move(problem));
  for (const auto& [k, _] : csl.items()) {
    // An unknown name is only a warning, as the value is kept. "type" and "id" are part of the
    // record itself and are passed over.
    if (k == "type" || k == "id" || schema::csl_variable_class(k) != schema::CslClass::Other) continue;
    add(FindingLevel::Warning, "unknown_field", "",
        fmt::format("csl.{} 不是 CSL 变量，原样保留（Zotero 独有字段宜放 zotero.fields）", k));
  }
  const json* ext_p = record.is_object() && record.contains("ext") ? &record["ext"] : nullptr;
  if (ext_p && !ext_p->is_object()) add(FindingLevel::Error, "invalid_value", "ext", "ext 必须是对象");
  const json& ext = ext_p && ext_p->is_object() ? *ext_p : kEmpty;

  const schema::TypeDef* type = report.type ? master.find_type(*report.type) : nullptr;
  // An unknown type is no finding of its own: the report goes back with what was found so far and
  // `covered` not set.
  if (!type) return report;
  report.covered = true;
  const std::string tlabel = type_label(*report.type);

  // A field already reported as invalid is there, only wrong, so it is not called missing too.
  // Levels other than Hard and Soft give no finding.
  auto missing = [&](const std::string& id, schema::Level level) {
    if (reported_fields.count(id)) return;
    const schema::Field* f = master.find_field(id);
    if (!f) return;
    const json* v = item_field_value(csl, ext, *f);
    if (v && item_value_present(*v)) return;
    if (level == schema::Level::Hard)
      add(FindingLevel::Error, "missing_hard", id,
          fmt::format("{}必须有「{}」", tlabel, field_label(*type, id)));
    else if (level == schema::Level::Soft)
      add(FindingLevel::Warning, "missing_soft", id,
          fmt::format("{}缺「{}」", tlabel, field_label(*type, id)));
  };
  for (const auto& f : type->fields) missing(f.id, f.level);
  for (const auto& c : type->creators) missing(c.id, c.level);

  // A name the schema lacks is reported here only for `ext`, and only if `csl` does not have it as
  // well; unknown names in `csl` were dealt with above.
  auto outside = [&](const json& obj, bool in_ext) {
    for (const auto& [k, v] : obj.items()) {
      if (k == "retained" || !item_value_present(v)) continue;
      if (master.find_field(k)) {
        if (type_field(*type, k) || type_creator(*type, k)) continue;
        add(FindingLevel::Warning, "field_not_in_type", k,
            fmt::format("{}没有「{}」这一项（值还留着）", tlabel, field_label(*type, k)));
      } else if (in_ext && !csl.contains(k)) {
        add(FindingLevel::Warning, "field_not_in_type", k, fmt::format("扩展字段「{}」不在总 schema 里", k));
      }
    }
  };
  outside(csl, false);
  outside(ext, true);

  // Goes over the whole schema and not just the type's fields, so a value the type has no place
  // for still gets its shape checked.
  for (const auto& f : master.fields) {
    if (reported_fields.count(f.id)) continue;
    const json* v = item_field_value(csl, ext, f);
    if (!v || !item_value_present(*v)) continue;
    const std::string label = field_label(*type, f.id);
    if (auto problem = shape_problem(f, *v)) {
      add(FindingLevel::Error, "invalid_value", f.id, fmt::format("「{}」{}", label, *problem));
      // The checks below expect a value of the right shape, so a misshapen one ends here with its
      // error.
      continue;
    }
    if (f.value.tag == schema::ValueKind::Language && v->is_string()) {
      const std::string& written = v->get_ref<const std::string&>();
      if (trimmed(written).empty()) continue;
      // Nothing back means the language is not recognised. A tag that differs from the written
      // text is offered as the better spelling, and an equal one gives no finding.
      auto tag = language_tag_normalize(written);
      if (!tag)
        add(FindingLevel::Warning, "language_unrecognized", f.id,
            fmt::format("「{}」{}：{}", label, written, "认不出是哪种语言"));
      else if (*tag != written)
        add(FindingLevel::Warning, "language_not_bcp47", f.id,
            fmt::format("「{}」{}：{}", label, written, fmt::format("应写成 {}", *tag)));
    } else if (f.value.tag == schema::ValueKind::Ident) {
      // An identifier may be stored as a JSON number; dump() gives its digits as text.
      std::string text;
      if (v->is_string())
        text = v->get<std::string>();
      else if (v->is_number())
        text = v->dump();
      else
        continue;
      // Each piece is judged alone, so in a field with two identifiers the warning names just the
      // bad one.
      for (const auto& piece : ident_pieces(text)) {
        auto n = value_normalize(f.value, piece);
        if (n.state == NormalizedValue::State::Invalid)
          add(FindingLevel::Warning, "ident_unrecognized", f.id,
              fmt::format("「{}」{}：{}", label, piece, n.message));
      }
    }
  }
  return report;
}

}  // namespace varo::items
