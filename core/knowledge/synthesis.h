// Syntheses of cards: the batch and its key, the check of each key point's
// attribution against the texts of the batch, and the synthesis card
// written into the library.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varo::knowledge {

namespace fs = std::filesystem;

struct SynthCard {
  std::string id, kind, title;
  fs::path path;
  std::string digest;  // SHA-256 of the file's bytes
  std::string markdown;
  bool from_search = false;
};

// The words of a text joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// The key of a batch: the same theme and card contents give the same key,
// whatever the order of the cards.
std::string synth_batch_key(const std::string& theme, const std::vector<SynthCard>& batch);

void cite_tokens(std::string_view text,
                 const std::function<void(const std::string&, bool significant)>& sink);
std::set<std::string> card_token_set(const SynthCard& card);
// The index of the batch card a point is cited to; none: unsourced.
std::optional<size_t> key_point_cite(std::string_view point, size_t declared,
                                     const std::vector<std::set<std::string>>& sets);
std::string card_link_text(const std::string& title, const fs::path& card, const fs::path& folder);

// A synthesis card of the library whose `synth_key` is `key`.
std::optional<fs::path> synthesis_find_existing(const fs::path& root, const std::string& key);

struct SynthesisLanded {
  fs::path path;
  size_t cited = 0;
  bool existing = false;
};
// `content`: the engine's JSON text.
SynthesisLanded synthesis_land(const fs::path& root, const std::string& theme,
                               const std::vector<SynthCard>& batch, const std::string& key,
                               const std::string& content);

}  // namespace varo::knowledge
