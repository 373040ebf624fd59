// Hot-word tables as interchange files (txt, csv, tsv, JSON) in both
// directions, and the merge of read words into a stored table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/prefs/hotword_table.h"

namespace varo::prefs {

enum class WordFileFormat { Txt, Csv, Tsv, Json };
std::optional<WordFileFormat> word_format_from_path(const std::filesystem::path& path);
std::optional<WordFileFormat> word_format_parse(const std::string& word);
std::string word_format_name(WordFileFormat f);

struct ImportNote {
  enum Kind { TermTooLong, TranslationTooLong, ItemsDropped } kind = TermTooLong;
  std::string term;
  std::string lang_or_field;  // the language, or "aliases" / "tags"
  size_t count = 0;
};
std::string import_note_text(const ImportNote& n);

// The library head of a JSON word file (what feeds the table's origins).
struct CloudLibraryHead {
  std::string id;
  std::string name;
  std::vector<LibraryOrigin> merged_origins;
};

struct WordFileImport {
  std::vector<HotwordEntry> entries;
  std::vector<std::string> warnings;
  std::vector<ImportNote> notes;
  std::optional<CloudLibraryHead> head;
};

struct WordFileExport {
  std::string text;
  std::vector<std::string> skipped;
  std::vector<std::string> lossy;
  std::vector<std::string> omitted;
};

// Throws varo::Error (the failure with its reader's message as cause).
WordFileImport read_word_file(WordFileFormat f, std::string_view text, const std::string& now);
WordFileExport write_word_file(WordFileFormat f, const HotwordLibrary& t);

struct FieldConflict {
  std::string field, incoming, local;
};
struct EntryOutcome {
  enum Kind { Added, Same, Filled, KeptLocal, Repeated, Skipped } kind = Added;
  std::string term;
  std::vector<std::string> filled;
  std::vector<FieldConflict> conflicts;
  std::string reason;  // skipped: empty_term, line_break, library_full
};
// CSV and TSV cells hold lists as values separated by "|": split, trimmed,
// empty parts and later repeats dropped.
std::vector<std::string> cell_values(const std::string& cell);
// The cell of a list; a value holding "|" itself is noted, as it would come
// back split.
std::string cell_join(const std::string& term, const std::string& label,
                      const std::vector<std::string>& values, std::vector<std::string>& notices);
// Notes a value with white space at either end (it comes back trimmed).
void cell_trim_notice(std::vector<std::string>& notices, const std::string& term, const std::string& label,
                      const std::string& value);
std::string flag_text(bool v);
// None for an empty text.
std::optional<std::string> optional_text(const std::string& text);

// Merges read entries into the table, keeping what it already says.
std::vector<EntryOutcome> hotwords_import_merge(HotwordLibrary& t, const std::vector<HotwordEntry>& incoming,
                                                const std::string& now, std::vector<ImportNote>& notes);

}  // namespace varo::prefs
