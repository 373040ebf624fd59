// Bringing Zotero's later edits into entries imported earlier: the record is
// merged field by field against the values the last import wrote, so that
// what the user changed in the library meanwhile is kept; a standalone note's
// Markdown body follows Zotero's note the same way.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/import/zotero/journal.h"
#include "core/import/zotero/plan.h"
#include "core/records/json_box.h"

namespace varo::zotero {

struct EntrySyncResult {
  bool changed = false;
  records::JsonBox merged;
  std::vector<std::string> kept_local;
  uint64_t legacy_kept = 0;
  bool had_baseline = false;
  records::JsonBox journal_line;
};

// `baseline`: the comparable fields the previous import or sync wrote, when
// the journal has them. Throws `Error` when the existing text is no JSON
// object.
EntrySyncResult zotero_entry_sync(const std::optional<nlohmann::json>& baseline, const std::string& ref,
                                  const std::string& fingerprint, const nlohmann::json& planned,
                                  const std::string& existing_text);

struct SyncTallies {
  uint64_t synced = 0, legacy_kept = 0, note_bodies_synced = 0, notes_cleared = 0;
  std::map<std::string, uint64_t> kept_local;
  void add(const EntrySyncResult& r);
};

// The note's Markdown as its body file holds it (ending with a line feed);
// none when nothing is left after trimming.
std::optional<std::string> note_text_normalise(const std::string& html);
// The HTML of the first element of "zotero" → "notes" of a record text.
std::optional<std::string> note_html_recorded(const std::string& item_json_text);

struct BodyDecision {
  enum class Kind { Nothing, Cleared, Unchanged, Write, Keep };
  Kind kind = Kind::Nothing;
  std::string hash;      // Unchanged: the body's; Write: the one expected on disk
  std::string text;      // Write: the new body
  std::string new_hash;  // Write
};
// `body`: the current body text (none when there is no usable body file);
// `recorded`: the hash the journal holds; `before`/`now`: the note HTML of
// the record before and after the sync.
BodyDecision note_body_decide(const std::optional<std::string>& body,
                              const std::optional<std::string>& recorded,
                              const std::optional<std::string>& before,
                              const std::optional<std::string>& now);

// Entries imported before whose Zotero item is gone: (deleted, trashed).
// Items of a Zotero library that is gone as a whole count in neither.
std::pair<uint64_t, uint64_t> zotero_gone_count(const ZoteroDb& db, const ImportPlan& plan,
                                                const ImportJournal& journal);

}  // namespace varo::zotero
