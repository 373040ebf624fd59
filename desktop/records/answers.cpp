/*
 * Turns JSON answers into records, one reader per record, and throws a ReadError when the shape is
 * wrong. The record readers hand a table of member name, setter and required flag to read_fields,
 * which takes an object by key or an array by position, so the order of a table is part of the
 * format. A number after the table is how many leading elements an array must have; without it,
 * the full length is needed. Tagged values such as InputRef and ImportStage are taken apart by
 * hand, with match turning a word into the enum value at the same position.
 */
#include "desktop/records/answers.h"

#include "desktop/records/json_read.h"

namespace varo_desktop::records {
using namespace rd;

Classified classified_read(const json& v) {
  Classified c;
  read_fields(v, "Classified",
              {{"inputs", [&](const json& x) { c.inputs = classification_list_read(x); }, true}});
  return c;
}

// Once there is a value, both counts are required: {"pages":1} fails on ocr_pages.
std::optional<ScanCount> scan_count_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  ScanCount sc;
  read_fields(
      v, "ScanCount",
      {{"pages", [&](const json& y) { sc.pages = unsigned_int(y, "usize", UINT64_MAX); }, true},
       {"ocr_pages", [&](const json& y) { sc.ocr_pages = unsigned_int(y, "usize", UINT64_MAX); }, true}});
  return sc;
}

// An array may stop after dir, as the 1 says: ["/t"] reads with nothing to remove, [] fails.
std::optional<TopicEdit> topic_edit_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  TopicEdit t;
  read_fields(v, "TopicEdit",
              {{"dir", [&](const json& x) { t.dir = path(x); }, true},
               {"remove", [&](const json& x) { t.remove = text_list(x); }, false}},
              1);
  return t;
}

std::vector<CardSource> card_sources_read(const json& v) {
  return list_of<CardSource>(v, [](const json& e) {
    CardSource s;
    read_fields(e, "CardSource",
                {{"doc", [&](const json& x) { s.doc = text(x); }, true},
                 {"title", [&](const json& x) { s.title = text(x); }, true},
                 {"count", [&](const json& x) { s.count = count64(x); }, true}});
    return s;
  });
}

namespace {

// Indexed by InputRef::Kind, as are the two tables below; a new kind needs its entry at the same
// place in all three. Slot 0 is blank in the other two because Input returns before they are
// looked up.
constexpr std::array<const char*, 4> kInputKinds = {"input", "step", "param", "literal"};
constexpr const char* kInputKey[] = {"", "id", "name", "value"};
constexpr const char* kInputVariant[] = {"", "Step", "Param", "Literal"};

// Tests for a string first, since get<std::string>() on another type would throw nlohmann's own
// exception and not a ReadError.
InputRef::Kind input_kind(const json& tag) {
  if (!tag.is_string()) wrong_type(tag, "variant identifier");
  return match<InputRef::Kind>(tag.get<std::string>(), kInputKinds);
}

}  // namespace

// Takes an object with kind and one key named by the kind, or an array of tag and text:
// {"id":"s1","kind":"step"} and ["step","s1"] give the same result. missing, wrong_type and
// bad_length throw, so the lines after them can use the iterator or element.
InputRef input_ref_from_value(const json& v) {
  InputRef r;
  if (v.is_object()) {
    auto k = v.find("kind");
    if (k == v.end()) missing("kind");
    r.kind = input_kind(*k);
    if (r.kind == InputRef::Kind::Input) return r;
    const char* key = kInputKey[static_cast<size_t>(r.kind)];
    auto t = v.find(key);
    if (t == v.end()) missing(key);
    r.text = text(*t);
    return r;
  }
  if (v.is_array()) {
    if (v.empty()) missing("kind");
    r.kind = input_kind(v[0]);
    if (r.kind == InputRef::Kind::Input) {
      // The object form ignores extras beside an input tag, the array form refuses them. The
      // length leaves out the tag, so ["input","x"] is reported as length 1.
      if (v.size() > 1) bad_length(v.size() - 1, "fewer elements in array");
      return r;
    }
    if (v.size() < 2)
      bad_length(0, std::string("struct variant InputRef::") + kInputVariant[static_cast<size_t>(r.kind)] +
                        " with 1 element");
    if (v.size() > 2) bad_length(v.size() - 1, "fewer elements in array");
    r.text = text(v[1]);
    return r;
  }
  wrong_type(v, "internally tagged enum InputRef");
}

std::vector<ArgValue> arg_value_list_read(const json& v) {
  return list_of<ArgValue>(v, [](const json& e) {
    ArgValue a;
    read_fields(e, "ArgValue",
                {{"name", [&](const json& x) { a.name = text(x); }, true},
                 {"value", [&](const json& x) { a.value = optional<std::string>(x, text); }, false}},
                1);
    return a;
  });
}

// id and run lead the table and are the two an array must have: ["a","r"] reads, ["a"] fails.
// input and produces take null, args and billed do not; when left out they keep the defaults of
// Fields.
std::optional<Fields> fields_read(const json& v) {
  if (v.is_null()) return std::nullopt;
  Fields f;
  read_fields(
      v, "Fields",
      {{"id", [&](const json& x) { f.id = text(x); }, true},
       {"run", [&](const json& x) { f.run = text(x); }, true},
       {"input", [&](const json& x) { f.input = optional<InputRef>(x, input_ref_from_value); }, false},
       {"args", [&](const json& x) { f.args = arg_value_list_read(x); }, false},
       {"produces", [&](const json& x) { f.produces = optional<std::string>(x, text); }, false},
       {"billed", [&](const json& x) { f.billed = boolean(x); }, false}},
      2);
  return f;
}

bool step_id_taken(const std::vector<EditorStep>& steps, std::string_view wanted) {
  for (const auto& s : steps) {
    // Working fields win over form_id, so a step whose fields were given another id no longer
    // holds the old one. A step with neither holds no id.
    const std::string* id = s.fields ? &s.fields->id : s.form_id ? &*s.form_id : nullptr;
    if (id && *id == wanted) return true;
  }
  return false;
}

std::string unique_step_id(const std::vector<EditorStep>& steps, std::string_view wanted) {
  std::string id(wanted);
  // The number is put after the wanted id, not after the last try: with step and step-2 taken the
  // result is step-3. The loop ends because a finite list can hold only so many of these ids.
  for (uint64_t n = 2; step_id_taken(steps, id); ++n) id = std::string(wanted) + "-" + std::to_string(n);
  return id;
}

MoveLine move_line_read(const json& v) {
  MoveLine m;
  read_fields(v, "MoveLine",
              {{"from", [&](const json& x) { m.from = path(x); }, true},
               {"to", [&](const json& x) { m.to = path(x); }, true}});
  return m;
}

Stop stop_read(const json& v) {
  Stop s;
  read_fields(v, "Stop",
              {{"path", [&](const json& x) { s.path = path(x); }, true},
               {"reason", [&](const json& x) { s.reason = text(x); }, true}});
  return s;
}

// Only id, browser and origin are required. A browser without revoked counts as paired, because
// the member defaults to false.
std::vector<PairedBrowser> paired_browsers_read(const json& v) {
  return list_of<PairedBrowser>(v, [](const json& e) {
    PairedBrowser b;
    read_fields(e, "PairedBrowser",
                {{"id", [&](const json& x) { b.id = text(x); }, true},
                 {"browser", [&](const json& x) { b.browser = text(x); }, true},
                 {"origin", [&](const json& x) { b.origin = text(x); }, true},
                 {"paired_at", [&](const json& x) { b.paired_at = count64(x); }, false},
                 {"last_used", [&](const json& x) { b.last_used = optional<uint64_t>(x, count64); }, false},
                 {"via", [&](const json& x) { b.via = optional<std::string>(x, text); }, false},
                 {"revoked", [&](const json& x) { b.revoked = boolean(x); }, false}},
                3);
    return b;
  });
}

std::string browser_display_name(std::string_view browser) {
  if (browser == "chrome") return "Chrome";
  if (browser == "edge") return "Edge";
  if (browser == "firefox") return "Firefox";
  if (browser == "safari") return "Safari";
  return "别的浏览器";
}

bool any_browser_paired(const std::vector<PairedBrowser>& list) {
  for (const auto& b : list)
    if (!b.revoked) return true;
  return false;
}

ZoteroCounts counts_from_value(const json& v) {
  ZoteroCounts c;
  read_fields(v, "Counts",
              {{"entries", [&](const json& x) { c.entries = count64(x); }, true},
               {"attachments", [&](const json& x) { c.attachments = count64(x); }, true},
               {"notes", [&](const json& x) { c.notes = count64(x); }, true},
               {"collections", [&](const json& x) { c.collections = count64(x); }, true},
               {"group_libraries", [&](const json& x) { c.group_libraries = count64(x); }, true}});
  return c;
}

// The twelve members stand in the order the array form uses, name and kind first; a member put in
// the middle would shift what later positions mean.
std::vector<VerbArg> verb_arg_list_from_value(const json& v) {
  return list_of<VerbArg>(v, [](const json& e) {
    VerbArg a;
    read_fields(e, "VerbArg",
                {{"name", [&](const json& x) { a.name = text(x); }, true},
                 {"kind", [&](const json& x) { a.kind = text(x); }, true},
                 {"role", [&](const json& x) { a.role = optional<std::string>(x, text); }, false},
                 {"help", [&](const json& x) { a.help = text(x); }, false},
                 {"required", [&](const json& x) { a.required = boolean(x); }, false},
                 {"default", [&](const json& x) { a.default_values = text_list(x); }, false},
                 {"choices", [&](const json& x) { a.choices = text_list(x); }, false},
                 {"multiple", [&](const json& x) { a.multiple = boolean(x); }, false},
                 {"value_optional", [&](const json& x) { a.value_optional = boolean(x); }, false},
                 {"default_missing", [&](const json& x) { a.default_missing = text_list(x); }, false},
                 {"value_name", [&](const json& x) { a.value_name = optional<std::string>(x, text); }, false},
                 {"primary", [&](const json& x) { a.primary = boolean(x); }, false}},
                2);
    return a;
  });
}

std::vector<ArgValue> arg_value_list_from_value(const json& v) { return arg_value_list_read(v); }

InputRef::Kind input_ref_tag_from_value(const json& v) { return input_kind(v); }

// Only the first positional argument decides; flags and options before it are passed over. With
// none, or with a role other than folder or url, the file label is given.
std::string initial_input_label(const std::vector<VerbArg>& args) {
  for (const auto& a : args) {
    if (a.kind != "positional") continue;
    if (a.role == "folder") return "最初选的文件夹";
    if (a.role == "url") return "最初给的网址";
    break;
  }
  return "最初选的文件";
}

Rates rates_read(const json& v) {
  Rates r;
  read_fields(v, "RatesJson",
              {{"tokens_per_point", [&](const json& x) { r.tokens_per_point = count64(x); }, true},
               {"pages_per_point", [&](const json& x) { r.pages_per_point = count64(x); }, true},
               {"minutes_per_point", [&](const json& x) { r.minutes_per_point = count64(x); }, true}});
  return r;
}

// Nothing is required here: {} gives two zeros and [3] gives 3 deleted, 0 trashed.
Gone gone_from_value(const json& v) {
  Gone g;
  read_fields(v, "Gone",
              {{"deleted", [&](const json& x) { g.deleted = count64(x); }, false},
               {"trashed", [&](const json& x) { g.trashed = count64(x); }, false}},
              0);
  return g;
}

Files files_from_value(const json& v) {
  Files f;
  read_fields(v, "Files",
              {{"copied", [&](const json& x) { f.copied = count64(x); }, true},
               {"referenced", [&](const json& x) { f.referenced = count64(x); }, true},
               {"missing",
                [&](const json& x) {
                  // Checked by hand because missing is a map of free keys; the iterator's key()
                  // below works only on an object.
                  if (!x.is_object()) wrong_type(x, "a map");
                  f.missing.clear();
                  for (auto it = x.begin(); it != x.end(); ++it) f.missing[it.key()] = count64(it.value());
                },
                true}});
  return f;
}

namespace {
constexpr std::array<const char*, 3> kStages = {"items", "snapshots", "index"};
constexpr std::array<const char*, 2> kPhases = {"copy", "verify"};
constexpr std::array<const char*, 3> kRecovered = {"nothing", "rolled_back", "leftover"};
}  // namespace

// Takes the word alone or as the single key of an object whose value is null, so "items" and
// {"items":null} are the same stage.
ImportStage import_stage_from_value(const json& v) {
  if (v.is_string()) return match<ImportStage>(v.get<std::string>(), kStages);
  if (!v.is_object()) wrong_type(v, "string or map");
  // Must come before begin(), which has no element to give for {}.
  if (v.size() != 1) bad_value(v, "map with a single key");
  ImportStage s = match<ImportStage>(v.begin().key(), kStages);
  if (!v.begin().value().is_null()) wrong_type(v.begin().value(), "unit");
  return s;
}

MovePhase move_phase_from_value(const json& v) {
  if (!v.is_string()) wrong_type(v, "variant identifier");
  return match<MovePhase>(v.get<std::string>(), kPhases);
}

// A line of another type throws LineTypeError, which a caller can tell from the plain ReadError of
// a recovered line with bad members.
Recovered recovered_read(const json& line) {
  auto type = line.is_object() ? line.find("type") : line.end();
  if (!line.is_object() || type == line.end() || !type->is_string() || *type != "recovered")
    throw LineTypeError("不是 recovered 行");
  auto tag = line.find("recovered");
  if (tag == line.end()) missing("recovered");
  if (!tag->is_string()) wrong_type(*tag, "variant identifier");
  Recovered r;
  r.kind = match<Recovered::Kind>(tag->get<std::string>(), kRecovered);
  // The other two outcomes stop here, so a stray to is not even checked.
  if (r.kind != Recovered::Kind::Leftover) return r;
  auto to = line.find("to");
  if (to == line.end()) missing("to");
  r.to = path(*to);
  if (auto l = line.find("leftover"); l != line.end()) r.leftover = optional<std::filesystem::path>(*l, path);
  return r;
}

}  // namespace varo_desktop::records
