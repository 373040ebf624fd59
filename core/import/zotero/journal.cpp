/*
 * Keeps the import's records on disk as JSON Lines: a ledger of batches and a journal of what was
 * done for each Zotero reference. Writers append whole lines, and readers fold the lines of one
 * batch or reference together, later ones adding to or overriding earlier ones. Compaction
 * rewrites a journal that has grown repetitive or holds broken lines. The import lock is a
 * separate call that none of the other functions makes. Helpers alongside copy one raw Zotero file
 * per batch, fingerprint records and make batch ids.
 */
#include "core/import/zotero/journal.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/landing/folders.h"
#include "core/library/layout.h"
#include "core/schema/record_fns.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/random.h"

namespace varo::zotero {

using json = nlohmann::json;

fs::path imports_dir_of(const fs::path& root) { return library::varo_dir_of(root) / "imports"; }

// Tells two failures apart: a lock held elsewhere becomes an ImportBusy refusal, while a lock file
// that cannot be opened becomes an Error naming it. The caller owns the returned lock.
platform::FileLock zotero_import_lock(const fs::path& lock_file) {
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(lock_file);
  } catch (const std::system_error& e) {
    throw Error(e.what()).with(fmt::format("打不开 {}", lock_file.string()));
  }
  if (!lock)
    throw library_refusal(RefusalReason::ImportBusy,
                          "这间库正在从 Zotero 导入（另一个导入还没结束），等它结束再导入");
  return std::move(*lock);
}

namespace {

// A file that is absent or cannot be opened reads as empty text, so a first run sees an empty
// journal and not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Calls `fn` per line without its \n or \r\n. A trailing newline adds no empty last line, but
// blank lines in between are passed on.
template <class Fn>
void each_line(const std::string& text, Fn fn) {
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    std::string line = text.substr(b, (e == std::string::npos ? text.size() : e) - b);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line);
    if (e == std::string::npos) break;
    b = e + 1;
  }
}

std::string journal_trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Each entry of `lines` must be free of newlines, as dump() without an indent is. All of them go
// out in a single append.
void jsonl_append(const fs::path& path, const std::vector<std::string>& lines, const std::string& fail_text) {
  std::string bytes;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > 0) {
    std::ifstream in(path, std::ios::binary);
    char last = 0;
    if (in && in.seekg(-1, std::ios::end) && in.get(last)) {
      // An unfinished last line, as an interrupted write may leave, is closed first so that it
      // spoils only itself. Appending {"b":2} after {"a":1 writes a newline, then the new line. If
      // the last byte cannot be read a newline is added anyway; at worst that makes a blank line,
      // which the readers skip.
      if (last != '\n') bytes.push_back('\n');
    } else {
      bytes.push_back('\n');
    }
  }
  for (const auto& l : lines) bytes += l + "\n";
  if (bytes.empty()) return;
  try {
    platform::append_synced(path, bytes);
  } catch (const std::system_error& e) {
    throw Error::of(IoError::from(e.code(), e.what())).with(fail_text);
  }
}

// Lines that do not parse are dropped silently, but valid JSON that is not an object is kept, so
// callers must check the type.
std::vector<json> import_batches_read(const fs::path& imports) {
  std::vector<json> out;
  each_line(read_all(ledger_path(imports)), [&](const std::string& line) {
    json v = json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(std::move(v));
  });
  return out;
}

void import_batches_append(const fs::path& imports, const json& line) {
  const fs::path p = ledger_path(imports);
  jsonl_append(p, {line.dump()}, fmt::format("没能记下这次导入，之后没法单独撤这一次（{}）", p.string()));
}

// Batches come in order of first appearance. Start, finish and created take the latest value,
// while undone adds up: lines with created 10, undone 3 and undone 2 give created 10, undone 5.
std::vector<Batch> zotero_batches_list(const fs::path& root) {
  std::vector<Batch> out;
  std::map<std::string, size_t> at;
  for (const auto& v : import_batches_read(imports_dir_of(root))) {
    if (!v.is_object() || !v.contains("batch") || !v["batch"].is_string()) continue;
    const std::string id = v["batch"];
    auto f = at.find(id);
    if (f == at.end()) {
      // The map holds an index, not a pointer, because push_back may move the batches.
      f = at.emplace(id, out.size()).first;
      out.push_back(Batch{id, {}, {}, {}, 0});
    }
    Batch& b = out[f->second];
    if (v.contains("started") && v["started"].is_string()) b.started = v["started"];
    if (v.contains("finished") && v["finished"].is_string()) b.finished = v["finished"];
    if (v.contains("created") && v["created"].is_number_unsigned()) b.created = v["created"].get<uint64_t>();
    if (v.contains("undone") && v["undone"].is_number_unsigned()) b.undone += v["undone"].get<uint64_t>();
  }
  return out;
}

std::vector<json> batch_added(const json& line, const std::string& key) {
  if (!line.is_object() || !line.contains("added") || !line["added"].is_object()) return {};
  const json& a = line["added"];
  if (!a.contains(key) || !a[key].is_array()) return {};
  return a[key].get<std::vector<json>>();
}

// Blank lines are ignored, and only text that is not JSON counts as bad. Valid JSON without a
// string "zotero" is passed over uncounted.
ImportJournal import_journal_load(const fs::path& path) {
  ImportJournal j;
  each_line(read_all(path), [&](const std::string& raw) {
    std::string line = journal_trim(raw);
    if (line.empty()) return;
    json v = json::parse(line, nullptr, false);
    if (v.is_discarded()) {
      ++j.bad_lines;
      return;
    }
    if (!v.is_object() || !v.contains("zotero") || !v["zotero"].is_string()) return;
    const std::string ref = v["zotero"];
    ++j.records;
    // Both halves are needed, so a line with just one of them leaves the earlier pair standing.
    if (v.contains("synced") && v["synced"].is_string() && v.contains("base") && v["base"].is_object())
      j.synced[ref] = {v["synced"], v["base"]};
    if (v.contains("id") && v["id"].is_string()) j.ids[ref] = v["id"];
    // The json default makes this comparison work for any stored type; a missing field is null and
    // never equals "done". A line without "sha" still enters the body as done and keeps a sha read
    // earlier.
    if (v.value("body", json()) == "done") {
      auto& b = j.bodies[ref];
      if (v.contains("sha") && v["sha"].is_string()) b = v["sha"].get<std::string>();
    }
    if (v.value("files", json()) == "done")
      j.files[ref] =
          v.contains("keys") && v["keys"].is_string() ? v["keys"].get<std::string>() : std::string();
  });
  return j;
}

// Gives one object per reference, in order of first appearance. update() replaces top-level fields
// whole, so a later "base" takes the place of the earlier one and is not merged into it.
std::vector<json> journal_merged(const fs::path& path) {
  std::vector<json> out;
  std::map<std::string, size_t> at;
  each_line(read_all(path), [&](const std::string& raw) {
    json v = json::parse(journal_trim(raw), nullptr, false);
    if (v.is_discarded() || !v.is_object() || !v.contains("zotero") || !v["zotero"].is_string()) return;
    const std::string ref = v["zotero"];
    auto f = at.find(ref);
    if (f == at.end()) {
      at[ref] = out.size();
      out.push_back(v);
    } else {
      out[f->second].update(v);
    }
  });
  return out;
}

// Reads the journal twice and then replaces it, so nothing may append to it meanwhile.
void journal_compact(const fs::path& path, uint64_t bad_lines) {
  uint64_t lines = 0;
  each_line(read_all(path), [&](const std::string& raw) {
    json v = json::parse(journal_trim(raw), nullptr, false);
    if (!v.is_discarded() && v.is_object() && v.contains("zotero") && v["zotero"].is_string()) ++lines;
  });
  auto merged = journal_merged(path);
  // Without bad lines, a rewrite waits until the lines number more than twice the references: 10
  // lines for 5 references stay, 11 are rewritten. An absent journal gives 0 and 0 and is not
  // created.
  if (bad_lines == 0 && merged.size() * 2 >= lines) return;
  std::string text;
  for (const auto& m : merged) text += m.dump() + "\n";
  platform::write_replace(path, text);
}

// Returned text says why no copy was kept, and the import can go on. None means the copy was made
// or there was nothing to copy. Failing to read the checked file or to write the copy throws.
std::optional<std::string> raw_copy(const fs::path& imports, const std::string& batch,
                                    const fs::path& data_dir) {
  const fs::path source = data_dir / "locate" / "engines.json";
  std::error_code ec;
  // The link itself is examined, not its target, so a linked engines.json is refused below as not
  // a regular file.
  auto st = fs::symlink_status(source, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fmt::format("读不了 Zotero 的 {}，没留原样：{}", source.string(), ec.message());
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
  constexpr uint64_t kLimit = 4 * 1024 * 1024;
  auto size = fs::file_size(source, ec);
  if (st.type() != fs::file_type::regular || ec || size > kLimit)
    return fmt::format("Zotero 的 {} 不是能直接读的普通文件，没留原样", source.string());
  std::string bytes;
  try {
    bytes = platform::read_file(source);
  } catch (const std::exception& e) {
    throw Error(e.what()).with(fmt::format("读不了 Zotero 的 {}", source.string()));
  }
  const fs::path raw = imports / "zotero" / batch / "raw";
  fs::create_directories(raw, ec);
  if (ec) throw Error(ec.message()).with(fmt::format("建不出 {}", raw.string()));
  platform::write_replace(raw / "engines.json", bytes);
  json manifest{{"schema", "varo.zotero-raw/1"},
                {"batch", batch},
                {"files", json::array({json{{"type", "locate-engines"},
                                            {"file", "engines.json"},
                                            {"source", source.string()},
                                            {"bytes", bytes.size()},
                                            {"sha256", library::sha256_hex(bytes)}}})}};
  // Written after the copy, so a manifest never precedes its file. Size and hash come from the
  // bytes in memory, and so match the copy even if the source changes.
  platform::write_replace(raw / "manifest.json", manifest.dump(2) + "\n");
  return std::nullopt;
}

// Must keep the field names import_journal_load looks for, since that is how finished files are
// recognised on a later load.
std::string files_done_record(const std::string& ref, const std::string& keys) {
  return json{{"zotero", ref}, {"files", "done"}, {"keys", keys}}.dump();
}

// Works on a copy that must be a JSON object. The erased fields do not count as content: two
// records differing only in id, times or Zotero version get the same fingerprint.
std::string entry_fingerprint(const json& planned_record) {
  json r = planned_record;
  r.erase("id");
  r.erase("added");
  r.erase("modified");
  if (r.contains("zotero") && r["zotero"].is_object()) {
    r["zotero"].erase("version");
    r["zotero"].erase("date_modified");
  }
  return library::sha256_hex(schema::canonical_json_text(r));
}

// Local time to the second plus four random hex digits, which keep apart batches begun within the
// same second.
std::string batch_id_new() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  unsigned char uuid[16];
  platform::random_bytes(uuid, sizeof uuid);
  return fmt::format("{}-{:02x}{:02x}", buf, uuid[0], uuid[1]);
}

// Decimal units. Megabytes round up, so 1 byte shows as 1 MB and 1500001 as 2 MB, while 0 stays 0
// MB. From 1000000000 on it is gigabytes with one decimal: 1540000000 gives 1.5 GB.
std::string size_mb_text(uint64_t n) {
  if (n < 1000000000ULL) return fmt::format("{} MB", (n + 999999) / 1000000);
  std::string s = fmt::format("{:.1f}", static_cast<double>(n) / 1e9);
  return s + " GB";
}

// Creates only the last folder of the path; the parent must exist. An existing folder is accepted.
void ensure_real_dir(const fs::path& p) {
  std::error_code ec;
  fs::create_directory(p, ec);
  if (ec && ec != std::errc::file_exists)
    throw Error(ec.message()).with(fmt::format("建不出 {}", p.string()));
  // symlink_status does not follow links, so a link to a folder is refused as well as a plain file
  // of that name.
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::directory)
    throw Error(fmt::format("{} 不是文件夹（软链不认）", p.string()));
}

}  // namespace varo::zotero
