/*
 * Converts saved queue entries and their states between JSON text and structs. The public readers
 * parse with repeated keys kept apart and pass the tree to state_read or entry_read, which take
 * either an object with named fields or an array with the fields by position. Any mismatch they
 * find ends in fail, so the caller gets a whole value or a ReadError. The writers append compact
 * text and use only the object form for entries and states. Enum words come from tables indexed by
 * the enum's value, so tables and enums must keep the same order.
 */
#include "desktop/records/feeder_entry.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

#include "desktop/records/json_read.h"

using json = nlohmann::json;

namespace varo_desktop::records {
namespace {

// Repeated keys are kept apart so a repeated field can be refused.
using rd::base_key;
using rd::parse_keeping_duplicates;

// Being noreturn, it lets the value-returning readers end in a call to it.
[[noreturn]] void fail(const std::string& s) { throw ReadError(s); }

uint64_t u64(const json& v) {
  // A float is refused even when its value is whole, such as 3.0.
  if (!v.is_number_integer()) fail("invalid type: " + rd::found(v) + ", expected u64");
  // The unsigned test has to come first: a value of 2^63 or more read as int64_t would look
  // negative and be refused.
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
    fail("invalid value: " + rd::found(v) + ", expected u64");
  return v.get<uint64_t>();
}
std::optional<uint64_t> opt_u64(const json& v) {
  if (v.is_null()) return std::nullopt;
  return u64(v);
}
// The expected text goes into the message only; path fields pass "path string".
std::string str(const json& v, const char* expected = "a string") {
  if (!v.is_string()) fail("invalid type: " + rd::found(v) + ", expected " + expected);
  return v.get<std::string>();
}
std::optional<std::string> opt_str(const json& v, const char* expected = "a string") {
  if (v.is_null()) return std::nullopt;
  return str(v, expected);
}

// state_tag casts an index in this table to Tag and saved_state_write goes the other way: "failed"
// sits at 4, the value of Tag::Failed. kPaid is tied to PaidWork in the same way.
constexpr const char* kStates[] = {"in_flight", "needs_ocr", "awaiting_paid", "awaiting_consent",
                                   "failed",    "stopped",   "partial"};
constexpr const char* kPaid[] = {"scan_ocr", "image_ocr", "transcribe"};

SavedState::Tag state_tag(const json& v) {
  if (!v.is_string()) fail("invalid type: " + rd::found(v) + ", expected variant identifier");
  std::string w = v.get<std::string>();
  // The bound is the table's length and must grow with it, or a word added at the end would be
  // reported as unknown.
  for (size_t i = 0; i < 7; ++i)
    if (w == kStates[i]) return static_cast<SavedState::Tag>(i);
  fail("unknown variant `" + w +
       "`, expected one of `in_flight`, `needs_ocr`, `awaiting_paid`, `awaiting_consent`, `failed`, "
       "`stopped`, "
       "`partial`");
}

PageRange page_range(const json& v) {
  if (!v.is_array()) fail("invalid type: " + rd::found(v) + ", expected a tuple of size 2");
  if (v.size() != 2)
    fail("invalid length " + std::to_string(v.size()) + ", expected " +
         (v.size() < 2 ? "a tuple of size 2" : "fewer elements in array"));
  // [3,null] becomes a range from page 3 with no end. The two numbers are not compared here;
  // partial_pages_text copes with a range whose end lies before its start.
  return {u64(v[0]), opt_u64(v[1])};
}

SavedState state_read(const json& v) {
  using T = SavedState::Tag;
  SavedState s;
  if (v.is_object()) {
    const json* tag = nullptr;
    // Which fields matter is known only once the tag is found, and the tag may come after them:
    // nlohmann's default object sorts its keys, so "reason" is visited before "state". The
    // pointers lead into v, which outlives this list. The keys are stored as parsed, so that a
    // repeat can still be told later.
    std::vector<std::pair<std::string, const json*>> kept;
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool rep;
      std::string k = base_key(it.key(), rep);
      if (k == "state") {
        if (rep) fail("duplicate field `state`");
        tag = &it.value();
      } else {
        kept.emplace_back(it.key(), &it.value());
      }
    }
    if (!tag) fail("missing field `state`");
    s.tag = state_tag(*tag);
    // Goes through the whole list instead of stopping at the first match, since a repeat may
    // follow it. Only fields the tag asks for are looked up, so other keys are ignored, even
    // repeated ones.
    auto field = [&](const char* name) -> const json* {
      const json* out = nullptr;
      for (auto& [key, val] : kept) {
        bool rep;
        if (base_key(key, rep) != name) continue;
        if (rep) fail(std::string("duplicate field `") + name + "`");
        out = val;
      }
      return out;
    };
    switch (s.tag) {
      case T::Failed:
        if (auto r = field("reason")) s.reason = opt_str(*r);
        break;
      case T::Stopped: {
        auto n = field("note");
        if (!n) fail("missing field `note`");
        s.note = saved_note_read(*n);
        break;
      }
      case T::Partial: {
        auto o = field("output");
        auto c = field("chars");
        auto p = field("pages");
        auto f = field("failed_pages");
        // Both required fields are looked for before any value is read, so a missing one is
        // reported ahead of one of the wrong type. chars and pages may be absent or null.
        if (!o) fail("missing field `output`");
        if (!f) fail("missing field `failed_pages`");
        s.output = str(*o, "path string");
        if (c) s.chars = opt_u64(*c);
        if (p) s.pages = opt_u64(*p);
        if (!f->is_array()) fail("invalid type: " + rd::found(*f) + ", expected a sequence");
        for (const auto& r : *f) s.failed_pages.push_back(page_range(r));
        break;
      }
      // The remaining states carry no data, and extra keys beside them are ignored; the array form
      // refuses extra values.
      default:
        break;
    }
    return s;
  }
  if (v.is_array()) {
    if (v.empty()) fail("missing field `state`");
    s.tag = state_tag(v[0]);
    size_t values = v.size() - 1;
    // Demands exactly n values after the tag: ["failed","a","b"] has 2 where 1 is wanted and is
    // refused. It must run before v[1] and later elements are touched, because indexing a const
    // json array past its end is undefined.
    auto need = [&](size_t n, const char* name) {
      if (values < n)
        fail("invalid length " + std::to_string(values) + ", expected struct variant SavedState::" + name +
             " with " + std::to_string(n) + (n == 1 ? " element" : " elements"));
      if (values > n) fail("invalid length " + std::to_string(values) + ", expected fewer elements in array");
    };
    switch (s.tag) {
      case T::Failed:
        need(1, "Failed");
        s.reason = opt_str(v[1]);
        break;
      case T::Stopped:
        need(1, "Stopped");
        s.note = saved_note_read(v[1]);
        break;
      case T::Partial:
        // By position all four values must be present, so an unset chars or pages has to be
        // written as null.
        need(4, "Partial");
        s.output = str(v[1], "path string");
        s.chars = opt_u64(v[2]);
        s.pages = opt_u64(v[3]);
        if (!v[4].is_array()) fail("invalid type: " + rd::found(v[4]) + ", expected a sequence");
        for (const auto& r : v[4]) s.failed_pages.push_back(page_range(r));
        break;
      default:
        if (values) fail("invalid length " + std::to_string(values) + ", expected fewer elements in array");
    }
    return s;
  }
  fail("invalid type: " + rd::found(v) + ", expected internally tagged enum SavedState");
}

// Accepts the plain word or an object with that word as its single key and null as its value, so
// "audio" and {"audio":null} read the same. The loop bound N is deduced from the table.
template <size_t N>
size_t name_of(const json& v, const char* const (&names)[N], const std::string& list) {
  std::string w;
  if (v.is_string()) {
    w = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    w = v.begin().key();
  } else {
    fail("invalid type: " + rd::found(v) + ", expected string or map");
  }
  for (size_t i = 0; i < N; ++i)
    if (w == names[i]) return i;
  fail("unknown variant `" + w + "`, expected one of " + list);
}

SavedEntry entry_read(const json& v) {
  static const char* kKinds[] = {"document", "markdown", "identifier", "audio", "image"};
  SavedEntry e;
  // One reader per field, in the order of kKeys. The object form picks a reader by key and the
  // array form by position, so a new field needs the same place in both lists, and the counts of 8
  // below must follow.
  std::vector<std::function<void(const json&)>> readers = {
      [&](const json& x) { e.path = str(x, "path string"); },
      [&](const json& x) {
        e.kind = static_cast<FeederEntryKind>(
            name_of(x, kKinds, "`document`, `markdown`, `identifier`, `audio`, `image`"));
      },
      [&](const json& x) { e.state = state_read(x); },
      [&](const json& x) {
        if (!x.is_null())
          e.paid = static_cast<PaidWork>(name_of(x, kPaid, "`scan_ocr`, `image_ocr`, `transcribe`"));
      },
      [&](const json& x) { e.task_id = opt_str(x); },
      [&](const json& x) { e.into = opt_str(x); },
      [&](const json& x) {
        if (!x.is_null()) e.land_in = std::filesystem::path(str(x, "path string"));
      },
      [&](const json& x) {
        // Unlike the optional fields, null is refused here; leaving the key out is what means
        // false.
        if (!x.is_boolean()) fail("invalid type: " + rd::found(x) + ", expected a boolean");
        e.no_fetch = x.get<bool>();
      },
  };
  static const char* kKeys[] = {"path", "kind", "state", "paid", "task_id", "into", "land_in", "no_fetch"};
  if (v.is_object()) {
    bool seen[8] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool rep;
      std::string k = base_key(it.key(), rep);
      // A key that matches none of the eight falls through and is ignored.
      for (size_t i = 0; i < 8; ++i) {
        if (k != kKeys[i]) continue;
        if (rep) fail(std::string("duplicate field `") + kKeys[i] + "`");
        readers[i](it.value());
        seen[i] = true;
      }
    }
    // The first three keys, path, kind and state, are required and are reported in that order.
    for (size_t i = 0; i < 3; ++i)
      if (!seen[i]) fail(std::string("missing field `") + kKeys[i] + "`");
    return e;
  }
  if (v.is_array()) {
    // The array form needs at least path, kind, state and paid, the last possibly null, although
    // an object may leave paid out. Fields after the end keep their defaults.
    if (v.size() < 4)
      fail("invalid length " + std::to_string(v.size()) + ", expected struct Saved with 8 elements");
    if (v.size() > 8)
      fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < v.size(); ++i) readers[i](v[i]);
    return e;
  }
  fail("invalid type: " + rd::found(v) + ", expected struct Saved");
}

// Adds the quotes and escapes. On text that is not valid UTF-8, dump throws nlohmann's own
// exception, not ReadError.
std::string q(const std::string& s) { return json(s).dump(); }

}  // namespace

SavedState saved_state_from_json(const std::string& text) {
  return state_read(parse_keeping_duplicates(text));
}

std::vector<SavedEntry> saved_entries_from_json(const std::string& text) {
  json v = parse_keeping_duplicates(text);
  if (!v.is_array()) fail("invalid type: " + rd::found(v) + ", expected a sequence");
  std::vector<SavedEntry> out;
  // One bad entry fails the whole list.
  for (const auto& e : v) out.push_back(entry_read(e));
  return out;
}

std::string saved_state_write(const SavedState& s) {
  using T = SavedState::Tag;
  std::string out = std::string("{\"state\":\"") + kStates[static_cast<size_t>(s.tag)] + "\"";
  auto opt = [](const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  // An unset reason is written as null, not left out.
  if (s.tag == T::Failed) out += ",\"reason\":" + (s.reason ? q(*s.reason) : std::string("null"));
  if (s.tag == T::Stopped) out += ",\"note\":" + saved_note_write(s.note);
  if (s.tag == T::Partial) {
    out += ",\"output\":" + q(s.output.string()) + ",\"chars\":" + opt(s.chars) +
           ",\"pages\":" + opt(s.pages) + ",\"failed_pages\":[";
    // An open range keeps its second place as null, because page_range insists on two elements:
    // {5, none} becomes [5,null].
    for (size_t i = 0; i < s.failed_pages.size(); ++i)
      out += std::string(i ? "," : "") + "[" + std::to_string(s.failed_pages[i].first) + "," +
             opt(s.failed_pages[i].last) + "]";
    out += "]";
  }
  return out + "}";
}

std::string saved_entries_write(const std::vector<SavedEntry>& entries) {
  // Must stay equal to the table of the same name in entry_read, or written entries would read
  // back as another kind or not at all.
  static const char* kKinds[] = {"document", "markdown", "identifier", "audio", "image"};
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // paid is written even when unset, as null, while the four fields below are left out when they
    // hold nothing. Both read back as unset.
    out += std::string(i ? "," : "") + "{\"path\":" + q(e.path.string()) + ",\"kind\":\"" +
           kKinds[static_cast<size_t>(e.kind)] + "\",\"state\":" + saved_state_write(e.state) + ",\"paid\":" +
           (e.paid ? std::string("\"") + kPaid[static_cast<size_t>(*e.paid)] + "\"" : std::string("null"));
    if (e.task_id) out += ",\"task_id\":" + q(*e.task_id);
    if (e.into) out += ",\"into\":" + q(*e.into);
    if (e.land_in) out += ",\"land_in\":" + q(e.land_in->string());
    if (e.no_fetch) out += ",\"no_fetch\":true";
    out += "}";
  }
  return out + "]";
}

std::string partial_pages_text(const std::vector<PageRange>& ranges) {
  uint64_t total = 0;
  for (const auto& r : ranges) {
    // One open range makes a count impossible, so the text names the start of the first range in
    // the list, not of the open one: {3,5},{9,none} says from page 3. The list is not sorted here,
    // so the caller's order decides.
    if (!r.last) return "第 " + std::to_string(ranges.front().first) + " 页起没识别出来";
    // Both ends count: {3,5} and {9,9} give 3 + 1 = 4. A range that ends before it starts adds 0,
    // where the unsigned subtraction would wrap round to a huge number.
    total += *r.last >= r.first ? *r.last - r.first + 1 : 0;
  }
  return std::to_string(total) + " 页没识别出来";
}

}  // namespace varo_desktop::records
