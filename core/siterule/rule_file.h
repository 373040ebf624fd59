// Site-rule files: the records of the two file formats (format 2 with its
// `schema` tag, and the older format 1) and their TOML readers.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/item_schema.h"

namespace varo::siterule {

inline constexpr std::string_view kSchemaTag = "varo.siterule/2";

struct Match {
  std::vector<std::string> hosts;
  std::optional<std::string> path;
};

struct Source {
  std::string url, checked, author;
};

// One node of a detection condition.
struct When {
  enum Kind : uint8_t { AllOf, AnyOf, CssExists, MetaEquals, JsonldType };
  Kind kind = CssExists;
  std::vector<When> children;  // AllOf, AnyOf
  std::string text;            // CssExists selector, JsonldType type
  std::string name, value;     // MetaEquals
};

struct Detect {
  std::string type;
  std::optional<When> when;
  bool fallback = false;
};

// One extraction step (format 2; format 1 fills only its nine keys).
struct Step {
  std::optional<std::string> meta, css, attr, jsonld;
  std::optional<std::vector<std::string>> info;  // one label reads as a list of one
  std::optional<std::string> within, after_heading, pre_re, re;
  bool all = false;
  std::optional<std::string> split;
  bool split_whitespace = false;
  std::optional<std::vector<std::string>> split_words, strip_last, drop;
  bool literal = false, people = false, lines = false;
  std::optional<std::vector<std::string>> remove;
};

// A struct member: steps, or a fixed integer, number or text.
using MemberSpec = std::variant<std::vector<Step>, int64_t, double, std::string>;

struct FieldSpec {
  bool is_struct = false;
  std::vector<Step> steps;                    // when not a struct
  std::map<std::string, MemberSpec> members;  // when a struct
};

using ItemTable = std::map<std::string, FieldSpec>;

struct SectionSpec {
  std::string key;
  std::vector<Step> from;
  std::optional<std::string> field;
};

struct SectionExpect {
  bool required = false;
  std::optional<uint64_t> min_chars;
  std::vector<std::string> contains, not_contains;
};

struct CaseExpect {
  std::map<std::string, nlohmann::json> item;
  std::map<std::string, SectionExpect> sections;
  std::vector<std::string> warnings;
};

struct Case {
  std::string fixture;
  std::optional<std::string> url, golden;
  std::optional<CaseExpect> expect;
  std::optional<std::string> reject;
};

struct Enrich {
  std::string by;
};

struct SiteRule {
  std::string schema, id, label;
  int64_t priority = 100;
  Match match;
  std::optional<Source> source;
  std::vector<Detect> detect;
  std::map<std::string, ItemTable> item;
  std::vector<SectionSpec> sections;
  std::map<std::string, schema::Level> expect;
  std::map<std::string, std::string> merge;
  std::optional<Enrich> enrich;
  std::vector<Case> tests;
};

// A format-1 expected value: one text, or a list of texts.
struct ExpectV1 {
  bool single = false;
  std::vector<std::string> values;
};

struct CaseV1 {
  std::string fixture;
  std::optional<std::string> url;
  std::map<std::string, ExpectV1> expect;
};

struct Content {
  std::vector<std::string> selectors;
};

struct RuleFile {
  std::string id, name, type;
  Match match;
  int64_t priority = 0;
  std::optional<Source> source;
  std::map<std::string, std::vector<Step>> fields;
  std::optional<Content> content;
  std::optional<Enrich> enrich;
  std::vector<CaseV1> tests;
};

// The TOML reader's messages, wrapped as "读不了：{}".
std::variant<SiteRule, std::string> site_rule_parse(std::string_view text);
std::variant<RuleFile, std::string> rule_file_parse(std::string_view text);

// Parses the text as TOML: 2 when the top table has `schema`, 1 when not, or
// "读不了（不是合法的 TOML）：{}".
std::variant<uint8_t, std::string> rule_format_probe(std::string_view text);
bool rule_is_format2(std::string_view text);

}  // namespace varo::siterule
