#include "core/cloud/quotes.h"

#include <gtest/gtest.h>

#include "core/error/kinds.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

TEST(Quotes, FingerprintFollowsContentNotTime) {
  platform::TempDir dir;
  auto p = dir.path() / "a.pdf";
  platform::write_replace(p, "abc");
  EXPECT_EQ(input_fingerprint(p), "3-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto before = input_fingerprint(p);
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
  EXPECT_EQ(input_fingerprint(p), before);
  platform::write_replace(p, "abd");
  EXPECT_NE(input_fingerprint(p), before);
  EXPECT_EQ(input_fingerprint(dir.path() / "missing"), std::nullopt);
}

TEST(Quotes, CheckAgainstTheConfirmedQuote) {
  quote_records_reset_for_tests();
  platform::TempDir dir;
  auto p = dir.path() / "a.pdf";
  platform::write_replace(p, "abc");
  std::string fp = *input_fingerprint(p);
  auto refused = [&](const std::string& key) {
    try {
      cloud_quote_check(key, p);
      return false;
    } catch (const Error& e) {
      return e.find<QuoteChanged>() != nullptr;
    }
  };
  EXPECT_FALSE(refused("no-record")) << "no record, quotes not required";
  quote_record_set("k1", "v1:12:" + fp);
  EXPECT_FALSE(refused("k1"));
  quote_record_set("k2", "v1:" + fp);
  EXPECT_TRUE(refused("k2")) << "no second field";
  quote_record_set("k3", "v1:12:3-0000");
  EXPECT_TRUE(refused("k3"));
  platform::write_replace(p, "changed");
  EXPECT_TRUE(refused("k1"));
  quote_records_required(true);
  EXPECT_TRUE(refused("no-record"));
  quote_records_reset_for_tests();
}

}  // namespace
}  // namespace varo
