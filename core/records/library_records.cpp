/*
 * Turns the library's JSON records into structs and back. A reader parses its text into a JNode
 * tree, then gives json_read_record a table of names, presence and lambdas that fill a local
 * struct; a refused value throws, so the caller gets no half-filled record. The order of a table's
 * rows is part of the format, because a record may also come as an array of values in that order.
 * Writers build ordered_json, which keeps keys in the order they are added. The convert_failed
 * functions instead look into an already parsed json and answer nullopt for what they cannot use.
 */
#include "core/records/library_records.h"

#include <charconv>

#include "core/items/url_parts.h"

namespace varo::records {

using nlohmann::json;
using nlohmann::ordered_json;
using P = JPresence;

namespace {

// A refused element throws out of the whole call, so the result is the complete list or nothing.
std::vector<std::string> strings_from(const JNode& n) {
  std::vector<std::string> out;
  json_read_list(n, [&](const JNode& e) { out.push_back(json_read_string(e)); });
  return out;
}

// In array form ["x","y"] gives from "x" and to "y" because of the row order below; swapping the
// rows would reverse such moves.
Move move_from(const JNode& n) {
  Move m;
  json_read_record(n, "Move",
                   {{"from", P::Required, [&](const JNode& v) { m.from = json_read_string(v); }},
                    {"to", P::Required, [&](const JNode& v) { m.to = json_read_string(v); }}});
  return m;
}

Finding finding_from(const JNode& n) {
  Finding f;
  json_read_record(n, "Finding",
                   {{"level", P::Required,
                     [&](const JNode& v) {
                       // The cast relies on the names standing in the order of Finding::Level:
                       // "error" is 0 and "warning" is 1. A new level must take the same position
                       // in both.
                       f.level = static_cast<Finding::Level>(json_read_enum(v, {"error", "warning"}));
                     }},
                    {"code", P::Required, [&](const JNode& v) { f.code = json_read_string(v); }},
                    {"field", P::Required, [&](const JNode& v) { f.field = json_read_string(v); }},
                    {"message", P::Required, [&](const JNode& v) { f.message = json_read_string(v); }}});
  return f;
}

// Defaulted fields keep the member's initial value when the key is missing but do not take null.
// The two Optional fields also take null, which their lambdas must handle themselves.
SeedRecord seed_from(const JNode& n) {
  SeedRecord r;
  // Makes "type": null the same as a missing type; seed_json then leaves the key out.
  auto optional_string = [](const JNode& v) -> std::optional<std::string> {
    if (v.kind == JNode::Kind::Null) return std::nullopt;
    return json_read_string(v);
  };
  json_read_record(n, "Record",
                   {{"type", P::Optional, [&](const JNode& v) { r.type = optional_string(v); }},
                    {"csl", P::Defaulted, [&](const JNode& v) { r.csl = json_read_map(v); }},
                    {"ids", P::Defaulted, [&](const JNode& v) { r.ids = json_read_map(v); }},
                    {"ext", P::Defaulted, [&](const JNode& v) { r.ext = json_read_map(v); }},
                    {"sources", P::Defaulted, [&](const JNode& v) { r.sources = json_read_map(v); }},
                    {"warnings", P::Defaulted, [&](const JNode& v) { r.warnings = findings_from(v); }},
                    {"accessed", P::Optional,
                     [&](const JNode& v) {
                       // Any JSON kind is kept as it came. Null has to clear the optional, since
                       // one holding a JSON null would be written back as "accessed": null.
                       if (v.kind == JNode::Kind::Null)
                         r.accessed.reset();
                       else
                         r.accessed = v.to_json();
                     }},
                    {"provenance", P::Defaulted, [&](const JNode& v) { r.provenance = json_read_map(v); }}});
  return r;
}

// Leaves out whatever is unset or empty, so a default seed becomes {}. seed_from fills the same
// defaults in again when it reads that.
ordered_json seed_json(const SeedRecord& r) {
  ordered_json o = ordered_json::object();
  if (r.type) o["type"] = *r.type;
  auto put_map = [&](const char* k, const json& m) {
    // Going through text converts json to ordered_json. Keys inside the map stay sorted, while the
    // seed's own fields keep the order of the calls below.
    if (m.is_object() && !m.empty()) o[k] = ordered_json::parse(m.dump());
  };
  put_map("csl", r.csl);
  put_map("ids", r.ids);
  put_map("ext", r.ext);
  put_map("sources", r.sources);
  if (!r.warnings.empty()) {
    ordered_json list = ordered_json::array();
    // The two level words must be ones that finding_from accepts, or a written seed could not be
    // read back.
    for (const auto& f : r.warnings)
      list.push_back(ordered_json{{"level", f.level == Finding::Level::Error ? "error" : "warning"},
                                  {"code", f.code},
                                  {"field", f.field},
                                  {"message", f.message}});
    o["warnings"] = std::move(list);
  }
  if (r.accessed) o["accessed"] = ordered_json::parse(r.accessed->dump());
  put_map("provenance", r.provenance);
  return o;
}

}  // namespace

// The words stand in the order of FailReason and the value is the index: NoSpeech is 9 and gives
// "no_speech". The index is not checked, so r must be a declared reason. A new reason needs its
// word at the same position, before Other, which ends the search in convert_failed_read.
std::string_view fail_reason_word(FailReason r) {
  static constexpr std::string_view kWords[] = {
      "encrypted", "corrupt",   "unsupported", "timeout", "transient", "quota", "local_engine_unavailable",
      "auth",      "ocr_empty", "no_speech",   "other"};
  return kWords[static_cast<size_t>(r)];
}

// A new list in Plan that carries work has to join this test, or a plan holding only that list
// would count as empty.
bool Plan::empty() const {
  return persist.empty() && rekeys.empty() && originals.empty() && days.empty() && cards.empty() &&
         years.empty();
}

// Zero is a real count, so a missing files or bytes is refused instead of passing as the struct's
// 0.
Journal journal_read(std::string_view text) {
  JNode n = json_parse_strict(text);
  Journal j;
  json_read_record(n, "Journal",
                   {{"from", P::Required, [&](const JNode& v) { j.from = json_read_string(v); }},
                    {"to", P::Required, [&](const JNode& v) { j.to = json_read_string(v); }},
                    {"staging", P::Required, [&](const JNode& v) { j.staging = json_read_string(v); }},
                    {"token", P::Required, [&](const JNode& v) { j.token = json_read_string(v); }},
                    {"files", P::Required, [&](const JNode& v) { j.files = json_read_u64(v); }},
                    {"bytes", P::Required, [&](const JNode& v) { j.bytes = json_read_u64(v); }}});
  return j;
}

// Both fields are required, so the struct's false and 0 do not stand in for a missing value.
Forwarded forwarded_from(const JNode& n) {
  Forwarded f;
  json_read_record(n, "Forwarded",
                   {{"ledger", P::Required, [&](const JNode& v) { f.ledger = json_read_bool(v); }},
                    {"hooks", P::Required, [&](const JNode& v) { f.hooks = json_read_u64(v); }}});
  return f;
}

// Keeps the list's order; plan_read uses it for both originals and days.
std::vector<Move> moves_from(const JNode& n) {
  std::vector<Move> out;
  json_read_list(n, [&](const JNode& e) { out.push_back(move_from(e)); });
  return out;
}

// Each element fills its own Created, which joins the list only after both fields have been read.
std::vector<Created> created_from(const JNode& n) {
  std::vector<Created> out;
  json_read_list(n, [&](const JNode& e) {
    Created c;
    json_read_record(e, "Created",
                     {{"rel", P::Required, [&](const JNode& v) { c.rel = json_read_string(v); }},
                      {"body", P::Required, [&](const JNode& v) { c.body = json_read_string(v); }}});
    out.push_back(std::move(c));
  });
  return out;
}

std::vector<FileEdit> file_edits_from(const JNode& n) {
  std::vector<FileEdit> out;
  json_read_list(n, [&](const JNode& e) {
    FileEdit f;
    json_read_record(e, "FileEdit",
                     {{"rel", P::Required, [&](const JNode& v) { f.rel = json_read_string(v); }},
                      {"before", P::Required, [&](const JNode& v) { f.before = json_read_string(v); }},
                      {"after", P::Required, [&](const JNode& v) { f.after = json_read_string(v); }}});
    out.push_back(std::move(f));
  });
  return out;
}

// Declared in the header, which is how seed_from can call it from above this definition.
std::vector<Finding> findings_from(const JNode& n) {
  std::vector<Finding> out;
  json_read_list(n, [&](const JNode& e) { out.push_back(finding_from(e)); });
  return out;
}

// Only years may be missing; a plan without it reads with an empty list. Keys not in the table are
// skipped, so they are lost once the plan is written again.
Plan plan_read(std::string_view text) {
  JNode n = json_parse_strict(text);
  Plan p;
  json_read_record(
      n, "Plan",
      {{"format", P::Required, [&](const JNode& v) { p.format = json_read_u32(v); }},
       {"persist", P::Required, [&](const JNode& v) { p.persist = strings_from(v); }},
       {"rekeys", P::Required,
        [&](const JNode& v) {
          // The keys "old" and "new" fill old_key and new_key, as new is a C++ keyword and cannot
          // name a member. plan_write has to use the same short keys.
          json_read_list(v, [&](const JNode& e) {
            Rekey r;
            json_read_record(
                e, "Rekey",
                {{"item_json", P::Required, [&](const JNode& x) { r.item_json = json_read_string(x); }},
                 {"old", P::Required, [&](const JNode& x) { r.old_key = json_read_string(x); }},
                 {"new", P::Required, [&](const JNode& x) { r.new_key = json_read_string(x); }},
                 {"copied", P::Required, [&](const JNode& x) { r.copied = json_read_bool(x); }}});
            p.rekeys.push_back(std::move(r));
          });
        }},
       {"originals", P::Required, [&](const JNode& v) { p.originals = moves_from(v); }},
       {"days", P::Required, [&](const JNode& v) { p.days = moves_from(v); }},
       {"cards", P::Required,
        [&](const JNode& v) {
          // A card must carry "before", but the list may be empty.
          json_read_list(v, [&](const JNode& e) {
            Card c;
            json_read_record(e, "Card",
                             {{"path", P::Required, [&](const JNode& x) { c.path = json_read_string(x); }},
                              {"before", P::Required, [&](const JNode& x) { c.before = strings_from(x); }}});
            p.cards.push_back(std::move(c));
          });
        }},
       {"years", P::Defaulted, [&](const JNode& v) { p.years = strings_from(v); }},
       {"stopped", P::Required, [&](const JNode& v) {
          json_read_list(v, [&](const JNode& e) {
            Stopped s;
            json_read_record(
                e, "Stopped",
                {{"path", P::Required, [&](const JNode& x) { s.path = json_read_string(x); }},
                 {"reason", P::Required, [&](const JNode& x) { s.reason = json_read_string(x); }}});
            p.stopped.push_back(std::move(s));
          });
        }}});
  return p;
}

// Only pid and rel must be present. The other fields fall back to the struct's initial values,
// which is what lets entry_write leave them out.
Entry entry_read(std::string_view text) {
  JNode n = json_parse_strict(text);
  Entry e;
  json_read_record(
      n, "Entry",
      {{"pid", P::Required, [&](const JNode& v) { e.pid = json_read_u32(v); }},
       {"rel", P::Required, [&](const JNode& v) { e.rel = json_read_string(v); }},
       {"item_sha", P::Optional,
        [&](const JNode& v) {
          // Null needs no reset here, because e starts with item_sha unset.
          if (v.kind != JNode::Kind::Null) e.item_sha = json_read_string(v);
        }},
       {"adopted", P::Defaulted, [&](const JNode& v) { e.adopted = json_read_bool(v); }},
       {"seed", P::Optional,
        [&](const JNode& v) {
          // Null means no seed, whereas an object, even {}, gives a seed that holds the defaults.
          if (v.kind != JNode::Kind::Null) e.seed = seed_from(v);
        }},
       {"finish_tries", P::Defaulted, [&](const JNode& v) { e.finish_tries = json_read_u32(v); }}});
  return e;
}

// Error messages name this record "Id", not LibraryId, since they use the name passed here.
LibraryId library_id_read(std::string_view text) {
  JNode n = json_parse_strict(text);
  LibraryId id;
  json_read_record(n, "Id",
                   {{"id", P::Required, [&](const JNode& v) { id.id = json_read_string(v); }},
                    {"format", P::Required, [&](const JNode& v) { id.format = json_read_u32(v); }}});
  return id;
}

// Paths go out through string(), and journal_read turns the strings back into paths. The result is
// a tree, so the caller chooses how to dump it.
ordered_json journal_json(const Journal& j) {
  return ordered_json{{"from", j.from.string()}, {"to", j.to.string()}, {"staging", j.staging.string()},
                      {"token", j.token},        {"files", j.files},    {"bytes", j.bytes}};
}

ordered_json forwarded_json(const Forwarded& f) {
  return ordered_json{{"ledger", f.ledger}, {"hooks", f.hooks}};
}
// nlohmann makes an object from a brace list when each element is a pair that starts with a
// string; otherwise it makes an array.
ordered_json move_json(const Move& m) { return ordered_json{{"from", m.from}, {"to", m.to}}; }
ordered_json created_json(const Created& c) { return ordered_json{{"rel", c.rel}, {"body", c.body}}; }
ordered_json file_edit_json(const FileEdit& e) {
  return ordered_json{{"rel", e.rel}, {"before", e.before}, {"after", e.after}};
}

// Writes each list even when it is empty, because plan_read refuses a plan that lacks any of them
// except years. The format number is written as the plan holds it.
std::string plan_write(const Plan& p) {
  ordered_json o = ordered_json::object();
  o["format"] = p.format;
  o["persist"] = p.persist;
  ordered_json rekeys = ordered_json::array();
  for (const auto& r : p.rekeys)
    rekeys.push_back(ordered_json{
        {"item_json", r.item_json}, {"old", r.old_key}, {"new", r.new_key}, {"copied", r.copied}});
  o["rekeys"] = std::move(rekeys);
  auto moves = [](const std::vector<Move>& v) {
    ordered_json a = ordered_json::array();
    for (const auto& m : v) a.push_back(move_json(m));
    return a;
  };
  o["originals"] = moves(p.originals);
  o["days"] = moves(p.days);
  ordered_json cards = ordered_json::array();
  for (const auto& c : p.cards) cards.push_back(ordered_json{{"path", c.path}, {"before", c.before}});
  o["cards"] = std::move(cards);
  o["years"] = p.years;
  ordered_json stopped = ordered_json::array();
  for (const auto& s : p.stopped) {
    std::string path = s.path.string();
    // Checked before the dump so that the caller meets a JsonReadError; dump itself would refuse
    // such a string with nlohmann's own type_error.
    if (!items::utf8_valid(path)) throw JsonReadError("path contains invalid UTF-8 characters");
    stopped.push_back(ordered_json{{"path", path}, {"reason", s.reason}});
  }
  o["stopped"] = std::move(stopped);
  return o.dump(2);
}

// Fields at their defaults are left out: pid 7 with rel "r" and nothing else gives
// {"pid":7,"rel":"r"}, which entry_read restores to an equal entry.
std::string entry_write(const Entry& e) {
  ordered_json o = ordered_json::object();
  o["pid"] = e.pid;
  o["rel"] = e.rel;
  if (e.item_sha) o["item_sha"] = *e.item_sha;
  if (e.adopted) o["adopted"] = true;
  // Tests for the presence of a seed, not its content, so an empty seed is written as {} and is
  // still there after reading.
  if (e.seed) o["seed"] = seed_json(*e.seed);
  if (e.finish_tries != 0) o["finish_tries"] = e.finish_tries;
  return o.dump();
}

std::string library_id_write(const LibraryId& id) {
  return ordered_json{{"id", id.id}, {"format", id.format}}.dump(2);
}

// One field of the wrong type discards the whole mark, while a missing field is accepted. Null
// counts as missing except for "at", which must be a string when present.
std::optional<ConvertFailed> convert_failed_read(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find("convert_failed");
  if (it == item.end() || !it->is_object()) return std::nullopt;
  const json& m = *it;
  ConvertFailed c;
  // Returns false only for a value that is neither null nor a string; an absent or null value
  // leaves out unset.
  auto text = [&](const char* k, std::optional<std::string>& out) {
    auto v = m.find(k);
    if (v == m.end() || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (auto r = m.find("reason"); r != m.end() && !r->is_null()) {
    if (!r->is_string()) return std::nullopt;
    // Starting from Other keeps the mark when the word is unknown: "disk_full" still reads as a
    // failure. The loop includes Other, value 10, and stops at 11.
    c.reason = FailReason::Other;
    for (uint8_t k = 0; k <= static_cast<uint8_t>(FailReason::Other); ++k)
      if (fail_reason_word(static_cast<FailReason>(k)) == r->get_ref<const std::string&>())
        c.reason = static_cast<FailReason>(k);
  }
  if (auto a = m.find("at"); a != m.end()) {
    if (!a->is_string()) return std::nullopt;
    c.at = a->get<std::string>();
  }
  if (!text("name", c.name) || !text("sha256", c.sha256)) return std::nullopt;
  if (auto s = m.find("size"); s != m.end() && !s->is_null()) {
    // The parser stores 12 as unsigned but -1 as signed and 2.5 as a float, so only the first
    // passes. A json built from a signed int is refused as well, even when it is positive;
    // convert_failed_write stores a uint64_t.
    if (!s->is_number_unsigned()) return std::nullopt;
    c.size = s->get<uint64_t>();
  }
  return c;
}

// Digest "ab" with size 12 gives "ab/12". A size without a digest is dropped, because "-" has no
// room for it.
std::string failed_content_of(const std::optional<ConvertFailed>& failure) {
  if (!failure || !failure->sha256 || failure->sha256->empty()) return "-";
  return *failure->sha256 + (failure->size ? "/" + std::to_string(*failure->size) : "");
}

// Undoes failed_content_of. "-" gives a mark with nothing set, which differs from the nullopt for
// empty or malformed text. Only sha256 and size are filled; at, name and reason keep their initial
// values.
std::optional<ConvertFailed> failed_content_read(std::string_view content) {
  if (content.empty()) return std::nullopt;
  ConvertFailed f;
  if (content == "-") return f;
  const size_t slash = content.find('/');
  // Without a slash the position is npos, and substr then takes the whole text as the digest.
  f.sha256 = std::string(content.substr(0, slash));
  if (slash != std::string_view::npos) {
    uint64_t size = 0;
    const auto digits = content.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // The rest must be digits to its end: "ab/12x" stops early, "ab/" has no digits, and a number
    // above the uint64_t range reports an error. All three give nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    f.size = size;
  }
  return f;
}

// Builds a fresh object and replaces an earlier mark whole, so no old size or name lingers. item
// must be an object or null, as nlohmann throws when other kinds are indexed by key.
void convert_failed_write(json& item, const ConvertFailed& mark) {
  json o = json::object();
  o["at"] = mark.at;
  if (mark.name) o["name"] = *mark.name;
  if (mark.reason) o["reason"] = std::string(fail_reason_word(*mark.reason));
  if (mark.sha256) o["sha256"] = *mark.sha256;
  if (mark.size) o["size"] = *mark.size;
  item["convert_failed"] = std::move(o);
}

}  // namespace varo::records
