// Checks of site-rule files: single values (ids, hosts, dates, addresses,
// selectors, regular expressions, separators), extraction steps, detection
// conditions, and the whole-file validation of both formats. Every check
// reports all its problems as "{path}：{message}" texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/siterule/rule_file.h"

namespace re2 {
class RE2;
}

namespace varo::siterule {

struct Ymd {
  int32_t year = 0;
  uint8_t month = 0, day = 0;
  bool operator==(const Ymd&) const = default;
};

// "{path}：{message}" appended to the list.
void rule_problem_push(std::vector<std::string>& problems, std::string_view path, std::string message);

// ---- Value checks ----
bool rules_check_id(std::string_view text);
bool rules_check_host(std::string_view text);
std::optional<Ymd> rules_parse_date(std::string_view text);
bool rules_date_after(const Ymd& a, const Ymd& b);
std::optional<std::string> rules_check_url(std::string_view url, const std::vector<std::string>& hosts,
                                           const re2::RE2* path_re);
bool rules_check_fixture_name(std::string_view text);
std::optional<std::string> rules_check_css_selector(std::string_view text);
bool rules_check_attr_name(std::string_view text);
std::variant<std::vector<std::string>, std::string> rules_check_jsonld_path(std::string_view text);
std::variant<std::shared_ptr<re2::RE2>, std::string> rules_check_regex(std::string_view text);
std::variant<std::vector<char32_t>, std::string> rules_check_split(std::string_view text);
std::optional<std::string> rules_check_drop(const std::vector<std::string>& list);
// A character as messages show it (escapes for quotes, controls, \u{…}).
std::string char_escaped(char32_t c);

// ---- Step and condition checks ----
std::vector<std::string> rules_check_step(const Step& step, bool section, bool multi_valued,
                                          bool people_field);
std::vector<std::string> rules_check_steps(const std::vector<Step>& steps, bool multi_valued,
                                           bool people_field);
std::vector<std::string> rules_check_when(const When& node, int depth);
int when_leaf_count(const When& node, int depth);

// ---- Typed fixed values ----
std::string_view value_kind_name(schema::MemberValue k);
std::string_view expect_level_name(schema::Level l);
bool field_value_eq(const schema::ValueKind& a, const schema::ValueKind& b);
std::optional<int64_t> int_text_parse(std::string_view text);
std::optional<std::string> decimal_text_parse(std::string_view text);
std::optional<std::string> text_collapsed_nonblank(std::string_view text);
struct TypedValue {
  enum State : uint8_t { Value, Blank, Error } state = Blank;
  std::variant<int64_t, std::string> value;
  std::string error;
};
TypedValue typed_value_from_literal(const MemberSpec& literal, schema::MemberValue kind);

// ---- Whole files ----
std::vector<std::string> site_rule_validate(const SiteRule& rule, std::string_view expected_id, bool is_user,
                                            const Ymd& today);
std::vector<std::string> rule_file_validate(const RuleFile& rule, std::string_view expected_id, bool is_user,
                                            const Ymd& today);

}  // namespace varo::siterule
