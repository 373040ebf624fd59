/*
 * Reads card counts per material from the command line program and holds them for display. A read
 * runs the listing, checks the JSON answer and turns its sources into a map; applying the result
 * stores that map only if the library and generation still match. Clearing raises the generation,
 * which makes answers already under way stale. The chip is then a lookup by the material's key, so
 * card_key must spell paths as the listing does.
 */
#include "desktop/shell/view/card_counts.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/library_list.h"
#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::shell::view {
namespace fs = std::filesystem;

// An empty map counts as held, so a library without cards is not read over and over.
bool card_counts_wanted(const CardCounts& c, bool library_open) { return library_open && !c.counts; }

void card_counts_clear(CardCounts& c) {
  c.counts.reset();
  ++c.generation;
}

std::vector<std::string> card_counts_args(const std::string& library) {
  return {"library", "cards", library, "--per-page", "1", "--json"};
}

cli::Result<CardCountMap> card_counts_answer_read(const std::string& answer) {
  // Parsing without exceptions gives a discarded value on bad JSON, which is not an object and so
  // fails the next check.
  auto j = nlohmann::json::parse(answer, nullptr, false);
  if (!j.is_object()) return cli::RunError::shape("卡片列表读不懂：不是一个对象");
  for (const char* key : {"total", "page", "pages", "cards", "groups", "kinds", "sources"})
    if (!j.contains(key)) return cli::RunError::shape(std::string("missing field `") + key + "`");
  if (!j["sources"].is_array())
    return cli::RunError::shape("invalid type for `sources`, expected a sequence");
  CardCountMap out;
  for (const auto& s : j["sources"]) {
    // One unreadable entry rejects the whole answer, so no partial map is returned.
    if (!s.is_object() || !s.contains("doc") || !s["doc"].is_string() || !s.contains("count") ||
        !s["count"].is_number_unsigned())
      return cli::RunError::shape("卡片列表的 sources 里有一项读不懂：" + s.dump());
    uint64_t n = s["count"].get<uint64_t>();
    // Materials with zero cards stay out of the map, so card_chip shows nothing for them rather
    // than a zero.
    if (n == 0) continue;
    out[s["doc"].get<std::string>()] = n;  // a later entry of the same material wins
  }
  return out;
}

cli::Result<CardCountMap> card_counts_read(const std::string& library,
                                           const std::optional<fs::path>& program) {
  auto answer = cli::cli_json_text(card_counts_args(library), 60, cli::new_token(), program);
  if (!answer.ok()) return answer.error();
  return card_counts_answer_read(answer.value());
}

bool card_counts_apply(CardCounts& c, const std::optional<fs::path>& open_library, const fs::path& library,
                       uint32_t generation, const cli::Result<CardCountMap>& r,
                       const std::function<void(const std::string&)>& log) {
  // A failure is logged before the staleness check, so it is reported even for a library since
  // closed, and the counts held stay as they were.
  if (!r.ok()) {
    if (log) log("每份素材的卡片张数没问到：" + cli::run_error_detail(r.error()));
    return false;
  }
  if (!open_library || !cli::same_path(*open_library, library) || generation != c.generation) return false;
  c.counts = r.value();
  return true;
}

std::optional<std::string> card_key(const fs::path& library, const fs::path& material, bool has_body) {
  if (!has_body || library.empty()) return std::nullopt;
  // With library /lib, "a.md" becomes /lib/docs/a.md and then the key "docs/a.md".
  fs::path abs = material.is_relative() ? library / "docs" / material : material;
  fs::path rel = abs.lexically_normal().lexically_relative(library.lexically_normal());
  // The paths are compared as text, without touching the disk. /elsewhere/a.md comes out as
  // "../elsewhere/a.md" and is refused; an empty result means no relative path exists.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel.generic_string();
}

std::string card_chip(const CardCounts& c, const std::optional<std::string>& key) {
  if (!c.counts || !key) return "";
  auto it = c.counts->find(*key);
  return it == c.counts->end() ? "" : std::to_string(it->second) + " 张卡片";
}

}  // namespace varo_desktop::shell::view
