// The site-rule executor: compiled rules run over one page snapshot (its HTML
// text, parsed once), offline. Detection picks the item type, field steps take
// the values, section steps take the body parts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/items/url_parts.h"
#include "core/meta/embedded.h"
#include "core/siterule/rule_check.h"
#include "core/siterule/rule_file.h"

namespace re2 {
class RE2;
}

namespace varo::siterule {

struct CompiledRule {
  SiteRule rule;
  std::string name;
  bool user = false;
  std::shared_ptr<re2::RE2> path_re;
};
using CompiledRulePtr = std::shared_ptr<const CompiledRule>;

// Reads, validates (today) and compiles one format-2 rule text; the problems
// joined with "；" when it does not pass.
std::variant<CompiledRulePtr, std::string> site_rule_compile(std::string_view name, std::string_view text,
                                                             bool user);

// A parsed page with its JSON-LD nodes read on first use.
class RulePage {
 public:
  explicit RulePage(const meta::PageMetaTags& tags) : tags_(tags) {}
  const meta::PageMetaTags& tags() const { return tags_; }
  const meta::HtmlDoc& doc() const { return *tags_.doc; }
  const std::vector<nlohmann::json>& jsonld() const;

 private:
  const meta::PageMetaTags& tags_;
  mutable std::optional<std::vector<nlohmann::json>> jsonld_;
};

// What one rule took from a page.
struct RuleItem {
  std::string type;
  bool fallback = false;
  meta::RuleCapture capture;
  std::map<std::string, std::string> sections;  // key -> Markdown text
};

// The rule's item on the page, or why it took none.
std::variant<RuleItem, std::string> site_rule_run(const CompiledRule& rule, const RulePage& page);
// The values the steps of one field take (the first step with any value wins).
std::vector<std::string> site_field_steps_run(const std::vector<Step>& steps, const RulePage& page);
// Whether the detection condition holds on the page.
bool when_holds(const When& w, const RulePage& page);

// An element's content as Markdown, without scripts, styles and the elements
// matching `remove`; with `lines`, one trimmed line per block.
std::string element_markdown(const meta::HtmlNode* el, const std::vector<std::string>& remove, bool lines);

bool site_rule_matches_url(const CompiledRule& rule, const items::UrlParts& url);

enum class RuleOutcome : uint8_t { NotMatched, NoItem, Produced, Aborted };
std::string_view rule_outcome_name(RuleOutcome o);

struct ApplyResult {
  std::vector<std::pair<std::string, RuleOutcome>> tried;
  std::optional<std::string> locked;
  std::optional<std::string> detected_type;
  bool fallback = false;
  std::map<std::string, std::vector<std::string>> fields;
  std::map<std::string, std::string> sections;
  std::vector<std::string> reasons;  // why each tried rule took nothing, in order
  meta::SiteRuleRun run;             // for the item assembly
};

// Tries the rules in order on the page under `url`; the first that produces
// an item is locked.
ApplyResult site_rule_apply(const std::vector<CompiledRulePtr>& rules, const meta::PageMetaTags& tags,
                            const items::UrlParts& url);

// The assembled item of a page, as a web clip would record it.
struct AssembledItem {
  meta::EmbeddedMeta meta;
  std::map<std::string, std::string> sections;
};
AssembledItem site_item_assemble(const meta::PageMetaTags& tags, const items::UrlParts& url,
                                 const ApplyResult& applied);
// The item record as JSON: type, csl, ids, ext, sections.
nlohmann::json assembled_item_json(const AssembledItem& item);
// A field's values as texts, the way test expectations compare them.
std::vector<std::string> assembled_field_texts(const AssembledItem& item, std::string_view field_id);

// ---- The rule set ----

// The compiled built-in rules (each valid one), built once.
const std::vector<CompiledRulePtr>& builtin_site_rules();
std::optional<std::string> builtin_rule_label(std::string_view id);
// The built-in (id, text) table, in id order.
const std::vector<std::pair<std::string_view, std::string_view>>& builtin_rule_table();
// The rules that may apply to an address, in the order they are tried (the
// smaller priority first): valid user rules replace built-ins of the same id.
std::vector<CompiledRulePtr> site_rules_for_url(const items::UrlParts& url);
// Whether one of those rules takes the page's body (has a "body" section): a site adapter that yields to
// site rules then gives way to the default one.
bool site_rule_takes_body(const items::UrlParts& url);

}  // namespace varo::siterule
