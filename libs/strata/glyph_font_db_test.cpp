/*
 * Tests the font database against shard files written to a temporary directory. Each test
 * fingerprints a made-up outline, encodes entries under that fingerprint and checks what resolve
 * returns, which covers value filtering, key handling, damaged data and caching.
 */
#include "libs/strata/glyph_font_db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace strata {
namespace {

// Encodes one shard entry by hand. The key length takes a single byte, so key_len must stay below
// 256; past 32 the key is padded with zeros.
std::string entry(const std::array<uint8_t, 32>& fp, size_t key_len, uint32_t value) {
  std::string s = "\x92";  // fixarray of 2
  s += '\xC4';
  s += char(key_len);
  s.append(reinterpret_cast<const char*>(fp.data()), std::min<size_t>(key_len, 32));
  s.append(key_len > 32 ? key_len - 32 : 0, '\0');
  s += '\xCE';  // uint 32
  for (int i = 3; i >= 0; --i) s += char(value >> (8 * i));
  return s;
}

// Varying x alone changes the fingerprint, which gives each case its own key.
std::vector<GlyphSegment> outline(float x) { return {{2, x, 0}, {0, x + 5, 7}, {1, 1, 2}}; }

class FontDb : public ::testing::Test {
 protected:
  void write_shard(const std::array<uint8_t, 32>& fp, const std::string& bytes) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x%02x.msgpack", fp[0], fp[1]);
    // The temporary stream closes at the end of this statement, so the data is on file before a
    // database opens it.
    std::ofstream(dir_.path() / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  platform::TempDir dir_;
};

TEST_F(FontDb, AnswersTheStoredCharacter) {
  struct Case {
    uint32_t value;
    std::optional<std::string> want;
  } cases[] = {{0x41, "A"}, {0x0A, std::nullopt}, {0xD800, std::nullopt}, {0xFB01, "fi"}, {0x4E2D, "中"}};
  float x = 1;
  for (const auto& c : cases) {
    auto o = outline(x++);
    auto fp = glyph_fingerprint(o);
    write_shard(fp, entry(fp, 16, c.value));
    GlyphFontDb db(dir_.path(), false);
    EXPECT_EQ(db.resolve(o), c.want) << c.value;
  }
}

TEST_F(FontDb, ShardRulesAndCaching) {
  auto o = outline(100);
  auto fp = glyph_fingerprint(o);
  auto other = fp;
  // Byte 15 is the last one in the 16-byte key, so this is a separate entry in the same shard.
  other[15] ^= 1;
  auto third = fp;
  third[14] ^= 1;
  // Later entries win; a damaged third entry ends the shard.
  write_shard(fp,
              entry(other, 16, 0x42) + entry(fp, 20, 0x41) + entry(fp, 16, 0x43) + entry(third, 15, 0x44));
  std::string bytes;
  {
    std::ifstream f(
        dir_.path() /
            [&] {
              char n[16];
              std::snprintf(n, sizeof n, "%02x%02x.msgpack", fp[0], fp[1]);
              return std::string(n);
            }(),
        std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  // Two, since the 20-byte and 16-byte forms of fp shorten to one key, and the 15-byte key stops
  // the parse.
  EXPECT_EQ(read_glyph_shard(bytes).size(), 2u);
  GlyphFontDb db(dir_.path(), false);
  // 0x43 replaced the 0x41 stored earlier under the same key.
  EXPECT_EQ(db.resolve(o), "C");
  EXPECT_EQ(db.resolve(o), "C");
  EXPECT_EQ(db.shard_reads(), 1u) << "a shard is read once";
  auto missing = outline(555);
  EXPECT_FALSE(db.resolve(missing));
  EXPECT_FALSE(db.resolve(missing));
  EXPECT_EQ(db.shard_reads(), 2u) << "a missing shard is remembered too";
  EXPECT_EQ(glyph_fingerprint({}), glyph_fingerprint(std::vector<GlyphSegment>{}));
}

}  // namespace
}  // namespace strata
