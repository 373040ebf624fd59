/*
 * Makes, checks and reads item records held as JSON. item_json_read is the centre: it parses
 * item.json and collects problems from the validator and the language check, or, when that file is
 * missing, seeds a record from the body's front matter, and either way hands back a typed
 * ItemRecord. Shape problems are reported and do not stop the load; failed reads, bad JSON and a
 * value that is not an object throw. The remaining functions derive keys, gather identifiers from
 * records or front matter into sorted sets without duplicates, and read or change single members.
 */
#include "core/items/item_record.h"
#include "core/items/item_load.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/error/error.h"
#include "core/items/front_matter.h"
#include "core/items/item_types.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/items/url_parts.h"
#include "core/schema/csl_vars.h"
#include "core/schema/item_schema.h"

namespace varo::items {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// 33 characters: the digits and capital letters without 0, 1 and O. A character's position is its
// digit value in item_key_encode, so a new order or length would change the keys made from texts
// and which ids are accepted.
constexpr std::string_view kKeyAlphabet = "23456789ABCDEFGHIJKLMNPQRSTUVWXYZ";

bool is_digit_text(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return is_ascii_digits(s);
}

// Takes integers and digit texts, so 3 and "03" are the same part; 3.0 is a float and gives none.
std::optional<int64_t> part_value(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (is_digit_text(v)) {
    const auto& s = v.get_ref<const std::string&>();
    // std::stoll throws when the number does not fit. 18 digits always fit in an int64_t, so
    // longer texts are pinned to the largest value, which no month or day range accepts.
    if (s.size() > 18) return INT64_MAX;
    return std::stoll(s);
  }
  return std::nullopt;
}

// One to three parts: year, month, day. The second part may be 21 to 24 only when no third
// follows, so [2020, 21] passes and [2020, 21, 1] does not. Days are checked against 31 and not
// against the month: [2023, 2, 31] passes.
bool date_valid(const json& d) {
  if (!d.is_array() || d.empty() || d.size() > 3) return false;
  std::vector<int64_t> parts;
  for (const auto& p : d) {
    auto v = part_value(p);
    if (!v) return false;
    parts.push_back(*v);
  }
  if (parts.size() == 2) return (parts[1] >= 1 && parts[1] <= 12) || (parts[1] >= 21 && parts[1] <= 24);
  if (parts.size() == 3) return parts[1] >= 1 && parts[1] <= 12 && parts[2] >= 1 && parts[2] <= 31;
  return true;
}

// Decides by the variable's class whether a value has a usable form; it does not judge the
// content, so an empty text passes as a standard value.
bool shape_ok(schema::CslClass cls, const json& v) {
  switch (cls) {
    case schema::CslClass::Name:
      if (!v.is_array()) return false;
      // Each name needs at least one text among the three members, so {"given": "三"} is enough and
      // {} is not. An empty list passes. contains comes first because reading a missing key from a
      // const object with [] is not allowed.
      for (const auto& n : v) {
        if (!n.is_object()) return false;
        bool any = false;
        for (const char* k : {"family", "literal", "given"})
          if (n.contains(k) && n[k].is_string()) any = true;
        if (!any) return false;
      }
      return true;
    case schema::CslClass::Date: {
      if (!v.is_object()) return false;
      // One entry is a single date, two are a range. Unusable date-parts do not settle the matter:
      // {"date-parts": [[2020, 13]], "raw": "2020"} still passes through its raw text.
      auto it = v.find("date-parts");
      if (it != v.end() && it->is_array() && (it->size() == 1 || it->size() == 2) &&
          std::all_of(it->begin(), it->end(), date_valid))
        return true;
      for (const char* k : {"raw", "literal"})
        if (v.contains(k) && v[k].is_string()) return true;
      return false;
    }
    case schema::CslClass::Custom:
      return v.is_object();
    case schema::CslClass::Standard:
      return v.is_string() || v.is_number();
    case schema::CslClass::Other:
      return true;
  }
  return true;
}

bool string_array(const json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

// A path that does not exist sets missing and returns an empty text, leaving it to the caller
// whether that is an error. A folder, a file that does not open and content that is not UTF-8
// throw. An empty file is not missing: it returns "" with missing false.
std::string read_text_file(const fs::path& p, bool& missing) {
  missing = false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    missing = ec == std::errc::no_such_file_or_directory || !fs::exists(st);
    if (missing) return {};
    Error e(ec.message());
    throw e.with(fmt::format("读不出 {}", p.string()));
  }
  std::ifstream in(p, std::ios::binary);
  // The folder test stands beside the stream test because on some platforms a stream opens on a
  // folder without complaint.
  if (!in || fs::is_directory(st)) {
    Error e(fs::is_directory(st) ? "是一个文件夹" : "打不开文件");
    throw e.with(fmt::format("读不出 {}", p.string()));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!utf8_valid(text)) {
    Error e("内容不是有效的 UTF-8");
    throw e.with(fmt::format("读不出 {}", p.string()));
  }
  return text;
}

// File names may hold bytes that are not UTF-8, and JSON cannot be written with them. Such bytes
// become U+FFFD, and the rest of the name is kept.
std::string lossy_stem(const fs::path& p) {
  std::string s = p.stem().string();
  if (utf8_valid(s)) return s;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = utf8_next(s, i);
    // The decoder answers 0xFFFD both for broken bytes and for a real U+FFFD in the name. The real
    // one is recognised by its three bytes EF BF BD and copied as it is.
    if (c == 0xFFFD && !(i - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0))
      out += "\xEF\xBF\xBD";
    else
      out.append(s, start, i - start);
  }
  return out;
}

// Leaves the list sorted by kind and key, without duplicates, and with both forms of an arXiv
// work, so that a record knowing the DOI and one knowing the arXiv number share an identifier.
void sort_idents(std::vector<Ident>& ids) {
  std::vector<Ident> all;
  // Walks the input and not the growing list, so a counterpart added here does not add one of its
  // own.
  for (const auto& id : ids) {
    all.push_back(id);
    if (id.kind == IdentKind::Doi) {
      std::string key = ident_key(id);
      // The prefix is tested on the key but cut from the value, where it is 15 bytes long as well:
      // 10.48550/arXiv.2401.00001 gives 2401.00001.
      if (key.rfind("10.48550/arxiv.", 0) == 0) all.push_back(Ident{id.value.substr(15), IdentKind::Arxiv});
    } else if (id.kind == IdentKind::Arxiv) {
      all.push_back(Ident{"10.48550/arXiv." + id.value, IdentKind::Doi});
    }
  }
  // Sorting brings equal identifiers next to each other, which the pass below relies on since it
  // compares with the last one kept. Being stable, it also keeps the spelling that was pushed
  // first.
  std::stable_sort(all.begin(), all.end(), [](const Ident& a, const Ident& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return ident_key(a) < ident_key(b);
  });
  std::vector<Ident> out;
  for (auto& id : all)
    if (out.empty() || !ident_eq(out.back(), id)) out.push_back(std::move(id));
  ids = std::move(out);
}

// Skips a null pointer, a value that is not text and a text that does not parse, so callers can
// pass lookups on without testing them.
void push_parsed(std::vector<Ident>& out, IdentKind kind, const json* v) {
  if (!v || !v->is_string()) return;
  if (auto id = ident_parse(kind, v->get<std::string>())) out.push_back(std::move(*id));
}

// Null for an absent key and also when obj is not an object, so it can be used on unchecked
// records. A member that is present but null gives a pointer to that null, which is not the same
// as absent.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string debug_quoted_text(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = utf8_next(s, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else
          out.append(s, start, i - start);
    }
  }
  return out + "\"";
}

std::string debug_optional_text(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quoted_text(*s) + ")" : "None";
}

bool is_item_key(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(),
                                      [](char c) { return kKeyAlphabet.find(c) != std::string_view::npos; });
}

// Writes n as eight base-33 digits, most significant first and padded with '2', the zero digit: 0
// gives 22222222 and 33 gives 22222232. Numbers that differ by a multiple of 33^8,
// 1,406,408,618,241, give the same key, so different inputs can collide.
std::string item_key_encode(uint64_t n) {
  uint64_t mod = 1;
  for (int i = 0; i < 8; ++i) mod *= 33;
  n %= mod;
  std::string out(8, '2');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kKeyAlphabet[n % 33];
    n /= 33;
  }
  return out;
}

// The same text and salt always give the same key. What is hashed is the length as eight bytes,
// high byte first, then the text, then four salt bytes. The length marks where the text ends, so a
// salt cannot be taken for more text. The first eight bytes of the SHA-256 digest become the
// number that is encoded.
std::string item_key_from_text(std::string_view text, uint32_t salt) {
  std::string buf;
  uint64_t len = text.size();
  for (int i = 7; i >= 0; --i) buf.push_back(static_cast<char>((len >> (i * 8)) & 0xFF));
  buf.append(text);
  // Salt 0 adds no bytes; another salt gives a different hash input for the same text.
  if (salt != 0)
    for (int i = 3; i >= 0; --i) buf.push_back(static_cast<char>((salt >> (i * 8)) & 0xFF));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  EVP_Digest(buf.data(), buf.size(), digest, &dlen, EVP_sha256(), nullptr);
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | digest[i];
  return item_key_encode(n);
}

// "type" and "id" are exempt, and so is a key of class Other, since there is no shape to hold it
// to. item_json_read reports those separately.
std::optional<std::string> csl_value_check(std::string_view key, const json& value) {
  if (key == "type" || key == "id") return std::nullopt;
  auto cls = schema::csl_variable_class(key);
  if (cls == schema::CslClass::Other || shape_ok(cls, value)) return std::nullopt;
  return fmt::format("csl.{} 的形状不对", key);
}

// Collects the problems in a fixed order and does not stop at the first. schema, id, type and csl
// are required; the other members may be absent, but one present as null is reported because null
// has none of the expected shapes.
std::vector<std::string> item_record_validate(const json& r) {
  std::vector<std::string> out;
  const json* schema_v = member(r, "schema");
  if (!schema_v || !schema_v->is_string() || schema_v->get<std::string>() != kItemSchemaTag)
    out.push_back(fmt::format("schema 必须是 {}", kItemSchemaTag));
  const json* id = member(r, "id");
  if (!id || !id->is_string() || !is_item_key(id->get<std::string>()))
    out.push_back(fmt::format("id 必须是 {} 位条目键（字母表 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ）", 8));
  const json* type = member(r, "type");
  std::optional<std::string> type_text;
  if (type && type->is_string()) type_text = type->get<std::string>();
  if (!type_text || !item_type_by_zotero(*type_text))
    out.push_back(fmt::format("type 不是已知的条目类型：{}", debug_optional_text(type_text)));
  const json* csl = member(r, "csl");
  if (!csl || !csl->is_object()) {
    out.push_back("csl 必须是对象");
  } else {
    for (const auto& [k, v] : csl->items())
      if (auto problem = csl_value_check(k, v)) out.push_back(std::move(*problem));
  }
  for (const char* k : {"ids", "relations", "provenance", "zotero"}) {
    const json* v = member(r, k);
    if (v && !v->is_object()) out.push_back(fmt::format("{} 必须是对象", k));
  }
  // Looks inside ids only when it is an object; otherwise the loop above has already reported it,
  // and one problem is enough.
  if (const json* ids = member(r, "ids"); ids && ids->is_object())
    if (const json* isbn = member(*ids, "isbn"); isbn && !string_array(*isbn))
      out.push_back("ids.isbn 必须是字符串数组");
  if (const json* c = member(r, "collections"); c && !string_array(*c))
    out.push_back("collections 必须是字符串数组");
  if (const json* tags = member(r, "tags")) {
    // An empty array passes, and further members in a tag are no problem.
    bool ok = tags->is_array() && std::all_of(tags->begin(), tags->end(), [](const json& t) {
                return t.is_object() && t.contains("tag") && t["tag"].is_string();
              });
    if (!ok) out.push_back("tags 必须是 [{\"tag\": \"…\"}] 数组");
  }
  for (const char* k : {"added", "modified"}) {
    const json* v = member(r, k);
    if (v && !(v->is_string() && rfc3339_parse(v->get<std::string>())))
      out.push_back(fmt::format("{} 必须是 RFC 3339 时间", k));
  }
  return out;
}

// Both times start out equal. The key, type and time are stored unchecked, so the caller has to
// supply ones that item_record_validate accepts.
json item_record_new(std::string_view key, std::string_view type, std::string_view time) {
  return json{{"schema", kItemSchemaTag}, {"id", key},     {"type", type},
              {"csl", json::object()},    {"added", time}, {"modified", time}};
}

// Creates csl when it is absent, but does nothing when the record or an existing csl is not an
// object; null counts as existing.
void item_csl_set(json& record, std::string_view key, json value) {
  if (!record.is_object()) return;
  auto it = record.find("csl");
  if (it == record.end()) {
    record["csl"] = json::object();
    it = record.find("csl");
  }
  if (!it->is_object()) return;
  (*it)[std::string(key)] = std::move(value);
}

// No source at all counts as markdown and gives 6, while a text that is not listed falls through
// to 2.
uint8_t source_kind(const std::optional<std::string>& s) {
  if (!s || *s == "markdown") return 6;
  if (*s == "pdf") return 0;
  if (*s == "ocr" || *s == "image") return 1;
  if (*s == "url") return 3;
  if (*s == "clip") return 4;
  if (*s == "audio") return 5;
  return 2;
}

// Gives texts and numbers as trimmed text, so year: 2020 and year: "2020" read alike. Booleans,
// lists, null and blank texts count as absent.
std::optional<std::string> front_matter_text(const ordered_json& fm, std::string_view key) {
  const ordered_json* v = yaml_get_key(fm, key);
  if (!v) return std::nullopt;
  std::string s;
  if (v->is_string())
    s = std::string(trim_ws(v->get<std::string>()));
  else if (v->is_number_integer())
    s = v->dump();
  else if (v->is_number_float())
    s = v->dump();
  else
    return std::nullopt;
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<uint32_t> front_matter_u32(const ordered_json& fm, std::string_view key) {
  auto t = front_matter_text(fm, key);
  // The largest uint32_t, 4294967295, has ten digits, so the length test keeps std::stoull from
  // overflowing and the comparison below turns away 4294967296. Eleven digits are refused even
  // when the leading ones are zeros.
  if (!t || !is_ascii_digits(*t) || t->size() > 10) return std::nullopt;
  uint64_t v = std::stoull(*t);
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Counts characters, not bytes, after the front matter and without white space: "深度 学习" is 4.
size_t body_char_count(std::string_view markdown) {
  std::string_view body = front_matter_body(markdown);
  size_t n = 0;
  for (size_t i = 0; i < body.size();)
    if (!is_unicode_space(utf8_next(body, i))) ++n;
  return n;
}

std::optional<int64_t> timestamp_seconds(std::string_view text) {
  auto t = rfc3339_parse(text);
  if (!t) return std::nullopt;
  // floor rounds downwards, so half a second before 1970 is -1 and gives none; plain truncation
  // would have made it 0.
  auto s = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return s;
}

std::optional<DatedName> dated_name_of(const fs::path& docs, std::string_view position) {
  return dated_name_split(docs, position);
}

// Builds the record for an item without an item.json. Without a body it uses the type document and
// the current time and sets no title. A body that is named but not there throws, unlike a missing
// record file.
json item_seed_from_page(const ItemLocation& loc, std::string_view key, platform::Clock& clock) {
  std::optional<ordered_json> fm;
  if (loc.body) {
    bool missing = false;
    std::string text = read_text_file(*loc.body, missing);
    if (missing) {
      Error e("文件不存在");
      throw e.with(fmt::format("读不出 {}", loc.body->string()));
    }
    fm = front_matter_read(text).front_matter.to_optional();
  }
  const ordered_json empty = ordered_json::object();
  const ordered_json& f = fm ? *fm : empty;
  // Accepts texts only. A title that the front matter holds as a number is passed over, and the
  // file name's stem is used in its place.
  auto str = [&](std::string_view k) -> std::optional<std::string> {
    const ordered_json* v = yaml_get_key(f, k);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  std::string time;
  // A "created" that parses as RFC 3339 is kept as written; anything else falls back to the clock.
  if (auto c = str("created"); c && rfc3339_parse(*c))
    time = *c;
  else
    time = now_rfc3339_text(clock);
  auto src = str("source");
  std::string type = "document";
  if (src && (*src == "url" || *src == "clip"))
    type = "webpage";
  else if (src && *src == "audio")
    type = "audioRecording";
  json r = item_record_new(key, type, time);
  if (auto t = str("title"))
    item_csl_set(r, "title", *t);
  else if (loc.body)
    item_csl_set(r, "title", lossy_stem(*loc.body));
  if (auto u = str("source_url")) item_csl_set(r, "URL", *u);
  // The document's DOI is the item's: the library finds the work by it.
  if (auto d = str("doi"))
    if (auto id = ident_parse(IdentKind::Doi, *d)) item_csl_set(r, "DOI", id->value);
  // An unrecognised language is stored as written, so that item_json_read can report it.
  if (auto l = str("language")) item_csl_set(r, "language", language_tag_normalize(*l).value_or(*l));
  return r;
}

LoadedItem item_json_read(const ItemLocation& loc, platform::Clock& clock) {
  LoadedItem out;
  bool missing = false;
  std::string text = read_text_file(loc.record, missing);
  std::vector<std::string> language_problems;
  // Looks at core fields that the schema declares as languages. Blank and correctly written values
  // pass; for the rest the problem gives either the proper tag or says the language is unknown.
  // The record itself is not changed.
  auto language_checks = [&](const json& r) {
    std::vector<std::string> p;
    const json* csl = member(r, "csl");
    if (!csl || !csl->is_object()) return p;
    for (const auto& [k, v] : csl->items()) {
      const schema::Field* f = schema::item_schema_find_field(k);
      if (!f || f->storage != schema::Storage::Core || f->value.tag != schema::ValueKind::Language) continue;
      if (!v.is_string()) continue;
      const auto& written = v.get_ref<const std::string&>();
      if (trim_ws(written).empty()) continue;
      auto tag = language_tag_normalize(written);
      if (tag && *tag == written) continue;
      std::string how = tag ? fmt::format("应写成 {}", *tag) : std::string("认不出是哪种语言");
      p.push_back(fmt::format("csl.{}「{}」{}，原样保留", k, written, how));
    }
    return p;
  };
  if (missing) {
    // The key comes from docs_rel with salt 0, so repeated reads of the same place give the same
    // key although nothing is saved; a different docs_rel is hashed to its own key.
    const json seeded = item_seed_from_page(loc, item_key_from_text(loc.docs_rel, 0), clock);
    out.problems = language_checks(seeded);
    out.record = item_record_from_json(seeded);
    out.from_item_json = false;
    return out;
  }
  json parsed;
  // A broken file is rethrown with the parser's message and the path; there is no fall back to the
  // front matter, which would hide that item.json exists.
  try {
    parsed = json::parse(text);
  } catch (const json::parse_error& e) {
    Error err(e.what());
    throw err.with(fmt::format("{} 读不懂", loc.record.string()));
  }
  if (!parsed.is_object()) throw Error(fmt::format("{} 不是 JSON 对象", loc.record.string()));
  out.problems = item_record_validate(parsed);
  if (const json* csl = member(parsed, "csl"); csl && csl->is_object()) {
    for (const auto& [k, v] : csl->items()) {
      if (k == "type" || k == "id") continue;
      // item_record_validate lets such keys pass in silence. They are named here, and their values
      // still go into the record.
      if (schema::csl_variable_class(k) == schema::CslClass::Other)
        out.problems.push_back(
            fmt::format("csl.{} 不是 CSL 变量，原样保留（Zotero 独有字段宜放 zotero.fields）", k));
    }
  }
  for (auto& p : language_checks(parsed)) out.problems.push_back(std::move(p));
  out.record = item_record_from_json(parsed);
  // The text is kept exactly as read, so it can differ from what writing the record would give.
  // The move comes last because parsing needed the text.
  out.source_text = std::move(text);
  out.from_item_json = true;
  return out;
}

// Gathers identifiers from csl and from ids. The order of the pushes matters when two spellings
// mean the same thing: sort_idents keeps the earlier one, so csl's DOI goes before ids.doi.
std::vector<Ident> item_ident_set(const json& r) {
  std::vector<Ident> out;
  const json* csl = member(r, "csl");
  const json* ids = member(r, "ids");
  push_parsed(out, IdentKind::Doi, csl ? member(*csl, "DOI") : nullptr);
  push_parsed(out, IdentKind::Doi, ids ? member(*ids, "doi") : nullptr);
  if (const json* isbn = csl ? member(*csl, "ISBN") : nullptr; isbn && isbn->is_string()) {
    std::string s = isbn->get<std::string>();
    // One ISBN text may hold several numbers. The full-width separators take several bytes each in
    // UTF-8, so they are replaced as strings, and the loop over single characters below handles
    // just the ASCII ones. "A，B;C" becomes "A B C".
    for (std::string_view sep : {"，", "；"})
      for (size_t p; (p = s.find(sep)) != std::string::npos;) s.replace(p, sep.size(), " ");
    for (auto& c : s)
      if (c == ',' || c == ';') c = ' ';
    for (auto piece : split_ws(s))
      if (auto id = ident_parse(IdentKind::Isbn, piece)) out.push_back(*id);
  }
  if (const json* list = ids ? member(*ids, "isbn") : nullptr; list && list->is_array())
    for (const auto& e : *list) push_parsed(out, IdentKind::Isbn, &e);
  push_parsed(out, IdentKind::Arxiv, ids ? member(*ids, "arxiv") : nullptr);
  if (const json* url = csl ? member(*csl, "URL") : nullptr; url && url->is_string())
    if (auto id = ident_parse_any(url->get<std::string>())) out.push_back(*id);
  sort_idents(out);
  return out;
}

// The counterpart of item_ident_set for a page's front matter. Both end in sort_idents, so the two
// results can be compared directly.
std::vector<Ident> front_matter_ident_set(const ordered_json& fm) {
  std::vector<Ident> out;
  if (const ordered_json* d = yaml_get_key(fm, "doi"); d && d->is_string())
    if (auto id = ident_parse(IdentKind::Doi, d->get<std::string>())) out.push_back(*id);
  if (const ordered_json* u = yaml_get_key(fm, "source_url"); u && u->is_string())
    if (auto id = ident_parse_any(u->get<std::string>())) out.push_back(*id);
  sort_idents(out);
  return out;
}

std::optional<std::string> json_type_field(const json& r) {
  const json* t = member(r, "type");
  if (t && t->is_string()) return t->get<std::string>();
  return std::nullopt;
}

// An empty text is returned as such; none means that csl, the key or a text value is lacking.
std::optional<std::string> csl_text(const json& r, std::string_view key) {
  const json* csl = member(r, "csl");
  const json* v = csl ? member(*csl, key) : nullptr;
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> item_citation_key(const json& r) { return csl_text(r, "citation-key"); }

// Trims each text and leaves out blank ones and elements without a text "tag". The order stays,
// and so do duplicates.
std::vector<std::string> item_tag_texts(const json& r) {
  std::vector<std::string> out;
  const json* tags = member(r, "tags");
  if (!tags || !tags->is_array()) return out;
  for (const auto& t : *tags) {
    const json* tag = member(t, "tag");
    if (!tag || !tag->is_string()) continue;
    std::string s(trim_ws(tag->get<std::string>()));
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

// Fills gaps without overwriting: a doi or arxiv is set only when it is absent, null or an empty
// text, so the first one stays. ISBNs add up in a list.
void ids_add(json& ids, const Ident& id) {
  if (!ids.is_object()) ids = json::object();
  auto empty_or_absent = [&](const char* k) {
    auto it = ids.find(k);
    return it == ids.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
  };
  switch (id.kind) {
    case IdentKind::Doi:
      if (empty_or_absent("doi")) ids["doi"] = id.value;
      break;
    case IdentKind::Arxiv:
      if (empty_or_absent("arxiv")) ids["arxiv"] = id.value;
      break;
    case IdentKind::Isbn: {
      auto it = ids.find("isbn");
      if (it == ids.end() || !it->is_array()) ids["isbn"] = json::array();
      auto& arr = ids["isbn"];
      // Compared as plain text, so the same number in another spelling is added as a further
      // entry.
      for (const auto& e : arr)
        if (e.is_string() && e.get_ref<const std::string&>() == id.value) return;
      arr.push_back(id.value);
      break;
    }
  }
}

}  // namespace varo::items
