// The bibliographic record of the open material as the Document page's
// 文献信息 panel shows and edits it: the record read from `varo item show`,
// the edit form, the patch between the two and the `item set` call that
// writes it, the panel's rows, and the load, copy and save runs with the
// generations that keep a late answer from touching a newer state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::biblio {

struct Note {
  std::string title, attachment, md;
  bool operator==(const Note&) const = default;
};

// The six CSL fields of the form, in this order.
struct Field {
  const char* key;
  const char* label;
};
inline constexpr std::array<Field, 6> kFields{{{"title", "标题"},
                                               {"container-title", "出版物"},
                                               {"publisher", "出版社"},
                                               {"DOI", "DOI"},
                                               {"ISBN", "ISBN"},
                                               {"URL", "网址"}}};

struct Record {
  std::string type, type_label;
  std::vector<std::string> authors;
  std::optional<uint32_t> year;
  std::array<std::optional<std::string>, kFields.size()> fields;
  std::vector<Note> notes;
};
// From the `item show --json` (or `item set --json`) answer; throws
// std::runtime_error when it is not an item record.
Record record_read(const std::string& answer);

struct Form {
  std::string type;
  std::string authors, year;
  std::array<std::string, kFields.size()> fields;
  std::optional<std::string> save_error, types_error;
  bool saving = false;
};
// The form over a record: authors joined with "；", the year in decimal.
Form form_open(const Record& r);

// A typed list value (authors): cut at ";" and "；", parts trimmed, empty
// parts dropped.
std::vector<std::string> list_value_split(const std::string& text);

struct Patch {
  std::optional<std::string> type, authors, year;
  std::vector<std::pair<std::string, std::string>> fields;  // (CSL key, trimmed input)
  bool empty() const { return !type && !authors && !year && fields.empty(); }
};
Patch patch_of(const Form& f, const Record& r);

// `item set` with the patch: a field cleared in the form is removed from
// the record; the CSL fields go in as a merge patch on standard input.
struct SetCall {
  std::vector<std::string> args;
  std::optional<std::string> input;
};
SetCall set_call(const std::string& path, const Patch& p);

// ---- the panel ----

struct Row {
  std::string label, value;
  bool operator==(const Row&) const = default;
};
// The record view's rows (类型, 作者, 年份, 出版物, 出版社, DOI, ISBN), empty
// values left out. A record of more than three authors shows three unless
// `expanded`.
std::vector<Row> view_rows(const Record& r, bool expanded);
// The toggle under the authors: "等 N 人" or "收起"; "" for three or fewer.
std::string authors_toggle(const Record& r, bool expanded);

struct TypeName {
  std::string type, label;
};
// `item types --json`.
std::vector<TypeName> types_read(const std::string& answer);
// The type button's text for the form's key.
std::string type_button_text(const std::vector<TypeName>& types, const std::string& key, const Record& r);
// The type menu's item label ("" label gives the key).
std::string type_item_label(const TypeName& t);

struct LocateResult {
  std::string engine;
  std::optional<std::string> url;
  std::vector<std::string> missing;
};
// The `results` of `item locate --json`.
std::vector<LocateResult> locate_read(const std::string& answer);
// The menu item: the engine alone when it has an address, else the engine
// and what the record lacks, "中国知网（缺 ISBN）".
std::string locate_label(const LocateResult& r);

struct CiteNote {
  bool warn = false;
  std::string text;
  bool operator==(const CiteNote&) const = default;
};
struct Citation {
  std::string text, html;
  CiteNote note;
};
// `item cite --json` of one material: what goes on the clipboard and the
// note under the buttons. Throws std::runtime_error on an answer without
// a citation.
Citation citation_read(const std::string& answer);

// ---- the state on the Shell ----

struct State {
  enum class Load : uint8_t { NotLoaded, Loaded, Failed } load = Load::NotLoaded;
  Record record;                 // with Loaded
  std::string failure;           // with Failed
  std::optional<Record> cached;  // kept with the open document, shown while NotLoaded
  std::optional<Form> form;
  std::optional<CiteNote> note;
  std::vector<TypeName> types;  // loaded once
  bool authors_expanded = false;
  std::string path;      // the open document's
  uint64_t doc_gen = 0;  // raised by every load
  uint64_t cite_gen = 0;
  bool citing = false;
  std::optional<size_t> open_note;  // the note read in the right column
};

// A new load for `path`: the form closes unsaved, the note goes. Gives the
// generation the answer must carry.
uint64_t load_begin(State& s, const std::string& path);
// False when the answer is for an older load (nothing changes then).
bool load_settle(State& s, uint64_t gen, const std::optional<std::string>& answer,
                 const std::string& failure);

// The edit button: false unless the record is loaded.
bool edit_start(State& s);
// The form's inputs: "authors", "year", "type" or a CSL key of kFields.
// Ignored while no form is open or a save runs.
bool form_input(State& s, const std::string& name, const std::string& text);
// Dirty: loaded, not saving, and the patch is not empty.
bool form_dirty(const State& s);
// The name the leave question asks about, when the form holds unsaved edits.
std::optional<std::string> unsaved_name(const State& s, const std::string& doc_name);

// The save button: with no change the form closes and nothing runs; with a
// change the form is marked saving and the call is given.
std::optional<SetCall> save_begin(State& s);
bool save_settle(State& s, uint64_t gen, const std::optional<std::string>& answer,
                 const std::string& failure);
// 取消: refused while a save runs.
bool cancel(State& s);

// The note at `index` in the right column; false when the record is not
// loaded or the list no longer has it.
bool note_open(State& s, size_t index);
// The note shown, when the index still names one of the loaded notes.
const Note* note_shown(const State& s);
// Closes the note; false when none was shown.
bool note_close(State& s);

// 引用: refused while a copy runs or without an open document. Gives the
// copy's run number.
std::optional<uint64_t> cite_begin(State& s);
// The citation to put on the clipboard, when the answer is the current
// run's and it read.
std::optional<Citation> cite_settle(State& s, uint64_t run, const std::optional<std::string>& answer,
                                    const std::string& failure);

}  // namespace varo_desktop::shell::biblio
