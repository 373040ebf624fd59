/*
 * Reads and writes the saved queue record, hands out its time stamps and picks the list a moved
 * library left behind. Reading parses with repeated keys kept, then a field table fills a local
 * record, so a failure throws before the caller gets anything. Writing builds the JSON by hand in
 * the same field order, which the reader takes back.
 */
#include "desktop/records/feeder_list.h"

#include "desktop/records/json_read.h"

namespace varo_desktop::records {
using namespace rd;

namespace {

// Works by letting `dump` try: the library's default error handling throws on bytes that are not
// UTF-8.
bool valid_utf8(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

FeederList feeder_list_read(const std::string& bytes) {
  json v = parse_keeping_duplicates(bytes);
  FeederList f;
  // The order is also the position in the array form, so moving an entry changes which element
  // feeds which field.
  std::vector<Field> fields = {
      {"format", [&](const json& x) { f.format = static_cast<uint32_t>(unsigned_int(x, "u32", UINT32_MAX)); },
       true},
      {"library", [&](const json& x) { f.library = path(x); }, true},
      {"library_id", [&](const json& x) { f.library_id = optional<std::string>(x, text); }, false},
      {"items", [&](const json& x) { f.items = saved_entries_from_json(x.dump()); }, true},
      {"written_at", [&](const json& x) { f.written_at = count64(x); }, false},
      {"moved_to", [&](const json& x) { f.moved_to = optional<std::filesystem::path>(x, path); }, false}};
  // In the array form `items` comes fourth: a short array counts up to it.
  if (v.is_array() && v.size() < 4) bad_length(v.size() < 2 ? v.size() : 3, "struct File with 6 elements");
  // Arrays of 4 to 6 elements pass; an absent `written_at` stays 0 and an absent `moved_to` stays
  // unset.
  read_fields(v, "File", fields, 4);
  return f;
}

std::string feeder_list_write(const FeederList& list) {
  // An unset `moved_to` is checked as an empty string, which passes.
  for (const auto& p : {list.library.string(), list.moved_to ? list.moved_to->string() : std::string()})
    if (!valid_utf8(p)) throw ReadError("path contains invalid UTF-8 characters");
  auto q = [](const std::string& s) { return json(s).dump(); };
  std::string out =
      "{\"format\":" + std::to_string(list.format) + ",\"library\":" + q(list.library.string()) +
      ",\"library_id\":" + (list.library_id ? q(*list.library_id) : "null") +
      ",\"items\":" + saved_entries_write(list.items) + ",\"written_at\":" + std::to_string(list.written_at) +
      ",\"moved_to\":" + (list.moved_to ? q(list.moved_to->string()) : "null") + "}";
  return out;
}

uint64_t WrittenAtStamp::next(uint64_t now_nanos) {
  // A clock that stalls or steps back still gets a larger stamp: 100, 100, 50 give 100, 101, 102.
  last_ = now_nanos > last_ ? now_nanos : last_ + 1;
  return last_;
}

std::optional<size_t> left_behind_list(const std::vector<std::optional<FeederList>>& lists,
                                       const std::string& library_id, const std::filesystem::path& current) {
  std::optional<size_t> best;
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto& l = lists[i];
    if (!l || l->format != 1 || l->moved_to || !l->library_id || *l->library_id != library_id) continue;
    // Compared as text after normalizing, without touching the disk, so `/a/./b` equals `/a/b`.
    if (l->library.lexically_normal() == current.lexically_normal()) continue;
    if (best && l->written_at <= lists[*best]->written_at) continue;
    best = i;
  }
  return best;
}

}  // namespace varo_desktop::records
