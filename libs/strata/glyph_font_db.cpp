/*
 * Turns a glyph outline into text by hashing it with BLAKE3 and looking the digest up in
 * MessagePack shard files. The digest's first two bytes pick the file and its first sixteen are
 * the key inside it. resolve loads a shard when it is first needed, parses it through Reader and
 * caches the result, or the file's absence, under a shared mutex. Stored values that are no
 * printable character count as no answer.
 */
#include "libs/strata/glyph_font_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "libs/strata/blake3.h"
#include "libs/strata/diagnostics.h"
#include "libs/strata/glyph_repair.h"

namespace strata {
namespace {

// A minimal MessagePack reader for the entry format.
struct Reader {
  const std::string& b;
  size_t pos = 0;
  // Turns false on a read past the end and stays so. byte() then yields 0, which is also a legal
  // value, so callers must test this flag too.
  bool ok = true;
  bool more() const { return pos < b.size(); }
  uint8_t byte() {
    if (pos >= b.size()) return ok = false, 0;
    return uint8_t(b[pos++]);
  }
  uint64_t be(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte();
    return v;
  }
  std::optional<uint64_t> array_len() {
    uint8_t t = byte();
    if ((t & 0xF0) == 0x90) return t & 0x0F;
    if (t == 0xDC) return be(2);
    if (t == 0xDD) return be(4);
    return std::nullopt;
  }
  std::optional<std::string> bin() {
    uint8_t t = byte();
    uint64_t n;
    if (t == 0xC4)
      n = be(1);
    else if (t == 0xC5)
      n = be(2);
    else if (t == 0xC6)
      n = be(4);
    else
      return std::nullopt;
    // pos never exceeds b.size(), so the subtraction can't wrap, whereas pos + n could run past
    // the string.
    if (!ok || n > b.size() - pos) return std::nullopt;
    std::string s = b.substr(pos, n);
    pos += n;
    return s;
  }
  std::optional<uint32_t> uint32() {
    uint8_t t = byte();
    int64_t v;
    if (t <= 0x7F)
      v = t;
    else if (t == 0xCC)
      v = int64_t(be(1));
    else if (t == 0xCD)
      v = int64_t(be(2));
    else if (t == 0xCE)
      v = int64_t(be(4));
    else if (t == 0xCF) {
      uint64_t u = be(8);
      if (u > 0xFFFFFFFFull) return std::nullopt;
      v = int64_t(u);
    } else if (t == 0xD0)
      v = int8_t(be(1));
    else if (t == 0xD1)
      v = int16_t(be(2));
    else if (t == 0xD2)
      v = int32_t(be(4));
    else if (t == 0xD3)
      v = int64_t(be(8));
    else if (t >= 0xE0)
      v = int8_t(t);
    else
      return std::nullopt;
    // A truncated integer reads as zeros, so only ok tells it from a stored 0. Negative encodings
    // such as 0xFF (-1) are refused.
    if (!ok || v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return uint32_t(v);
  }
};

}  // namespace

size_t GlyphKeyHash::operator()(const GlyphKey& k) const {
  uint64_t a;
  std::memcpy(&a, k.data(), 8);
  return size_t(a);
}

std::array<uint8_t, 32> glyph_fingerprint(const std::vector<GlyphSegment>& outline) {
  Blake3 h;
  for (const auto& s : outline) {
    uint8_t rec[12];
    uint32_t kind = uint32_t(s.kind), x, y;
    // Coordinates are hashed by bit pattern, least significant byte first on any host: x = 1.0
    // gives 00 00 80 3F. Changing this layout would orphan the keys in existing shards.
    std::memcpy(&x, &s.x, 4);
    std::memcpy(&y, &s.y, 4);
    for (int i = 0; i < 4; ++i) {
      rec[i] = uint8_t(kind >> (8 * i));
      rec[4 + i] = uint8_t(x >> (8 * i));
      rec[8 + i] = uint8_t(y >> (8 * i));
    }
    h.update(rec, 12);
  }
  return h.finish();
}

GlyphShard read_glyph_shard(const std::string& bytes) {
  GlyphShard shard;
  Reader r{bytes};
  while (r.more()) {
    auto n = r.array_len();
    if (!n || *n != 2 || !r.ok) break;
    auto key = r.bin();
    // Longer keys are cut to their first 16 bytes; a shorter one ends the parse, keeping the
    // entries already read.
    if (!key || key->size() < 16) break;
    auto value = r.uint32();
    if (!value || !r.ok) break;
    GlyphKey k;
    std::memcpy(k.data(), key->data(), 16);
    shard[k] = *value;
  }
  return shard;
}

std::shared_ptr<GlyphFontDb> GlyphFontDb::from_environment() {
  const char* dir = std::getenv("STRATA_FONT_DB_DIR");
  if (!dir || !*dir) return nullptr;
  return std::make_shared<GlyphFontDb>(dir, std::getenv("STRATA_DEBUG_GLYPH") != nullptr);
}

size_t GlyphFontDb::shard_reads() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  return reads_;
}

std::optional<std::string> GlyphFontDb::resolve(const std::vector<GlyphSegment>& segments) const {
  auto fp = glyph_fingerprint(segments);
  // Bytes 0x3A, 0x07 give id 0x3A07 and the file 3a07.msgpack.
  uint16_t id = uint16_t(fp[0] << 8 | fp[1]);
  GlyphKey key;
  std::memcpy(key.data(), fp.data(), 16);
  std::shared_ptr<const GlyphShard> shard;
  // Kept apart from shard because a cached null means the file is missing and must not be looked
  // for again.
  bool cached = false;
  {
    std::shared_lock<std::shared_mutex> lk(mu_);
    auto it = cache_.find(id);
    if (it != cache_.end()) shard = it->second, cached = true;
  }
  if (!cached) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x%02x.msgpack", fp[0], fp[1]);
    auto path = dir_ / name;
    std::ifstream f(path, std::ios::binary);
    std::shared_ptr<const GlyphShard> loaded;
    if (!f) {
      if (debug_) diagnostic_printf("[glyph] font-db shard not found: %s\n", path.c_str());
    } else {
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      loaded = std::make_shared<GlyphShard>(read_glyph_shard(bytes));
      if (debug_)
        diagnostic_printf("[glyph] font-db shard %02x%02x: %zu entries\n", fp[0], fp[1], loaded->size());
    }
    // The file was read without the lock, so another thread may have stored this id meanwhile;
    // emplace then keeps that entry and this copy is dropped.
    std::unique_lock<std::shared_mutex> lk(mu_);
    ++reads_;
    auto [it, inserted] = cache_.emplace(id, loaded);
    shard = it->second;
  }
  if (!shard || shard->empty()) return std::nullopt;
  auto it = shard->find(key);
  if (it == shard->end()) return std::nullopt;
  uint32_t v = it->second;
  // Rejects values beyond Unicode, surrogates and control characters, so 0x0A gives no answer
  // while 0x41 gives "A".
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v < 0x20 || (v >= 0x7F && v <= 0x9F))
    return std::nullopt;
  return expand_ligature(v);
}

}  // namespace strata
