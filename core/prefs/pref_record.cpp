/*
 * Converts a preference between its struct and JSON text, writes it to disk, and reads files back
 * under a size limit. Reading takes two steps: read_text_capped returns the raw text or none, and
 * pref_parse turns such text into a record.
 */
#include "core/prefs/pref_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error/builders.h"
#include "core/fs/safe_files.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"
#include "core/records/json_reader.h"
#include "core/text/utf8.h"

namespace varo::prefs {

namespace fs = std::filesystem;
namespace r = records;

Pref pref_parse(std::string_view text, const std::string& file_slug) {
  Pref p;
  try {
    auto root = r::json_parse_strict(text);
    bool content_seen = false;
    r::json_read_record(
        root, "Pref",
        {{"name", r::JPresence::Required, [&](const r::JNode& n) { p.name = r::json_read_string(n); }},
         {"slug", r::JPresence::Required, [&](const r::JNode& n) { p.slug = r::json_read_string(n); }},
         {"starred", r::JPresence::Defaulted, [&](const r::JNode& n) { p.starred = r::json_read_bool(n); }},
         {"content", r::JPresence::Required, [&](const r::JNode& n) {
            p.content = r::json_read_string(n);
            content_seen = true;
          }}});
    (void)content_seen;
  } catch (const std::exception& e) {
    throw pref_error(kInvalid, fmt::format("不是合法的偏好 JSON：{}", e.what()));
  }
  if (trim_unicode(p.name).empty()) throw pref_error(kInvalid, "名字为空");
  // The file name decides the slug, although the record must still carry one: a.json copied to
  // b.json is then addressed as b, and updates go to b.json.
  p.slug = file_slug;
  return p;
}

std::string pref_to_text(const Pref& p) {
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so the fields stay in this order in the file; plain json
  // would sort them by key.
  j["name"] = p.name;
  j["slug"] = p.slug;
  j["starred"] = p.starred;
  j["content"] = p.content;
  return j.dump(2);
}

void pref_write(const fs::path& target, const Pref& p) {
  std::string text;
  text.reserve(128);
  try {
    // dump throws on a string that is not valid UTF-8, and it runs before the target is touched.
    text = pref_to_text(p);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("序列化偏好失败");
  }
  try {
    write_atomic_pid_temp(target, text);
  } catch (const Error& e) {
    throw pref_error_io(fmt::format("写入 {} 失败", target.string()), e);
  }
}

fs::path hotwords_legacy_path(const fs::path& folder, const std::string& slug) {
  return folder / (slug + ".json");
}

std::optional<std::string> read_text_capped(const fs::path& path, uint64_t cap) {
  auto read_failed = [&](const std::error_code& ec) {
    return pref_error_io(fmt::format("读取 {} 失败", path.string()),
                         Error::of(IoError::from(ec, ec.message())));
  };
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) {
    // A missing file is a normal result, not an error; the exists test below covers a not-found
    // status that comes without an error code.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::nullopt;
    throw read_failed(ec);
  }
  if (!fs::exists(st)) return std::nullopt;
  auto lst = fs::symlink_status(path, ec);
  if (fs::is_directory(st) && !fs::is_symlink(lst))
    throw pref_error(kInvalid, "这个位置是个文件夹，不是热词表文件", "not_a_file");
  uint64_t size = fs::file_size(path, ec);
  if (ec) throw read_failed(ec);
  if (size > cap) throw hotword_file_too_big(cap);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw read_failed(std::make_error_code(std::errc::io_error));
  // Read in chunks up to one byte past the cap: a file that grew meanwhile
  // is still refused, and a small file costs no large buffer.
  std::string data;
  data.reserve(static_cast<size_t>(std::min<uint64_t>(size, cap) + 1));
  char buf[65536];
  while (data.size() <= cap) {
    // Asking for at most cap + 1 bytes in total is enough to prove excess: with cap 10 and an
    // 11-byte file, data reaches 11, the loop ends and the file is refused. The loop condition
    // keeps the subtraction from wrapping.
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap + 1 - data.size()));
    in.read(buf, static_cast<std::streamsize>(want));
    data.append(buf, static_cast<size_t>(in.gcount()));
    // Reaching the end of the file sets eofbit and failbit but not badbit, so it does not throw
    // here; the short count below ends the loop.
    if (in.bad()) throw read_failed(std::make_error_code(std::errc::io_error));
    if (static_cast<size_t>(in.gcount()) < want) break;
  }
  if (data.size() > cap) throw hotword_file_too_big(cap);
  if (!is_valid_utf8(data)) throw pref_error(kInvalid, "热词表文件不是 UTF-8 文本");
  return data;
}

}  // namespace varo::prefs
