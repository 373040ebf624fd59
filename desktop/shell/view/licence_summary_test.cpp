// The licence summary the build embeds: it reads as the About section
// expects and its groups add up to the packages counted.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "desktop/shell/view/about.h"
#include "licence_summary.h"

namespace varo_desktop::shell::view {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold for non-ASCII bytes.
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(LicenceSummary, EmbeddedDocumentIsWhole) {
  auto doc = nlohmann::json::parse(kLicenceSummary);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  // The comparison is exact, so an added top-level key fails the test just as a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_note", "license_groups", "totals", "url"}));
  ASSERT_TRUE(doc["url"].is_string());
  // The last link of the About section has to carry the address the document names.
  EXPECT_EQ(about_links(public_pages(), kLicenceSummary).back().url, doc["url"].get<std::string>());

  uint64_t total = 0, grouped = 0;
  // Every entry under totals is summed whatever its name, so a new package source counts without a
  // change here.
  for (const auto& [k, v] : doc["totals"].items()) total += v.get<uint64_t>();
  EXPECT_GT(doc["totals"]["debian"].get<uint64_t>(), 0u);
  const auto& groups = doc["license_groups"];
  ASSERT_FALSE(groups.empty());
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    // Checked before the typed reads below, so a wrong type ends the test with a clear failure and
    // not a JSON exception.
    ASSERT_TRUE(g["license"].is_string() && g["count"].is_number_unsigned() && g["copyleft"].is_boolean());
    grouped += g["count"].get<uint64_t>();
    if (i == 0) continue;
    const auto& p = groups[i - 1];
    // Largest first; equal counts by licence, letter case aside.
    ASSERT_GE(p["count"].get<uint64_t>(), g["count"].get<uint64_t>());
    if (p["count"] == g["count"]) {
      EXPECT_LE(lowered(p["license"].get<std::string>()), lowered(g["license"].get<std::string>()));
    }
  }
  EXPECT_EQ(grouped, total);
  // The search is for a substring, so names such as LGPL and AGPL must be marked copyleft too.
  for (const auto& g : groups)
    if (g["license"].get<std::string>().find("GPL") != std::string::npos) {
      EXPECT_TRUE(g["copyleft"].get<bool>());
    }
}

}  // namespace
}  // namespace varo_desktop::shell::view
