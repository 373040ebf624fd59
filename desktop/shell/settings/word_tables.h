// Word tables: the user's own `hotwords` entries, their word counts and
// translation switch, the one operation that may run on them at a time,
// and the import and export of a table through `varo prefs words`.
// No toolkit here: the window runs the commands these plan and hands the
// answers back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run_error.h"
#include "desktop/shell/user_prefs/entry_editor.h"

namespace varo_desktop::shell::settings {

struct WordTableRow {
  uint64_t entries = 0;
  bool active = false;
  bool operator==(const WordTableRow&) const = default;
};

enum class WordTableOpKind : uint8_t { Switch, Import, Export };

struct WordTableOp {
  std::string slug;
  uint64_t revision = 0;  // the slug's revision when claimed
  WordTableOpKind kind = WordTableOpKind::Switch;
};

// The line shown on the open table; only while the editor's load counter
// still equals `entry_load`.
struct WordTableNote {
  std::string text;
  uint64_t entry_load = 0;
  bool is_error = false;
  WordTableOpKind kind = WordTableOpKind::Switch;
};

struct WordTables {
  std::map<std::string, WordTableRow> rows;  // slug as the answer spells it
  uint64_t gen = 0;                          // of the list load
  std::optional<WordTableOp> op;             // one slot for all tables
  std::optional<WordTableNote> note;
  std::map<std::string, uint64_t> revs;  // only ever go up
};

uint64_t word_table_rev_of(const WordTables& w, const std::string& slug);
void word_table_rev_bump(WordTables& w, const std::string& slug);
// Takes the slot when it is free (an import first bumps the revision) and
// clears the note; false when the slot is held.
bool word_table_op_claim(WordTables& w, const std::string& slug, WordTableOpKind kind);
// Frees the slot; releasing an import bumps its table's revision.
void word_table_op_release(WordTables& w);

// `prefs list --kind hotwords --json`: the user's well-formed rows; throws
// records::ReadError when the answer is not an array.
std::vector<std::string> word_tables_list_args();
std::map<std::string, WordTableRow> word_tables_read(const std::string& answer);

// The page shows the kind `hotwords` (open is that kind).
bool word_tables_page(const user_prefs::PrefKindInfo* open);
// The page still shows table `slug` in the editor (kind and Edit target).
bool word_table_shown(const user_prefs::EntryEditor& e, const user_prefs::PrefKindInfo* open,
                      const std::string& slug);
// The switch may be used on the open table.
bool word_table_can_switch(const WordTables& w, const user_prefs::EntryEditor& e,
                           const user_prefs::PrefKindInfo* open);
// Both import and export buttons: nothing runs, the entry is read and not
// saving, no unsaved edits, an own table is open.
bool word_table_ready(const WordTables& w, const user_prefs::EntryEditor& e,
                      const user_prefs::PrefKindInfo* open, bool unsaved);

// The count line of an own table's row: "{} 个词", with " · 翻译时用"
// while it is on; empty for a table the list did not report.
std::string word_table_count_line(const WordTables& w, const std::string& slug);

// What the editor of an own table shows of the word-table state.
struct WordTableEditorView {
  int state = -1;  // -1 the list has no row, else the row's `active`
  bool can_switch = false, io_enabled = false;
  bool importing = false;   // an import runs into this table
  std::string switch_note;  // a failed switch of this opening
  std::string io_line;      // under the import and export buttons
  bool io_error = false;
};
// None unless the page's editor holds an own table.
std::optional<WordTableEditorView> word_table_editor_view(const WordTables& w,
                                                          const user_prefs::EntryEditor& e,
                                                          const user_prefs::PrefKindInfo* open, bool unsaved);

// ---- the switch ----
std::vector<std::string> word_switch_args(const std::string& slug, bool on);
// The table's state after the command; a wrong answer throws ReadError.
bool word_switch_read(const std::string& answer, const std::string& slug);
std::optional<std::string> word_table_error_text(const std::string& code);
std::string word_switch_failure_text(const cli::RunFailure& f);

// ---- export ----
struct WordTableExportAnswer {
  std::string path;
  uint64_t words = 0;
  std::vector<std::string> omitted;
  size_t skipped = 0, lossy = 0;
};
std::vector<std::string> word_export_args(const std::string& slug, const std::string& path, bool replace);
WordTableExportAnswer word_export_read(const std::string& answer);
// `shown_path` is the answer's path in its display form.
std::string word_export_note(const WordTableExportAnswer& a, const std::string& shown_path);
std::optional<std::string> word_table_export_error_text(const std::string& code);
std::string word_export_failure_text(const cli::RunFailure& f);
// The save dialog's suggestion: the trimmed entry name with ".csv".
std::string word_export_suggested_name(const std::string& entry_name);
// The export folder when set, else Desktop in the home folder when it is
// one, else the home folder; none without either.
std::optional<std::filesystem::path> word_export_start_folder(
    const std::optional<std::filesystem::path>& export_dir, const std::optional<std::filesystem::path>& home);

// `config export-dir --json`: the folder the user set, none while the
// default is in use; throws records::ReadError on a wrong shape.
std::vector<std::string> export_dir_args();
std::optional<std::filesystem::path> export_dir_read(const std::string& answer);

// ---- import ----
struct WordTableImportTally {
  uint64_t added = 0, filled = 0, conflicts = 0, same = 0, skipped = 0, library_full = 0;
  std::vector<std::string> messages;
};
std::vector<std::string> word_import_args(const std::string& slug, const std::string& path);
WordTableImportTally word_import_read(const std::string& answer, const std::string& slug);
std::string word_import_note(const WordTableImportTally& t);
std::optional<std::string> word_table_import_error_text(const std::string& code);
std::string word_import_failure_text(const cli::RunFailure& f);

// ---- the re-read after an import ----
enum class RereadStep : uint8_t {
  Restart,  // the editor reopened the table meanwhile: read again
  Apply,    // store the entry in the editor, then release
  Release,  // release and drop the entry
  Drop      // stale and not ours to release: drop only
};
// Decides and does the bookkeeping (release, note's load counter); the
// caller applies the entry on Apply and restarts on Restart.
RereadStep word_table_reread_done(WordTables& w, const user_prefs::EntryEditor& e,
                                  const user_prefs::PrefKindInfo* open, const std::string& slug,
                                  uint64_t revision, uint64_t remembered_load);

// A path as the user reads it: the home folder left out and the known
// folders named in Chinese.
std::string friendly_path(const std::filesystem::path& p, const std::optional<std::filesystem::path>& home);

}  // namespace varo_desktop::shell::settings
