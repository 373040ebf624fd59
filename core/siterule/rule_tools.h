// Tools over user rule files: converting a format-1 file to format 2 in
// place (all or nothing), and running a rule's own test cases on saved pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/siterule/rule_file.h"

namespace varo::siterule {

// ---- Migration ----

struct MigrateOutcome {
  std::filesystem::path path;
  std::filesystem::path backup;
  uint64_t compared = 0;
  std::vector<std::string> not_compared;
};

std::variant<MigrateOutcome, std::string> site_rule_migrate(const std::filesystem::path& path);
// The format-2 text of a format-1 rule.
std::string migrate_v2_text(const RuleFile& old);
// Checks the steps of format-1 fields in name order: the first faulty step
// as "fields.{}[{}]：{}".
std::optional<std::string> rule_fields_compile(const std::map<std::string, std::vector<Step>>& fields);

// ---- Test cases ----

struct CaseReport {
  std::string fixture;
  std::vector<std::string> problems;
};

struct RunReport {
  std::string id;
  std::filesystem::path path;
  std::optional<std::string> error;
  std::vector<CaseReport> cases;
};

RunReport site_rule_test_file(const std::filesystem::path& path);

}  // namespace varo::siterule
