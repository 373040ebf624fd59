// Readers of the four item schema files.
#include "core/schema/item_schema.h"
#include "core/schema/toml_record.h"

namespace varo::schema {

using tomlrec::KeySpec;
using tomlrec::Presence;

// Turns the TOML text of the four item schema files into plain structs, or into one error text
// when a file does not fit. Control runs top down: a read_..._file function gives read_text a
// callback, the callback walks records through tables of key, presence and setter, and each setter
// stores its value in a local that the lambda captures by reference. A failure deep inside comes
// back as the optional text of read_text, and finish then picks between that text and the filled
// struct. Values are judged one at a time here; rules that span entries or files are left to the
// schema check. The two text() methods give back the spelling that the parsers accept.
std::string_view id_kind_name(IdKind k) {
  switch (k) {
    case IdKind::Isbn:
      return "isbn";
    case IdKind::Issn:
      return "issn";
    case IdKind::Doi:
      return "doi";
    case IdKind::Pmid:
      return "pmid";
    case IdKind::Pmcid:
      return "pmcid";
  }
  return "";
}

// Gives the spelling that parse_value_kind reads, so the two must change together. Ident and
// Struct add their payload after a prefix: Ident with Doi gives "ident:doi", Struct with struct_id
// "price" gives "struct:price". The ident and struct_id members are read for their own tag only.
std::string ValueKind::text() const {
  switch (tag) {
    case Text:
      return "text";
    case Name:
      return "name";
    case Date:
      return "date";
    case Int:
      return "int";
    case Decimal:
      return "decimal";
    case Language:
      return "language";
    case Ident:
      return "ident:" + std::string(id_kind_name(ident));
    case Struct:
      return "struct:" + struct_id;
  }
  // Reached only when tag holds none of the listed values. With no default label, compilers that
  // warn about unhandled enumerators can point at a tag added later.
  return "";
}

// Counterpart of parse_zotero, with the same spellings. The name member matters for Native and
// Creator only, so a Creator named castMember gives "creator:castMember" while Tags ignores
// whatever name holds.
std::string ZoteroTarget::text() const {
  switch (tag) {
    case Native:
      return "native:" + name;
    case Creator:
      return "creator:" + name;
    case Tags:
      return "tags";
    case Extra:
      return "extra";
    case None:
      return "none";
  }
  return "";
}

namespace {

// The order is fixed: parse_level casts the position found by read_enum straight to Level, so
// "hard", "soft" and "info" must stand in the order of the enumerators. Reordering the list alone
// would silently change the meaning of every level.
const std::vector<std::string_view>& levels() {
  static const std::vector<std::string_view> names = {"hard", "soft", "info"};
  return names;
}

// Tries the plain words first, then the two prefixed forms, and fails on the node when nothing
// fits. Matching is exact and case-sensitive, so "Text" is refused. A struct name is kept without
// being looked up: "struct:anything" reads here, whether or not such a struct is defined.
ValueKind parse_value_kind(const toml::node& n) {
  std::string s = tomlrec::read_string(n);
  ValueKind k;
  static const std::pair<std::string_view, ValueKind::Tag> plain[] = {
      {"text", ValueKind::Text}, {"name", ValueKind::Name},       {"date", ValueKind::Date},
      {"int", ValueKind::Int},   {"decimal", ValueKind::Decimal}, {"language", ValueKind::Language}};
  for (const auto& [name, tag] : plain)
    if (s == name) {
      k.tag = tag;
      return k;
    }
  // rfind with position 0 can match only at the start, which makes it a prefix test without a scan
  // of the whole text. The prefix has 6 characters, so "ident:isbn" leaves "isbn".
  if (s.rfind("ident:", 0) == 0) {
    std::string rest = s.substr(6);
    // A new IdKind needs an entry in this list as well as in id_kind_name, otherwise its text is
    // refused.
    for (IdKind ik : {IdKind::Isbn, IdKind::Issn, IdKind::Doi, IdKind::Pmid, IdKind::Pmcid})
      if (rest == id_kind_name(ik)) {
        k.tag = ValueKind::Ident;
        k.ident = ik;
        return k;
      }
    // Also taken for a bare "ident:", whose empty rest equals none of the five names. The message
    // names the unknown kind rather than the whole value.
    tomlrec::fail(n, "认不得的标识种类「" + rest + "」");
  }
  // The size test asks for at least one character after the 7 of "struct:". A bare "struct:"
  // therefore drops through to the general message below, which quotes the full text.
  if (s.rfind("struct:", 0) == 0 && s.size() > 7) {
    k.tag = ValueKind::Struct;
    k.struct_id = s.substr(7);
    return k;
  }
  // No return follows, so the function depends on fail never coming back to its caller.
  tomlrec::fail(n, "认不得的值类型「" + s +
                       "」（text / name / date / int / decimal / language / ident:<种类> / struct:<名>）");
}

// Reads where a value goes in Zotero. The three fixed words match exactly and leave t.name empty;
// the two prefixed forms must carry a name. An empty text or a different case such as "Extra" ends
// in the last branch and fails.
ZoteroTarget parse_zotero(const toml::node& n) {
  std::string s = tomlrec::read_string(n);
  ZoteroTarget t;
  if (s == "extra")
    t.tag = ZoteroTarget::Extra;
  else if (s == "tags")
    t.tag = ZoteroTarget::Tags;
  else if (s == "none")
    t.tag = ZoteroTarget::None;
  else if (s.rfind("native:", 0) == 0 || s.rfind("creator:", 0) == 0) {
    // Only the two prefixes get here and they differ in their first letter, so one character tells
    // them apart. It also picks the length to cut: 7 for "native:", 8 for "creator:", which turns
    // "creator:castMember" into "castMember".
    bool native = s[0] == 'n';
    t.tag = native ? ZoteroTarget::Native : ZoteroTarget::Creator;
    t.name = s.substr(native ? 7 : 8);
    // A name must have at least one character, and all must be ASCII letters or digits. The
    // explicit ranges do not depend on the locale as isalnum would. "abstract-note" fails because
    // of its dash.
    bool ok = !t.name.empty();
    for (char c : t.name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ok = false;
    if (!ok) tomlrec::fail(n, "Zotero 名字「" + t.name + "」只能是字母数字");
  } else {
    tomlrec::fail(
        n, "认不得的 Zotero 去向「" + s + "」（native:<字段> / creator:<作者类型> / tags / extra / none）");
  }
  return t;
}

// Keeps three cases apart: an empty text is an error, "none" is a stated absence and becomes
// nullopt, and other text is taken as the name. Only the lower-case word counts, so "None" is kept
// as a name.
std::optional<std::string> parse_name_or_none(const toml::node& n) {
  std::string s = tomlrec::read_string(n);
  if (s.empty()) tomlrec::fail(n, "映射不能是空串（没有就写 \"none\"）");
  if (s == "none") return std::nullopt;
  return s;
}

Level parse_level(const toml::node& n) { return static_cast<Level>(tomlrec::read_enum(n, levels())); }

// Keeps the file order and any repeated entries; an empty list gives an empty vector.
std::vector<std::string> read_strings(const toml::node& n) {
  std::vector<std::string> out;
  tomlrec::read_list(n, [&](const toml::node& el) { out.push_back(tomlrec::read_string(el)); });
  return out;
}

// Each setter runs for its own key and writes into f. A Defaulted key that is absent leaves the
// initial value of the member, for example Active for status and "1.0" for since, so those
// defaults live in the struct and not in this table.
Field read_field(const toml::node& n) {
  Field f;
  tomlrec::read_record(
      n, "Field", true,
      {
          {"id", Presence::Required, [&](const toml::node& v) { f.id = tomlrec::read_string(v); }},
          {"status", Presence::Defaulted,
           [&](const toml::node& v) {
             // The words must stand in the order of the FieldStatus enumerators, because the
             // position is cast without a lookup. The same holds for the storage words below.
             f.status = static_cast<FieldStatus>(tomlrec::read_enum(v, {"active", "deprecated", "removed"}));
           }},
          {"since", Presence::Defaulted, [&](const toml::node& v) { f.since = tomlrec::read_string(v); }},
          {"aliases", Presence::Defaulted, [&](const toml::node& v) { f.aliases = read_strings(v); }},
          {"value", Presence::Required, [&](const toml::node& v) { f.value = parse_value_kind(v); }},
          {"many", Presence::Defaulted, [&](const toml::node& v) { f.many = tomlrec::read_bool(v); }},
          {"label", Presence::Required, [&](const toml::node& v) { f.label = tomlrec::read_string(v); }},
          {"storage", Presence::Required,
           [&](const toml::node& v) {
             f.storage = static_cast<Storage>(tomlrec::read_enum(v, {"core", "extension"}));
           }},
          {"zotero", Presence::Required, [&](const toml::node& v) { f.zotero = parse_zotero(v); }},
          {"csl", Presence::Required, [&](const toml::node& v) { f.csl = parse_name_or_none(v); }},
          {"yaml", Presence::Required, [&](const toml::node& v) { f.yaml = parse_name_or_none(v); }},
      });
  return f;
}

// Builds one type from three lists of small records, each with its own reader. The lists are
// Required but may be empty: "creators = []" reads, while leaving the key out is an error.
TypeDef read_type(const toml::node& n) {
  TypeDef t;
  // Only id has to be given. Label and zotero are required on a Field but optional here, so an
  // entry such as { id = "URL" } is complete.
  auto read_field_entry = [](const toml::node& n) {
    TypeField f;
    tomlrec::read_record(
        n, "TypeField", true,
        {{"id", Presence::Required, [&](const toml::node& v) { f.id = tomlrec::read_string(v); }},
         {"level", Presence::Defaulted, [&](const toml::node& v) { f.level = parse_level(v); }},
         {"label", Presence::Optional, [&](const toml::node& v) { f.label = tomlrec::read_string(v); }},
         {"zotero", Presence::Optional, [&](const toml::node& v) { f.zotero = parse_zotero(v); }}});
    return f;
  };
  auto read_creator = [](const toml::node& n) {
    TypeCreator c;
    tomlrec::read_record(
        n, "TypeCreator", true,
        {{"id", Presence::Required, [&](const toml::node& v) { c.id = tomlrec::read_string(v); }},
         {"primary", Presence::Defaulted, [&](const toml::node& v) { c.primary = tomlrec::read_bool(v); }},
         {"level", Presence::Defaulted, [&](const toml::node& v) { c.level = parse_level(v); }},
         {"label", Presence::Optional, [&](const toml::node& v) { c.label = tomlrec::read_string(v); }},
         {"zotero", Presence::Optional, [&](const toml::node& v) { c.zotero = parse_zotero(v); }}});
    return c;
  };
  auto read_section = [](const toml::node& n) {
    TypeSection s;
    tomlrec::read_record(
        n, "TypeSection", true,
        {{"id", Presence::Required, [&](const toml::node& v) { s.id = tomlrec::read_string(v); }},
         {"level", Presence::Defaulted, [&](const toml::node& v) { s.level = parse_level(v); }},
         {"heading", Presence::Optional, [&](const toml::node& v) { s.heading = tomlrec::read_string(v); }}});
    return s;
  };
  tomlrec::read_record(
      n, "TypeDef", true,
      {{"id", Presence::Required, [&](const toml::node& v) { t.id = tomlrec::read_string(v); }},
       {"zotero_fields", Presence::Required, [&](const toml::node& v) { t.zotero_fields = read_strings(v); }},
       {"zotero_creators", Presence::Required,
        [&](const toml::node& v) { t.zotero_creators = read_strings(v); }},
       {"fields", Presence::Required,
        [&](const toml::node& v) {
          tomlrec::read_list(v, [&](const toml::node& e) { t.fields.push_back(read_field_entry(e)); });
        }},
       {"creators", Presence::Required,
        [&](const toml::node& v) {
          tomlrec::read_list(v, [&](const toml::node& e) { t.creators.push_back(read_creator(e)); });
        }},
       {"sections", Presence::Required, [&](const toml::node& v) {
          // Sections are appended in file order, and that order carries meaning: the schema check
          // wants a section without a heading to come last.
          tomlrec::read_list(v, [&](const toml::node& e) { t.sections.push_back(read_section(e)); });
        }}});
  return t;
}

// The error wins over the value. When reading stopped halfway, value is only partly filled, and it
// is dropped here so that callers never see it.
template <class T>
std::variant<T, std::string> finish(std::optional<std::string> err, T value) {
  if (err) return *err;
  return value;
}

}  // namespace

// The only one of the four files with a version header. schema_version is kept as plain text and
// its form is not judged here, so "1.4.1" reads; the revision must fit in 32 bits, so 4294967296
// is refused.
std::variant<FieldsFile, std::string> read_fields_file(std::string_view text) {
  FieldsFile ff;
  auto err = tomlrec::read_text(text, [&](const toml::table& top) {
    tomlrec::read_record(top, "FieldsFile", true,
                         {{"schema_version", Presence::Required,
                           [&](const toml::node& v) { ff.schema_version = tomlrec::read_string(v); }},
                          {"zotero_schema_revision", Presence::Required,
                           [&](const toml::node& v) { ff.zotero_schema_revision = tomlrec::read_u32(v); }},
                          {"field", Presence::Required, [&](const toml::node& v) {
                             tomlrec::read_list(
                                 v, [&](const toml::node& e) { ff.field.push_back(read_field(e)); });
                           }}});
  });
  return finish(std::move(err), std::move(ff));
}

std::variant<TypesFile, std::string> read_types_file(std::string_view text) {
  TypesFile tf;
  auto err = tomlrec::read_text(text, [&](const toml::table& top) {
    tomlrec::read_record(top, "TypesFile", true, {{"type", Presence::Required, [&](const toml::node& v) {
                                                     tomlrec::read_list(v, [&](const toml::node& e) {
                                                       tf.type.push_back(read_type(e));
                                                     });
                                                   }}});
  });
  return finish(std::move(err), std::move(tf));
}

std::variant<SectionsFile, std::string> read_sections_file(std::string_view text) {
  SectionsFile sf;
  auto err = tomlrec::read_text(text, [&](const toml::table& top) {
    tomlrec::read_record(
        top, "SectionsFile", true,
        {{"section", Presence::Required, [&](const toml::node& v) {
            tomlrec::read_list(v, [&](const toml::node& e) {
              // Declared inside the loop callback so that each section starts from defaults; a
              // heading left out of one entry cannot carry over from the entry before it.
              SectionDef s;
              tomlrec::read_record(
                  e, "SectionDef", true,
                  {{"id", Presence::Required, [&](const toml::node& x) { s.id = tomlrec::read_string(x); }},
                   {"heading", Presence::Optional,
                    [&](const toml::node& x) { s.heading = tomlrec::read_string(x); }},
                   {"field", Presence::Optional,
                    [&](const toml::node& x) { s.field = tomlrec::read_string(x); }}});
              sf.section.push_back(std::move(s));
            });
          }}});
  });
  return finish(std::move(err), std::move(sf));
}

std::variant<StructsFile, std::string> read_structs_file(std::string_view text) {
  StructsFile sf;
  auto read_member = [](const toml::node& n) {
    Member m;
    // A member may be written as a table or as an array matched by position, so the order of these
    // keys is part of the file format. ["x", "int"] sets id and value and leaves the two Defaulted
    // flags alone; ["x"] fails because value is required.
    tomlrec::read_record(
        n, "Member", true,
        {{"id", Presence::Required, [&](const toml::node& v) { m.id = tomlrec::read_string(v); }},
         {"value", Presence::Required,
          [&](const toml::node& v) {
            // A narrower set than ValueKind: "datetime" is accepted here and "date" is not. The
            // position is cast, so the order follows MemberValue.
            m.value = static_cast<MemberValue>(tomlrec::read_enum(v, {"text", "int", "decimal", "datetime"}));
          }},
         {"optional", Presence::Defaulted, [&](const toml::node& v) { m.optional = tomlrec::read_bool(v); }},
         {"engine", Presence::Defaulted, [&](const toml::node& v) { m.engine = tomlrec::read_bool(v); }}});
    return m;
  };
  auto err = tomlrec::read_text(text, [&](const toml::table& top) {
    tomlrec::read_record(
        top, "StructsFile", true,
        {{"struct", Presence::Required, [&](const toml::node& v) {
            tomlrec::read_list(v, [&](const toml::node& e) {
              StructDef d;
              tomlrec::read_record(
                  e, "StructDef", true,
                  {{"id", Presence::Required, [&](const toml::node& x) { d.id = tomlrec::read_string(x); }},
                   {"members", Presence::Required, [&](const toml::node& x) {
                      tomlrec::read_list(x,
                                         [&](const toml::node& m) { d.members.push_back(read_member(m)); });
                    }}});
              sf.structs.push_back(std::move(d));
            });
          }}});
  });
  return finish(std::move(err), std::move(sf));
}

}  // namespace varo::schema
