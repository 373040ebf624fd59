// The shared UTF-8 rules, markup escaping and quoting.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "libs/textkit/escape.h"
#include "libs/textkit/sha256.h"
#include "libs/textkit/utf8.h"

namespace textkit {
namespace {

TEST(Utf8Rules, EachRuleRefusesItsOwnForms) {
  struct Case {
    std::string text;
    bool shape, well_formed, no_nul, no_nonchar;
  };
  const Case cases[] = {
      {"三体 abc", true, true, true, true},
      {"", true, true, true, true},
      {"\xc0\xaf", true, false, false, false},          // overlong '/'
      {"\xe0\x80\xaf", true, false, false, false},      // overlong, three bytes
      {"\xed\xa0\x80", true, false, false, false},      // a surrogate
      {"\xf4\x90\x80\x80", true, false, false, false},  // past U+10FFFF
      {std::string("a\0b", 3), true, true, false, true},
      {"\xef\xb7\x90", true, true, true, false},      // U+FDD0
      {"\xef\xbf\xbe", true, true, true, false},      // U+FFFE
      {"\xf0\x9f\xbf\xbf", true, true, true, false},  // U+1FFFF
      {"\xef\xbf\xbd", true, true, true, true},       // U+FFFD itself is fine
      {"\xe4\xb8", false, false, false, false},       // cut short
      {"\x80", false, false, false, false},           // a lone continuation byte
      {"\xff", false, false, false, false},
      {"\xe4x\xad", false, false, false, false},  // a lead byte without its continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.text, kUtf8Shape), c.shape) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.shape) << c.text;
    EXPECT_EQ(utf8_valid(c.text), c.well_formed) << c.text;
    EXPECT_EQ(utf8_valid(c.text, kUtf8WellFormed | kUtf8NoNul), c.no_nul) << c.text;
    EXPECT_EQ(utf8_valid(c.text, kUtf8WellFormed | kUtf8NoNoncharacters), c.no_nonchar && c.well_formed)
        << c.text;
  }
}

TEST(Utf8Decode, BrokenBytesArePassedOneByOne) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"a中😀", U"a中😀"},
      {"\xe4\xb8", U"\uFFFD\uFFFD"},
      {"\xe4x", U"\uFFFDx"},
      {"\x80\x80z", U"\uFFFD\uFFFDz"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_decode(in), out) << in;
  // The shape alone lets an overlong form through; the well-formed rule does not.
  EXPECT_EQ(utf8_decode("\xc0\xaf"), std::u32string(1, U'/'));
  EXPECT_EQ(utf8_decode("\xc0\xaf", kUtf8WellFormed), U"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_encode(U"a中😀\u00e9"), "a中😀\u00e9");
  EXPECT_EQ(utf8_seq_len(0xE4), 3u);
  EXPECT_EQ(utf8_seq_len(0xBF), 0u);
  EXPECT_EQ(utf8_seq_len(0xF8), 0u);
}

TEST(Utf8Repair, EachMaximalBrokenPartIsOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"三体", "三体"},
      {"\xe4\xb8", "\uFFFD"},                  // cut short: one part
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},  // E0 80 is no valid start
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xf0\x9f\x98x", "\uFFFDx"},            // three bytes of four
      {"a\xff"
       "b\x80",
       "a\uFFFDb\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    size_t n = 0;
    EXPECT_EQ(utf8_repair(in, &n), out) << in;
    EXPECT_EQ(utf8_lossy(in), out) << in;  // ICU replaces the same parts
    size_t want = 0;
    for (size_t at = out.find("\uFFFD"); at != std::string::npos; at = out.find("\uFFFD", at + 1)) ++want;
    EXPECT_EQ(n, want) << in;
  }
}

TEST(XmlEscape, FlagsChooseWhatIsEscaped) {
  const std::string in = "a&b<c>\"d'";
  const std::pair<unsigned, std::string> cases[] = {
      {kXmlText, "a&amp;b&lt;c&gt;&quot;d'"},
      {kXmlText | kXmlApos, "a&amp;b&lt;c&gt;&quot;d&apos;"},
      {kXmlAngles, "a&amp;b&lt;c&gt;\"d'"},
      {kXmlQuot, "a&amp;b<c>&quot;d'"},
  };
  for (const auto& [what, out] : cases) EXPECT_EQ(xml_escape(in, what), out) << what;
  EXPECT_EQ(xml_escape("三体"), "三体");
}

TEST(Quoting, TomlAndYamlEscapeControlsAndKeepTheRest) {
  const std::pair<std::string, std::string> toml[] = {
      {"三体", "\"三体\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
      {"\x01\x7f", "\"\\u0001\\u007F\""},
  };
  for (const auto& [in, out] : toml) EXPECT_EQ(toml_quote(in), out) << in;
  const std::pair<std::string, std::string> yaml[] = {
      {"三体", "三体"},           {"a\"b\\c", "a\\\"b\\\\c"}, {"l1\nl2\t\r", "l1\\nl2\\t\\r"},
      {"\x01\x7f", "\\x01\\x7f"}, {"\xc2\x85x", "\\x85x"},  // C1 NEL
      {"\xc2\xa0", "\xc2\xa0"},
  };
  for (const auto& [in, out] : yaml) EXPECT_EQ(yaml_quote(in), out) << in;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
  // Fed in pieces, including an empty one, the digest is the whole text's.
  Sha256 sha;
  for (std::string_view piece : {"a", "", "bc"}) sha.update(piece);
  EXPECT_EQ(sha.finish_hex(), sha256_hex("abc"));
  // The published digest of a million "a", long enough for either way of digesting.
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Short data and long data are digested by different code: around the switch, and fed whole or in
// pieces that cross it, every digest is the crypto library's own.
TEST(Sha256, SameDigestOnEitherSideOfTheSmallDataLimit) {
  auto reference = [](const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
  };
  const size_t limit = 64 * 1024;
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{55}, size_t{64}, limit - 1, limit, limit + 1, 3 * limit + 7}) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    const std::string want = reference(data);
    EXPECT_EQ(sha256_hex(data), want) << n;
    for (size_t cut : {size_t{1}, n / 2, limit - 3, limit}) {
      if (cut > n) continue;
      Sha256 sha;
      sha.update(std::string_view(data).substr(0, cut));
      sha.update(std::string_view(data).substr(cut, 5));
      sha.update(std::string_view(data).substr(std::min(n, cut + 5)));
      EXPECT_EQ(sha.finish_hex(), want) << n << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace textkit
