// Cross-checks of the item schema files and the process-wide schema.
#include "core/schema/item_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/items/item_types.h"
#include "core/schema/csl_vars.h"
#include "core/schema/schema_texts.h"

namespace varo::schema {

// Linear search by exact id; aliases are not consulted, and of two equal ids the first wins. The
// result points into the vector, so it is good only while the schema lives and its vector is not
// changed. The three finders below work the same way.
const Field* MasterSchema::find_field(std::string_view id) const {
  for (const auto& f : fields)
    if (f.id == id) return &f;
  return nullptr;
}
const TypeDef* MasterSchema::find_type(std::string_view id) const {
  for (const auto& t : types)
    if (t.id == id) return &t;
  return nullptr;
}
const SectionDef* MasterSchema::find_section(std::string_view id) const {
  for (const auto& s : sections)
    if (s.id == id) return &s;
  return nullptr;
}
const StructDef* MasterSchema::find_struct(std::string_view id) const {
  for (const auto& s : structs)
    if (s.id == id) return &s;
  return nullptr;
}

namespace {

using Msgs = std::vector<std::string>;

// A version text major.minor, both parts unsigned 32-bit decimals.
std::optional<std::pair<uint32_t, uint32_t>> version_pair(std::string_view s) {
  // Splits at the first dot, so a second dot lands in the minor part and is refused there as a
  // non-digit: "1.2.3" gives the parts "1" and "2.3", hence nothing.
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto part = [](std::string_view p) -> std::optional<uint32_t> {
    // One leading plus is accepted, so "+1.0" reads as (1, 0); a plus alone leaves an empty part
    // and fails.
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      // Testing after every digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit sum cannot overflow however long the text is. 4294967295 passes and 4294967296 is
      // refused.
      if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
  };
  auto a = part(s.substr(0, dot)), b = part(s.substr(dot + 1));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// Reports empty and repeated ids of one list. Empty ids never enter the set, so several of them
// are each reported as empty and not as repeats; an id written three times gives two messages.
template <class List, class GetId>
void id_checks(Msgs& out, const std::string& label, const List& list, GetId get) {
  std::set<std::string> seen;
  for (const auto& e : list) {
    const std::string& id = get(e);
    if (id.empty()) {
      out.push_back(fmt::format("{}有一条 id 是空的", label));
      continue;
    }
    if (!seen.insert(id).second) out.push_back(fmt::format("{}「{}」写了两次", label, id));
  }
}

// Keys that check_fields refuses as the yaml name of a field. The keys title, language, doi and
// pages are not listed here, because check_fields demands the opposite for them: some field must
// use each one.
constexpr std::string_view kReservedYaml[] = {
    "type",           "source",   "source_url", "source_file", "created",
    "extract_method", "engine",   "model",      "ocr_dpi",     "ocr_dpi_downgraded_pages",
    "ocr_long_doc",   "duration", "speakers",   "page_range",  "total_pages",
    "authors",        "journal",  "year"};

// Folds A to Z only and compares all other bytes exactly, so the result does not depend on the
// locale. It lets an identifier kind match a CSL variable that differs from it in letter case
// alone.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Compares both ways the Zotero names a type lists and the names its fields actually map to. With
// the list {a, b} and the recorded names {b, c}, a is reported as having no field and c as not
// belonging to the type.
void coverage(Msgs& out, const std::string& t, std::string_view what, const std::vector<std::string>& list,
              const std::vector<std::string>& recorded) {
  id_checks(out, fmt::format("{}的 {}表", t, what), list,
            [](const std::string& s) -> const std::string& { return s; });
  for (const auto& name : list)
    if (std::find(recorded.begin(), recorded.end(), name) == recorded.end())
      out.push_back(fmt::format("{}：{} {} 没有对应的 varo 字段", t, what, name));
  // The set makes the surplus names come out sorted and once each, while the missing names above
  // follow the order of the list.
  std::set<std::string> extra;
  for (const auto& name : recorded)
    if (std::find(list.begin(), list.end(), name) == list.end()) extra.insert(name);
  for (const auto& name : extra)
    out.push_back(fmt::format("{}：映射到的 {} {} 不在 Zotero 第 45 版这种类型里", t, what, name));
}

// Checks each field on its own and against the others, adding every finding to out instead of
// stopping at the first. The caller has already parsed version from schema_version, so it is valid
// here.
void check_fields(Msgs& out, const MasterSchema& s, std::pair<uint32_t, uint32_t> version) {
  id_checks(out, "字段", s.fields, [](const Field& f) -> const std::string& { return f.id; });
  std::set<std::string> aliases_seen, creators_seen, yaml_seen;
  for (const auto& f : s.fields) {
    std::string L = fmt::format("字段「{}」", f.id);
    auto since = version_pair(f.since);
    // The pairs compare as numbers, major first: with schema version 1.9, a since of 1.10 is later
    // and is reported, although it would sort earlier as text. An equal version is accepted.
    if (!since)
      out.push_back(fmt::format("{}的 since「{}」要写成「主.次」", L, f.since));
    else if (*since > version)
      out.push_back(fmt::format("{}的 since「{}」晚于 schema_version「{}」", L, f.since, s.schema_version));
    for (const auto& a : f.aliases) {
      // find_field also sees the field's own id, so an alias equal to it counts as a clash, as
      // does an alias repeated within the same field. Since all ids are searched, a clash with a
      // field further down is found too.
      bool clash = s.find_field(a) != nullptr || aliases_seen.count(a);
      if (clash) out.push_back(fmt::format("{}的旧名「{}」和别的字段或旧名撞了", L, a));
      aliases_seen.insert(a);
    }
    if (f.value.tag == ValueKind::Struct && !s.find_struct(f.value.struct_id))
      out.push_back(fmt::format("{}用的结构体「{}」不在 structs.toml 里", L, f.value.struct_id));
    if (f.value.tag == ValueKind::Name && !f.many)
      out.push_back(fmt::format("{}是人名，必须 many = true", L));
    bool creator = f.zotero.tag == ZoteroTarget::Creator;
    // The insert runs only for creator targets, so the names of native targets never reach this
    // set. Two fields may share a native name here; check_types looks at that within each type.
    if (creator && !creators_seen.insert(f.zotero.name).second)
      out.push_back(fmt::format("{}：Zotero 作者类型 {} 被两个字段用了", L, f.zotero.name));
    // Holds in both directions: a name field must have a creator target, and a field of another
    // kind must not. The index built further down relies on this pairing when it sorts targets
    // into fields and creators.
    if (creator != (f.value.tag == ValueKind::Name))
      out.push_back(fmt::format("{}：人名字段回写 Zotero 必须是 creator:<作者类型>，别的字段不许是", L));
    CslClass cls = csl_variable_class(f.id);
    // Storage decides which way the id is tested. An extension id must not be a CSL variable at
    // all, while a core id must be a CSL variable of the class that fits its value kind.
    if (f.storage == Storage::Extension) {
      if (cls != CslClass::Other)
        out.push_back(fmt::format("{}：ID 是 CSL 变量名，却放在扩展字段里（会和 csl 里的同名值混淆）", L));
      if (f.csl) out.push_back(fmt::format("{}：扩展字段不进 CSL，csl 要写 none", L));
    } else {
      if (f.value.tag == ValueKind::Struct) {
        out.push_back(fmt::format("{}：结构体放不进 CSL，storage 要写 extension", L));
      } else {
        // Kinds other than Name and Date all expect the Standard class, numbers included, which is
        // why Int and Decimal get a further test against the CSL number variables below.
        CslClass want = f.value.tag == ValueKind::Name   ? CslClass::Name
                        : f.value.tag == ValueKind::Date ? CslClass::Date
                                                         : CslClass::Standard;
        if (cls != want)
          out.push_back(fmt::format("{}：storage = core 的字段 ID 必须是同种类的 CSL 变量（值类型 {}）", L,
                                    f.value.text()));
      }
      if (!f.csl || *f.csl != f.id) out.push_back(fmt::format("{}：核心字段的 csl 必须就是它的 ID", L));
      if (f.zotero.tag == ZoteroTarget::None)
        out.push_back(fmt::format("{}：核心字段要能回写 Zotero（原生字段或 Extra），不能是 none", L));
      if ((f.value.tag == ValueKind::Int || f.value.tag == ValueKind::Decimal) &&
          !csl_is_number_variable(f.id))
        out.push_back(fmt::format("{}：值类型是数，ID 却不是 CSL 的数字变量", L));
      if (f.value.tag == ValueKind::Ident && !ascii_iequal(f.id, id_kind_name(f.value.ident)))
        out.push_back(
            fmt::format("{}：标识种类 {} 和 CSL 变量 {} 对不上", L, id_kind_name(f.value.ident), f.id));
    }
    // A field without a YAML key skips this block, so any number of fields can go without one.
    if (f.yaml) {
      const std::string& k = *f.yaml;
      // The emptiness test comes first because it guards k[0] and because the loop below would let
      // an empty key through.
      bool ok = !k.empty() && k[0] >= 'a' && k[0] <= 'z';
      for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
      if (!ok) out.push_back(fmt::format("{}的 YAML 键「{}」只能是小写字母、数字、下划线，字母开头", L, k));
      for (auto r : kReservedYaml)
        if (k == r) out.push_back(fmt::format("{}的 YAML 键「{}」留给引擎写，不能用", L, k));
      if (!yaml_seen.insert(k).second) out.push_back(fmt::format("YAML 键「{}」被两个字段用了", k));
    }
  }
  // The reverse of the reserved list: each of these keys must be the yaml name of at least one
  // field, and the uniqueness check above keeps it to one.
  for (std::string_view key : {"title", "language", "doi", "pages"}) {
    bool used = std::any_of(s.fields.begin(), s.fields.end(),
                            [&](const Field& f) { return f.yaml && *f.yaml == key; });
    if (!used)
      out.push_back(fmt::format("引擎写的 frontmatter 键「{}」登记为与字段同名同义，却没有字段用它", key));
  }
}

// Checks the section table, mainly the sections that project their text into a field. Such a
// section needs a heading, and its target must be a known text field that holds a single value.
void check_sections(Msgs& out, const MasterSchema& s) {
  id_checks(out, "节", s.sections, [](const SectionDef& d) -> const std::string& { return d.id; });
  std::set<std::string> projected;
  for (const auto& sec : s.sections) {
    std::string L = fmt::format("节「{}」", sec.id);
    if (sec.heading && sec.heading->empty())
      out.push_back(fmt::format("{}的 heading 是空串（不要小标题就别写这一项）", L));
    if (!sec.field) continue;
    const std::string& F = *sec.field;
    if (!sec.heading) {
      out.push_back(fmt::format("{}没有小标题，不许投影成字段", L));
      // Leaves before the target is noted in projected, so a section without a heading does not
      // also cause a double projection message for a later one.
      continue;
    }
    const Field* f = s.find_field(F);
    if (!f)
      out.push_back(fmt::format("{}投影的字段「{}」不在字段表里", L, F));
    else if (f->value.tag != ValueKind::Text || f->many)
      out.push_back(fmt::format("{}只能投影成单值文本字段，「{}」不是", L, F));
    // Runs even when the field is unknown or of the wrong kind, so two sections aimed at the same
    // bad field get this message as well.
    if (!projected.insert(F).second) out.push_back(fmt::format("两个节都投影到字段「{}」", F));
  }
}

// Checks each type against the field table, the section table and the item type table. For fields
// and then creators it resolves each entry to its Zotero target, gathers the names reached, and
// hands them to coverage to compare with the lists the type declares.
void check_types(Msgs& out, const MasterSchema& s) {
  id_checks(out, "类型", s.types, [](const TypeDef& t) -> const std::string& { return t.id; });
  for (const auto& type : s.types) {
    std::string T = fmt::format("类型「{}」", type.id);
    if (!items::item_type_by_zotero(type.id))
      out.push_back(fmt::format("{}不在条目类型表（src/item/types）里", T));
    if (type.fields.empty()) out.push_back(fmt::format("{}没有字段", T));
    id_checks(out, fmt::format("{}的字段", T), type.fields,
              [](const TypeField& f) -> const std::string& { return f.id; });
    std::vector<std::string> zf;
    // Remembers which entry first claimed each Zotero name, so a collision message can name both
    // sides.
    std::map<std::string, std::string> zf_owner;
    for (const auto& e : type.fields) {
      const Field* f = s.find_field(e.id);
      if (!f) {
        out.push_back(fmt::format("{}的字段「{}」不在字段表里", T, e.id));
        continue;
      }
      if (f->status == FieldStatus::Removed)
        out.push_back(fmt::format("{}还在用已删除的字段「{}」", T, e.id));
      if (f->value.tag == ValueKind::Name)
        out.push_back(fmt::format("{}：人名字段「{}」要写在 creators 里", T, e.id));
      if (e.zotero && e.zotero->tag != ZoteroTarget::Native) {
        out.push_back(fmt::format("{}的字段「{}」改写 zotero 只能写 native:<字段>", T, e.id));
        // A refused override records nothing, so the Zotero field it was meant to fill can also
        // show up as missing in the coverage check.
        continue;
      }
      // The type's own override wins over the target in the field table. Targets other than
      // native, such as Extra or Tags, pass without being recorded.
      const ZoteroTarget& z = e.zotero ? *e.zotero : f->zotero;
      if (z.tag == ZoteroTarget::Native) {
        // emplace keeps the first owner, and the name is added to zf for that one alone, so a name
        // claimed twice is reported here and reaches coverage once.
        auto [it, fresh] = zf_owner.emplace(z.name, e.id);
        if (!fresh)
          out.push_back(fmt::format("{}里「{}」和「{}」都对着 Zotero 字段 {}", T, it->second, e.id, z.name));
        else
          zf.push_back(z.name);
      }
    }
    coverage(out, T, "Zotero 字段", type.zotero_fields, zf);
    id_checks(out, fmt::format("{}的作者类型", T), type.creators,
              [](const TypeCreator& c) -> const std::string& { return c.id; });
    std::vector<std::string> zc;
    std::map<std::string, std::string> zc_owner;
    for (const auto& c : type.creators) {
      if (c.label && c.label->empty()) out.push_back(fmt::format("{}的作者类型「{}」label 是空串", T, c.id));
      const Field* f = s.find_field(c.id);
      if (!f) {
        out.push_back(fmt::format("{}的作者类型「{}」不在字段表里", T, c.id));
        continue;
      }
      // A removed field is reported but still goes on to the mapping, so its creator type is not
      // reported a second time as uncovered. A field that is not a name stops here instead.
      if (f->status == FieldStatus::Removed) {
        out.push_back(fmt::format("{}还在用已删除的字段「{}」", T, c.id));
      } else if (f->value.tag != ValueKind::Name) {
        out.push_back(fmt::format("{}的作者类型「{}」不是人名字段", T, c.id));
        continue;
      }
      if (c.zotero && c.zotero->tag != ZoteroTarget::Creator) {
        out.push_back(fmt::format("{}的作者类型「{}」改写 zotero 只能写 creator:<作者类型>", T, c.id));
        continue;
      }
      const ZoteroTarget& z = c.zotero ? *c.zotero : f->zotero;
      if (z.tag == ZoteroTarget::Creator) {
        auto [it, fresh] = zc_owner.emplace(z.name, c.id);
        if (!fresh)
          out.push_back(
              fmt::format("{}里「{}」和「{}」都对着 Zotero 作者类型 {}", T, it->second, c.id, z.name));
        else
          zc.push_back(z.name);
      }
    }
    coverage(out, T, "Zotero 作者类型", type.zotero_creators, zc);
    size_t primaries =
        std::count_if(type.creators.begin(), type.creators.end(), [](const auto& c) { return c.primary; });
    if (primaries != 1) out.push_back(fmt::format("{}要恰有一个主作者类型，现在有 {} 个", T, primaries));
    if (std::none_of(type.creators.begin(), type.creators.end(),
                     [](const auto& c) { return c.id == "contributor"; }))
      out.push_back(fmt::format("{}的作者类型里没有 {}", T, "contributor"));
    id_checks(out, fmt::format("{}的节", T), type.sections,
              [](const TypeSection& x) -> const std::string& { return x.id; });
    for (size_t i = 0; i < type.sections.size(); ++i) {
      const auto& e = type.sections[i];
      const SectionDef* sec = s.find_section(e.id);
      if (sec) {
        // A heading can come from the type's entry or from the section table. Only the last
        // section may lack both: [summary without heading, notes] is reported, while [notes,
        // summary] passes.
        bool has_heading = e.heading.has_value() || sec->heading.has_value();
        if (i + 1 < type.sections.size() && !has_heading)
          out.push_back(
              fmt::format("{}的节「{}」没有小标题，要排在最后（不然后面的节会被当成它的正文）", T, e.id));
        // A projecting section needs its target among this type's own fields; being in the field
        // table is not enough.
        if (sec->field && std::none_of(type.fields.begin(), type.fields.end(),
                                       [&](const TypeField& f) { return f.id == *sec->field; }))
          out.push_back(
              fmt::format("{}有节「{}」，它投影的字段「{}」却不在这种类型里", T, e.id, *sec->field));
      } else {
        out.push_back(fmt::format("{}的节「{}」不在节表里", T, e.id));
      }
      if (e.heading && e.heading->empty()) out.push_back(fmt::format("{}的节「{}」heading 是空串", T, e.id));
    }
    // A hard level on a field or a creator satisfies this; the levels of sections are not counted.
    bool hard = std::any_of(type.fields.begin(), type.fields.end(),
                            [](const auto& f) { return f.level == Level::Hard; }) ||
                std::any_of(type.creators.begin(), type.creators.end(),
                            [](const auto& c) { return c.level == Level::Hard; });
    if (!hard) out.push_back(fmt::format("{}没有 hard 字段", T));
  }
}

}  // namespace

// Works in stages: read all four texts, stop if any failed, assemble the schema, then run every
// cross-check. The result holds the schema only when no stage added a message.
std::variant<MasterSchema, std::vector<std::string>> toml_deserialize_own(std::string_view fields,
                                                                          std::string_view types,
                                                                          std::string_view sections,
                                                                          std::string_view structs) {
  Msgs out;
  auto ff = read_fields_file(fields);
  auto tf = read_types_file(types);
  auto sf = read_sections_file(sections);
  auto uf = read_structs_file(structs);
  if (auto* e = std::get_if<std::string>(&ff)) out.push_back("fields.toml：" + *e);
  if (auto* e = std::get_if<std::string>(&tf)) out.push_back("types.toml：" + *e);
  if (auto* e = std::get_if<std::string>(&sf)) out.push_back("sections.toml：" + *e);
  if (auto* e = std::get_if<std::string>(&uf)) out.push_back("structs.toml：" + *e);
  // All reader failures are returned together. The return must come before the std::get calls
  // below, which would throw on a result that holds an error text.
  if (!out.empty()) return out;

  MasterSchema s;
  auto& F = std::get<FieldsFile>(ff);
  s.schema_version = F.schema_version;
  s.zotero_schema_revision = F.zotero_schema_revision;
  s.fields = std::move(F.field);
  s.types = std::move(std::get<TypesFile>(tf).type);
  s.sections = std::move(std::get<SectionsFile>(sf).section);
  s.structs = std::move(std::get<StructsFile>(uf).structs);

  auto version = version_pair(s.schema_version);
  // Returns at once with this single finding, because the since check of every field needs a
  // parsed version to compare with.
  if (!version) return Msgs{fmt::format("schema_version「{}」要写成「主.次」", s.schema_version)};

  id_checks(out, "结构体", s.structs, [](const StructDef& d) -> const std::string& { return d.id; });
  for (const auto& st : s.structs) {
    if (st.members.empty()) out.push_back(fmt::format("结构体「{}」没有子键", st.id));
    id_checks(out, fmt::format("结构体「{}」的子键", st.id), st.members,
              [](const Member& m) -> const std::string& { return m.id; });
    // all_of is true for an empty list, so a struct without members gets this message in addition
    // to the one above.
    if (std::all_of(st.members.begin(), st.members.end(), [](const Member& m) { return m.engine; }))
      out.push_back(fmt::format("结构体「{}」的子键全由引擎填，站点规则无从取值", st.id));
  }
  // The checks look up fields, sections and structs through s, so all four tables must already
  // have been moved into it. Their order sets the order of the findings.
  check_fields(out, s, *version);
  check_sections(out, s);
  check_types(out, s);
  if (!out.empty()) return out;
  return s;
}

// The values are matched to the members by position and all four are string views, so a swapped
// pair would still compile and only fail when the texts are read.
EmbeddedTexts embedded_schema_texts() { return {kFieldsToml, kTypesToml, kSectionsToml, kStructsToml}; }

namespace {

// std::less<> lets the maps be searched with a string_view without building a std::string for each
// lookup.
struct ZoteroIndexPart {
  std::map<std::string, ZoteroSlot, std::less<>> fields, creators;
};
struct ZoteroIndex {
  ZoteroIndexPart def;
  std::map<std::string, ZoteroIndexPart, std::less<>> by_type;
};

// The slot keeps a pointer to the field, so f must be an element of the process-wide schema and
// not a copy.
ZoteroSlot slot_of(const Field& f) {
  return {&f, f.storage == Storage::Core, f.storage == Storage::Core ? f.id : f.id};
}

// Adds a field under its Zotero name if target and value kind agree: native for ordinary values,
// creator for names. Structs and the targets Tags, Extra and None add nothing. emplace keeps the
// first entry, so in the default part the earlier field in the table wins a shared name.
void enter(ZoteroIndexPart& part, const Field& f, const ZoteroTarget& z) {
  bool name = f.value.tag == ValueKind::Name, strukt = f.value.tag == ValueKind::Struct;
  if (z.tag == ZoteroTarget::Native && !name && !strukt) part.fields.emplace(z.name, slot_of(f));
  if (z.tag == ZoteroTarget::Creator && name) part.creators.emplace(z.name, slot_of(f));
}

// Built once on first use, with other threads waiting. Building it calls item_schema(), so the
// schema is ready first; item_schema() must never call back into this function, as it would
// re-enter an unfinished initialisation.
const ZoteroIndex& zotero_index() {
  static const ZoteroIndex idx = [] {
    ZoteroIndex x;
    const auto& s = item_schema();
    for (const auto& f : s.fields) enter(x.def, f, f.zotero);
    for (const auto& t : s.types) {
      // Creates the part even if nothing is entered in it, so a defined type never falls back to
      // the default part.
      auto& part = x.by_type[t.id];
      for (const auto& e : t.fields)
        if (const Field* f = s.find_field(e.id)) enter(part, *f, e.zotero ? *e.zotero : f->zotero);
      for (const auto& c : t.creators)
        if (const Field* f = s.find_field(c.id)) enter(part, *f, c.zotero ? *c.zotero : f->zotero);
    }
    return x;
  }();
  return idx;
}

// The two kinds of part are not merged: a name missing from a defined type's part is simply not
// found, even if the default part has it.
const ZoteroIndexPart& part_for(std::string_view type_id) {
  const auto& idx = zotero_index();
  auto it = idx.by_type.find(type_id);
  return it == idx.by_type.end() ? idx.def : it->second;
}

}  // namespace

// The reference stays good until the program ends, and callers need no failure check, because a
// schema with findings prints them all to stderr and aborts before anything is returned.
const MasterSchema& item_schema() {
  static const MasterSchema schema = [] {
    auto t = embedded_schema_texts();
    auto r = toml_deserialize_own(t.fields, t.types, t.sections, t.structs);
    if (auto* msgs = std::get_if<std::vector<std::string>>(&r)) {
      std::string joined;
      for (size_t i = 0; i < msgs->size(); ++i) joined += (i ? "；" : "") + (*msgs)[i];
      std::fprintf(stderr, "编进二进制的总 schema 没过校验（构建时的校验本该拦下它）：%s\n", joined.c_str());
      std::abort();
    }
    return std::get<MasterSchema>(std::move(r));
  }();
  return schema;
}

const Field* item_schema_find_field(std::string_view id) { return item_schema().find_field(id); }
const TypeDef* item_schema_find_type(std::string_view id) { return item_schema().find_type(id); }

// Returns null when the chosen part has no such name. Otherwise the pointer leads into the static
// index, so callers may keep it but do not own it.
const ZoteroSlot* zotero_field_slot(std::string_view type_id, std::string_view zotero_field) {
  const auto& part = part_for(type_id);
  auto it = part.fields.find(zotero_field);
  return it == part.fields.end() ? nullptr : &it->second;
}

const ZoteroSlot* zotero_creator_slot(std::string_view type_id, std::string_view creator_type) {
  const auto& part = part_for(type_id);
  auto it = part.creators.find(creator_type);
  return it == part.creators.end() ? nullptr : &it->second;
}

}  // namespace varo::schema
