// Glyph repair from a font database: a glyph's outline is fingerprinted
// (BLAKE3) and looked up in shard files that map fingerprints to characters.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/strata/extract.h"

namespace strata {

using GlyphKey = std::array<uint8_t, 16>;
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const;
};
using GlyphShard = std::unordered_map<GlyphKey, uint32_t, GlyphKeyHash>;

std::array<uint8_t, 32> glyph_fingerprint(const std::vector<GlyphSegment>& outline);
// Reads the entries of a shard file's bytes up to the first damaged value.
GlyphShard read_glyph_shard(const std::string& bytes);

class GlyphFontDb : public GlyphOutlineResolver {
 public:
  GlyphFontDb(std::filesystem::path dir, bool debug) : dir_(std::move(dir)), debug_(debug) {}
  // From STRATA_FONT_DB_DIR; none when unset or empty.
  static std::shared_ptr<GlyphFontDb> from_environment();
  std::optional<std::string> resolve(const std::vector<GlyphSegment>& segments) const override;
  // Shard files opened so far (each at most once).
  size_t shard_reads() const;

 private:
  std::filesystem::path dir_;
  bool debug_;
  mutable std::shared_mutex mu_;
  mutable std::map<uint16_t, std::shared_ptr<const GlyphShard>> cache_;  // null: missing
  mutable size_t reads_ = 0;
};

}  // namespace strata
