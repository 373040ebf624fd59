/*
 * Checks whole masked strings, so text around a secret must survive exactly. Inputs expected back
 * unchanged, such as a path ending in a balanced bracket, guard against masking too much.
 */
#include "core/text/redact.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(RedactText, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"没有秘密的一句话", "没有秘密的一句话"},
      {"see (https://u:p@example.com/a?token=abc).", "see (https://***@example.com/a?token=***)."},
      {"看 https://example.com/wiki/Foo_(bar) 这里", "看 https://example.com/wiki/Foo_(bar) 这里"},
      {"地址 https://x.org/a?k=v。然后", "地址 https://x.org/a?k=***。然后"},
      {"地址 https://x.org/a?k=v，然后", "地址 https://x.org/a?k=***，然后"},
      {"https://x.org/p?a=1&flag&b=2#frag", "https://x.org/p?a=***&***&b=***#***"},
      {"https://example.com/plain/path", "https://example.com/plain/path"},
      {"Authorization: Bearer abc.def-123", "Authorization: ***"},
      {"token is bearer abc123xyz ok", "token is bearer *** ok"},
      {R"({"password": "hunter2"})", R"({"password": "***"})"},
      {"Cookie: a=1; b=2; c=3", "Cookie: ***"},
      {"api_key=sk-123 rest", "api_key=*** rest"},
      {"x-api-key: K123", "x-api-key: ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

// The space in each host fails url_mask's host check and forces the fallback. In the first address
// that masks the user information and everything after "?"; the second has no "@", so its path
// stays and just the fragment goes.
TEST(UrlMask, UnparsableAddressMaskedByPosition) {
  EXPECT_EQ(url_mask("http://us er:pw@ho st/x?y=1"), "http://***@ho st/x?***");
  EXPECT_EQ(url_mask("ftp://a b/c#d"), "ftp://a b/c#***");
}

}  // namespace
}  // namespace varo
