// The item schema: the field registry, the item types, the body sections and
// the structured values, read from the four TOML texts compiled into the
// program and checked against each other once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varo::schema {

// Identifier kinds a field value can hold, in their stored order.
enum class IdKind : uint8_t { Isbn, Issn, Doi, Pmid, Pmcid };
std::string_view id_kind_name(IdKind k);

struct ValueKind {
  enum Tag : uint8_t { Text, Name, Date, Int, Decimal, Ident, Language, Struct };
  Tag tag = Text;
  IdKind ident = IdKind::Isbn;  // when tag == Ident
  std::string struct_id;        // when tag == Struct
  // The spelling used in fields.toml ("ident:isbn", "struct:money", ...).
  std::string text() const;
  bool operator==(const ValueKind&) const = default;
};

struct ZoteroTarget {
  enum Tag : uint8_t { Native, Creator, Tags, Extra, None };
  Tag tag = None;
  std::string name;  // Native and Creator
  std::string text() const;
  bool operator==(const ZoteroTarget&) const = default;
};

enum class FieldStatus : uint8_t { Active, Deprecated, Removed };
enum class Storage : uint8_t { Core, Extension };
// Requirement level of a field, creator or section within a type.
enum class Level : uint8_t { Hard = 0, Soft = 1, Info = 2 };

struct Field {
  std::string id;
  FieldStatus status = FieldStatus::Active;
  std::string since = "1.0";
  std::vector<std::string> aliases;
  ValueKind value;
  bool many = false;
  std::string label;
  Storage storage = Storage::Core;
  ZoteroTarget zotero;
  std::optional<std::string> csl;   // none when "none"
  std::optional<std::string> yaml;  // none when "none"
};

struct FieldsFile {
  std::string schema_version;
  uint32_t zotero_schema_revision = 0;
  std::vector<Field> field;
};

struct TypeField {
  std::string id;
  Level level = Level::Info;
  std::optional<std::string> label;
  std::optional<ZoteroTarget> zotero;
};

struct TypeCreator {
  std::string id;
  bool primary = false;
  Level level = Level::Info;
  std::optional<std::string> label;
  std::optional<ZoteroTarget> zotero;
};

struct TypeSection {
  std::string id;
  Level level = Level::Info;
  std::optional<std::string> heading;
};

struct TypeDef {
  std::string id;
  std::vector<std::string> zotero_fields;
  std::vector<std::string> zotero_creators;
  std::vector<TypeField> fields;
  std::vector<TypeCreator> creators;
  std::vector<TypeSection> sections;
};

struct TypesFile {
  std::vector<TypeDef> type;
};

struct SectionDef {
  std::string id;
  std::optional<std::string> heading;
  std::optional<std::string> field;
};

struct SectionsFile {
  std::vector<SectionDef> section;
};

enum class MemberValue : uint8_t { Text, Int, Decimal, Datetime };

struct Member {
  std::string id;
  MemberValue value = MemberValue::Text;
  bool optional = false;
  bool engine = false;
};

struct StructDef {
  std::string id;
  std::vector<Member> members;
};

struct StructsFile {
  std::vector<StructDef> structs;
};

struct MasterSchema {
  std::string schema_version;
  uint32_t zotero_schema_revision = 0;
  std::vector<Field> fields;
  std::vector<TypeDef> types;
  std::vector<SectionDef> sections;
  std::vector<StructDef> structs;

  const Field* find_field(std::string_view id) const;
  const TypeDef* find_type(std::string_view id) const;
  const SectionDef* find_section(std::string_view id) const;
  const StructDef* find_struct(std::string_view id) const;
};

// One-file readers; a failure is the reader's message (with line and column).
std::variant<FieldsFile, std::string> read_fields_file(std::string_view text);
std::variant<TypesFile, std::string> read_types_file(std::string_view text);
std::variant<SectionsFile, std::string> read_sections_file(std::string_view text);
std::variant<StructsFile, std::string> read_structs_file(std::string_view text);

// Reads the four texts (fields, types, sections, structs) and checks them
// against each other and the program's fixed tables. Either the schema or
// every finding, in check order.
std::variant<MasterSchema, std::vector<std::string>> toml_deserialize_own(std::string_view fields,
                                                                          std::string_view types,
                                                                          std::string_view sections,
                                                                          std::string_view structs);

// The four texts compiled into the program.
struct EmbeddedTexts {
  std::string_view fields, types, sections, structs;
};
EmbeddedTexts embedded_schema_texts();

// The process-wide schema, built and checked on first use (other threads
// wait); a schema that fails its check ends the program.
const MasterSchema& item_schema();
const Field* item_schema_find_field(std::string_view id);
const TypeDef* item_schema_find_type(std::string_view id);

// Where a Zotero field or creator type lands in an item record, per type.
struct ZoteroSlot {
  const Field* field = nullptr;
  bool in_csl = true;  // csl[key] for a core field, ext[key] for an extension
  std::string key;
};
// Lookups in the part of the per-type index for `type_id` (the default part
// when the type has no definition).
const ZoteroSlot* zotero_field_slot(std::string_view type_id, std::string_view zotero_field);
const ZoteroSlot* zotero_creator_slot(std::string_view type_id, std::string_view creator_type);

}  // namespace varo::schema
