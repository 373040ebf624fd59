/*
 * Builds the commands that read and set the hot-word table, takes the slug out of the JSON answer
 * and turns the user's tables into a short row of chips. The slug links these steps: it comes from
 * the listing, marks the current table when compared with the answer, and is what a chip carries
 * for the change. An empty optional means no table, in the answer as in the command.
 */
#include "desktop/shell/settings/hotwords.h"

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

namespace varo_desktop::shell::settings {

std::vector<HotwordTable> hotword_tables(const std::vector<PrefRow>& list) {
  std::vector<HotwordTable> out;
  for (const auto& r : list)
    if (r.mine && r.kind && std::string(r.kind->kind) == "hotwords") out.push_back({r.name, r.slug});
  return out;
}

std::vector<std::string> transcribe_hotwords_args() { return {"config", "transcribe-hotwords", "--json"}; }

std::vector<std::string> hotwords_set_args(const std::optional<std::string>& table) {
  if (!table) return {"config", "transcribe-hotwords", "--off", "--json"};
  // By the usual convention "--" ends the options, so a table text that begins with a dash is not
  // taken for one.
  return {"config", "transcribe-hotwords", "--json", "--", *table};
}

std::optional<std::string> transcribe_hotwords_read(const std::string& answer) {
  // With exceptions off, bad JSON becomes a discarded value, which is no object and so ends in the
  // same ReadError; the raw answer is quoted then, because dump() would lose it.
  auto a = nlohmann::json::parse(answer, nullptr, false);
  auto whole = [&] { return a.is_discarded() ? answer : a.dump(); };
  if (!a.is_object() || !a.contains("hotwords"))
    throw records::ReadError("transcribe-hotwords 缺 hotwords：" + whole());
  const auto& h = a["hotwords"];
  if (h.is_null()) return std::nullopt;
  if (h.is_object() && h.contains("slug") && h["slug"].is_string()) return h["slug"].get<std::string>();
  throw records::ReadError("transcribe-hotwords 缺 slug：" + whole());
}

namespace {

// The first eight characters (code points) and "…" when there are more.
std::string chip_label(const std::string& name) {
  size_t chars = 0, i = 0;
  for (; i < name.size(); ++chars) {
    // The lead byte gives each character's length, so the cut falls between characters of valid
    // UTF-8: for nine three-byte characters i is 24 here and 24 bytes are kept. A name of exactly
    // eight leaves the loop first and stays whole.
    if (chars == 8) return name.substr(0, i) + "…";
    unsigned char c = name[i];
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return name;
}

}  // namespace

std::vector<HotwordChip> hotword_chips(const HotwordsInfo& info) {
  std::vector<const HotwordTable*> shown;
  for (const auto& t : info.tables)
    if (shown.size() < 4) shown.push_back(&t);
  // With fewer than four shown the row already holds every table. A current slug that no table has
  // replaces nothing, and no chip is marked.
  if (info.current && shown.size() == 4) {
    bool among = false;
    for (auto* t : shown) among |= t->slug == *info.current;
    if (!among)
      for (const auto& t : info.tables)
        if (t.slug == *info.current) {
          shown[3] = &t;
          break;
        }
  }
  std::vector<HotwordChip> chips;
  for (size_t i = 0; i < shown.size(); ++i)
    chips.push_back({"engine-hotwords" + std::to_string(i), chip_label(shown[i]->name), shown[i]->slug,
                     info.current && *info.current == shown[i]->slug});
  return chips;
}

}  // namespace varo_desktop::shell::settings
