// Bibliographic metadata embedded in a fetched web page: up to twenty
// sources each propose a candidate record, merged in one fixed precedence.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/url_parts.h"
#include "core/meta/candidate.h"
#include "core/meta/page.h"
#include "core/records/json_box.h"
#include "libs/platform/clock.h"

namespace varo::meta {

// One finding about an item's metadata.
struct Finding {
  std::string field;
  std::string message;
  std::string code;  // "missing_hard", "field_not_in_type", "value_unparsed", ...
  bool soft = true;
  bool operator==(const Finding&) const = default;
};

// What a matched site rule captured on one page (made by the rule executor).
struct RuleCapture {
  std::string type_name;
  bool fallback = false;  // the type came from the rule's fallback detection entry
  std::map<std::string, std::vector<std::string>> fields;  // field id -> texts in capture order
  std::set<std::string> people;                            // fields captured by the people step
  std::set<std::string> people_several;                    // of those, texts listing several people
  std::map<std::string, std::map<std::string, std::string>> structs;  // field id -> member texts
};

struct MatchedRule {
  std::string id;
  std::vector<std::string> site_only;  // fields whose [merge] policy is "site_only"
  bool rule_first = false;             // the rule's candidate goes before the adapter's
  uint8_t pass_through = 3;            // copied to the result
};

struct SiteRuleRun {
  std::vector<Finding> findings;
  std::optional<RuleCapture> capture;
  MatchedRule rule;
};

// A per-site adapter; most leave the candidate empty.
class SiteAdapter {
 public:
  virtual ~SiteAdapter() = default;
  virtual std::string_view name() const = 0;
  virtual void meta_hook(const PageMetaTags& page, const items::UrlParts& page_url, MetaCandidate& c) const {
    (void)page, (void)page_url, (void)c;
  }
};

inline constexpr uint8_t kNoRuleValue = 3;

struct EmbeddedMeta {
  std::vector<Finding> findings;
  std::optional<std::string> pdf_url;
  std::optional<std::string> item_type;
  std::map<std::string, records::JsonBox> csl;
  records::JsonBox ids = records::JsonBox::object();  // an object
  std::map<std::string, records::JsonBox> ext;
  std::map<std::string, std::string> sources;
  uint8_t rule_value = kNoRuleValue;
};

EmbeddedMeta embedded_meta_extract(const PageMetaTags& page, const items::UrlParts& page_url,
                                   const SiteAdapter& adapter, const SiteRuleRun& run,
                                   platform::Clock& clock = platform::system_clock());

// The sources, each into a fresh candidate.
MetaCandidate source_fallback(const PageMetaTags& t);
MetaCandidate source_highwire(const PageMetaTags& t);
MetaCandidate source_prism(const PageMetaTags& t);
MetaCandidate source_dc(const PageMetaTags& t);
MetaCandidate source_og(const PageMetaTags& t);
MetaCandidate source_coins(const PageMetaTags& t);
MetaCandidate source_jsonld(const PageMetaTags& t);

// Platform detectors, in slot order 8..18.
inline constexpr std::string_view kPlatformLabels[] = {"newspack",   "wordpress", "hexo",  "halo",
                                                       "docusaurus", "govmeta",   "ghost", "jekyll",
                                                       "blogger",    "discourse", "vsb"};
std::vector<MetaCandidate> platform_detectors(const PageMetaTags& t, const items::UrlParts& page_url);
std::optional<std::string> govmeta_date(std::string_view text);

// Site-rule side.
MetaCandidate rule_candidate_build(const RuleCapture& capture);
std::optional<std::string> rule_struct_amount(std::string_view raw);
// A structure member's captured text to its value, or the reason it does not fit.
struct MemberValue {
  records::OptionalJson value;
  std::string reason;
};
MemberValue rule_struct_member(uint8_t member_kind, std::string_view text);
void rule_value_finding(std::vector<Finding>& findings, std::string_view field, std::string_view reason);
// The rating structure's own check.
std::optional<std::string> struct_check(std::string_view struct_id, const nlohmann::json& members);
std::optional<std::string> currency_detect(std::string_view raw);

}  // namespace varo::meta
