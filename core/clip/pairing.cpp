/*
 * Keeps the paired browsers and the revoked extensions in one JSON file. Claims, revocations,
 * reconnects and last-use stamps go through with_store_locked, which takes the state lock, loads
 * the whole file and hands it to a callback that edits this copy and writes it back whole. Loading
 * is strict: one record with a missing or mistyped required member makes the entire file
 * unreadable, so a change is never based on a partly understood store. pairing_lookup takes no
 * file lock and answers from a short-lived cache with a mutex of its own. Failures reach the
 * caller as exceptions, except in last_used_touch, which prints them.
 */
#include "core/clip/pairing.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/clip/clip_files.h"
#include "core/clip/extension_ids.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/text/redact.h"
#include "core/work/console.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace varo::clip {
namespace {

// A shape fault in the file; turned into "读不懂 <path>" by the loader.
struct Malformed {};

// The result refers into `obj` and lives only as long as it does. A null value counts as present
// here and is refused by the caller's type check.
const nlohmann::json& member(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) throw Malformed{};
  return *it;
}
std::string text(const nlohmann::json& obj, const char* name) {
  const auto& v = member(obj, name);
  if (!v.is_string()) throw Malformed{};
  return v.get<std::string>();
}
// The parser marks a number as unsigned only when it is written as a whole number without a sign
// or fraction and fits 64 bits, so -1 and 1.0 are refused before the range is looked at.
uint64_t unsigned_of(const nlohmann::json& v, uint64_t max) {
  if (!v.is_number_unsigned()) throw Malformed{};
  auto n = v.get<uint64_t>();
  if (n > max) throw Malformed{};
  return n;
}
// Absent and null mean the same, because serialize writes a missing value as null. A value of
// another type still refuses the file.
std::optional<std::string> text_or_null(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Malformed{};
  return it->get<std::string>();
}
std::optional<uint64_t> unsigned_or_null(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return unsigned_of(*it, std::numeric_limits<uint64_t>::max());
}
// Null is not the same as missing here: only an absent member gives nullptr, and anything present
// must be an array. The pointer refers into `obj`.
const nlohmann::json* array_or_missing(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return nullptr;
  if (!it->is_array()) throw Malformed{};
  return &*it;
}

// Checks types and number ranges, not the form of the texts. Members not read here are ignored and
// disappear at the next write, so a new field must be added both here and in serialize.
Browser browser_from(const nlohmann::json& j) {
  if (!j.is_object()) throw Malformed{};
  Browser b;
  b.id = text(j, "id");
  b.key = text(j, "key");
  b.origin = text(j, "origin");
  b.browser = text(j, "browser");
  // The limit is checked before the cast, so 4294967296 throws and does not turn into 0.
  b.protocol =
      static_cast<uint32_t>(unsigned_of(member(j, "protocol"), std::numeric_limits<uint32_t>::max()));
  b.paired_at = unsigned_of(member(j, "paired_at"), std::numeric_limits<uint64_t>::max());
  b.last_used = unsigned_or_null(j, "last_used");
  b.via = text_or_null(j, "via");
  b.source = text_or_null(j, "source");
  return b;
}

Revoked revoked_from(const nlohmann::json& j) {
  if (!j.is_object()) throw Malformed{};
  Revoked r;
  r.id = text(j, "id");
  // Required, unlike a pairing's source: later claims are compared with this value.
  r.source = text(j, "source");
  r.browser = text(j, "browser");
  r.origin = text(j, "origin");
  r.via = text_or_null(j, "via");
  r.revoked_at = unsigned_of(member(j, "revoked_at"), std::numeric_limits<uint64_t>::max());
  return r;
}

template <class T>
ojson or_null(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// ordered_json keeps the order of insertion, so the order of the members here is their order in
// the file. Each braced list becomes an object because all its elements are pairs that start with
// a string.
std::string serialize(const PairedFile& file) {
  ojson browsers = ojson::array();
  for (const auto& b : file.browsers)
    browsers.push_back(ojson{{"id", b.id},
                             {"key", b.key},
                             {"origin", b.origin},
                             {"browser", b.browser},
                             {"protocol", b.protocol},
                             {"paired_at", b.paired_at},
                             {"last_used", or_null(b.last_used)},
                             {"via", or_null(b.via)},
                             {"source", or_null(b.source)}});
  ojson revoked = ojson::array();
  for (const auto& r : file.revoked)
    revoked.push_back(ojson{{"id", r.id},
                            {"source", r.source},
                            {"browser", r.browser},
                            {"origin", r.origin},
                            {"via", or_null(r.via)},
                            {"revoked_at", r.revoked_at}});
  ojson root = ojson::object();
  root["browsers"] = std::move(browsers);
  root["revoked"] = std::move(revoked);
  return root.dump(2) + "\n";
}

// Runs a read-modify-write of the store under the state lock.
template <class Fn>
auto with_store_locked(const fs::path& clip_dir, Fn&& fn) {
  // The lock is a named local so that it lives until `fn` has returned. Loading after locking
  // keeps another holder of the lock from writing between this read and the callback's write. The
  // callback decides whether to write: if it returns without paired_write, the file stays as it
  // was.
  auto lock = state_lock(clip_dir);
  PairedFile file = paired_load(clip_dir);
  return fn(file);
}

// True for an empty run, so the caller has to check the length too.
bool lower_hex_run(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

fs::path paired_path(const fs::path& clip_dir) { return clip_dir / "paired.json"; }

PairedFile paired_load(const fs::path& clip_dir) {
  const fs::path path = paired_path(clip_dir);
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    // Only a missing file counts as an empty store. Taking another read error for empty would let
    // the next claim overwrite the existing records.
    if (e.code() == std::errc::no_such_file_or_directory) return {};
    throw io_error(e, "读不出 " + path.string());
  }
  PairedFile file;
  try {
    auto root = nlohmann::json::parse(bytes);
    if (!root.is_object()) throw Malformed{};
    if (auto* list = array_or_missing(root, "browsers"))
      for (const auto& j : *list) file.browsers.push_back(browser_from(j));
    if (auto* list = array_or_missing(root, "revoked"))
      for (const auto& j : *list) file.revoked.push_back(revoked_from(j));
  } catch (const Malformed&) {
    throw Error("读不懂 " + path.string());
  } catch (const nlohmann::json::exception& e) {
    // Keeps the parser's text as the cause beneath the same headline that a shape fault gets.
    throw Error(e.what()).wrap("读不懂 " + path.string());
  }
  return file;
}

// Takes no lock itself; a caller that changes loaded data must hold state_lock from the load to
// this write.
void paired_write(const fs::path& clip_dir, const PairedFile& file) {
  clip_state_write(paired_path(clip_dir), serialize(file));
}

// Locks a file of its own, so the lock does not depend on paired.json, which may not exist yet.
platform::FileLock state_lock(const fs::path& clip_dir) {
  const fs::path path = clip_dir / "state.lock";
  try {
    return platform::FileLock::acquire(path);
  } catch (const std::system_error& e) {
    // The lock layer names an open failure "open lock …".
    bool open_failed = std::string_view(e.what()).rfind("open lock", 0) == 0;
    throw io_error(e, (open_failed ? "打不开 " : "锁不上 ") + path.string());
  }
}

// `via` outranks the hint, and a hint of "safari" alone gives "other". Only ASCII letters are
// lowered, whatever the locale: " EDGE\n" is cut to "EDGE" and becomes "edge". An empty or blank
// hint leaves the name empty and ends as "other".
std::string browser_kind(std::string_view hint, const std::optional<std::string>& via) {
  if (via && *via == "safari-app") return "safari";
  const char* ws = " \t\n\r\f\v";
  auto first = hint.find_first_not_of(ws);
  std::string name;
  if (first != std::string_view::npos)
    name = std::string(hint.substr(first, hint.find_last_not_of(ws) - first + 1));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "chrome" || name == "edge" || name == "firefox") return name;
  return "other";
}

bool is_moz_extension_origin(std::string_view text) {
  constexpr std::string_view kScheme = "moz-extension://";
  if (text.rfind(kScheme, 0) != 0) return false;
  std::string_view rest = text.substr(kScheme.size());
  const size_t groups[] = {8, 4, 4, 4, 12};
  for (size_t i = 0; i < 5; ++i) {
    size_t dash = rest.find('-');
    // The first four groups end at the next dash; the last takes all that remains, so a trailing
    // "/" or "-" makes it 13 characters long and fails the check for 12.
    std::string_view group = i < 4 ? rest.substr(0, dash) : rest;
    if ((i < 4 && dash == std::string_view::npos) || group.size() != groups[i] || !lower_hex_run(group))
      return false;
    if (i < 4) rest.remove_prefix(dash + 1);
  }
  return true;
}

// A stored source wins. Without one, a Chromium origin is itself the identity, while Safari and
// Firefox origins map to a fixed id: the UUID in a Firefox origin differs between installations
// and cannot name the add-on.
std::optional<std::string> pairing_source(const Browser& b) {
  if (b.source) return b.source;
  const std::string safari_origin = "safari-web-extension://" + safari_bundle_id();
  if (b.origin.rfind("chrome-extension://", 0) == 0) return b.origin;
  if (b.origin == safari_origin) return "safari:" + safari_bundle_id();
  if (is_moz_extension_origin(b.origin)) return "firefox:" + firefox_addon_id();
  return std::nullopt;
}

// A known origin must be equal to the last character, so an added "/" is a mismatch. With an empty
// origin, only a Firefox pairing accepts one, and only of the moz-extension form. Nothing is
// stored here: Record leaves that to the caller.
OriginMatch origin_match(const Browser& b, std::string_view request_origin) {
  if (!b.origin.empty()) return b.origin == request_origin ? OriginMatch::Match : OriginMatch::Mismatch;
  if (b.source && b.source->rfind("firefox:", 0) == 0 && is_moz_extension_origin(request_origin))
    return OriginMatch::Record;
  return OriginMatch::Mismatch;
}

std::optional<IssuedPairing> pairing_claim(const fs::path& clip_dir, uint64_t now,
                                           const PairingClaim& claim) {
  const std::string kind = browser_kind(claim.browser_hint, claim.via);
  return with_store_locked(clip_dir, [&](PairedFile& file) -> std::optional<IssuedPairing> {
    // Comes before any edit, so a refusal returns without writing. Only the identity counts: an
    // extension revoked in Chrome is refused in Edge as well.
    for (const auto& r : file.revoked)
      if (r.source == claim.identity) return std::nullopt;
    // Both identity and kind must be equal, so the same extension in Edge keeps its record when
    // Chrome claims again. A record with no derivable identity compares unequal and stays.
    std::erase_if(file.browsers, [&](const Browser& b) {
      return pairing_source(b) == claim.identity && browser_kind(b.browser, b.via) == kind;
    });
    IssuedPairing issued;
    // The argument counts bytes, each written as two characters: 32 give the 64 of the key and 8
    // the 16 of the id.
    issued.key = random_hex(32);
    issued.id = random_hex(8);
    Browser b;
    b.id = issued.id;
    b.key = issued.key;
    b.origin = claim.origin;
    b.browser = kind;
    b.protocol = claim.protocol;
    b.paired_at = now;
    b.via = claim.via;
    b.source = claim.identity;
    file.browsers.push_back(std::move(b));
    // A failed write leaves by exception, so the caller gets no key from a claim that was not
    // stored.
    try {
      paired_write(clip_dir, file);
    } catch (const Error& e) {
      throw e.with("密钥没写进去");
    }
    return issued;
  });
}

void pairing_revoke(const fs::path& clip_dir, const std::string& id, uint64_t now) {
  with_store_locked(clip_dir, [&](PairedFile& file) {
    auto it = std::find_if(file.browsers.begin(), file.browsers.end(),
                           [&](const Browser& b) { return b.id == id; });
    if (it == file.browsers.end())
      throw Error(fmt::format("没有配对 id 是 {} 的浏览器（`varo clip paired` 看已连上的）", id));
    // Moved out before the erase, which invalidates `it`; the fields are still needed to find the
    // identity and fill the revocation entry.
    Browser removed = std::move(*it);
    file.browsers.erase(it);
    // Without an identity only this one record goes and no revocation is noted, as there is
    // nothing to compare a later claim with.
    if (auto source = pairing_source(removed)) {
      std::erase_if(file.browsers, [&](const Browser& b) { return pairing_source(b) == source; });
      // Drops an older entry of the same source first, so a source has one entry and lifting that
      // one is enough. The new entry is filled by position: reordering the text fields of Revoked
      // would still compile but mix them up.
      std::erase_if(file.revoked, [&](const Revoked& r) { return r.source == *source; });
      file.revoked.push_back(Revoked{removed.id, *source, removed.browser, removed.origin, removed.via, now});
    }
    try {
      paired_write(clip_dir, file);
    } catch (const Error& e) {
      throw e.with("撤销没写进去");
    }
  });
}

// `id` is that of the pairing named when revoking. Only the refusal is lifted; the removed
// pairings do not return, and the extension has to claim again.
void pairing_reconnect(const fs::path& clip_dir, const std::string& id) {
  with_store_locked(clip_dir, [&](PairedFile& file) {
    if (std::erase_if(file.revoked, [&](const Revoked& r) { return r.id == id; }) == 0)
      throw Error(
          fmt::format("没有撤销记录 id 是 {} 的来源（`varo clip paired --json` 里 `revoked` 的那几条）", id));
    paired_write(clip_dir, file);
  });
}

std::optional<Browser> pairing_lookup(PairingCache& cache, const fs::path& clip_dir, const std::string& id) {
  const fs::path path = paired_path(clip_dir);
  std::error_code ec;
  // Size and time are taken before the file is read. If a write lands in between, the cache holds
  // new records under the old stamp, and the next lookup sees a difference and reads again.
  auto status = fs::status(path, ec);
  bool present = false;
  uintmax_t length = 0;
  fs::file_time_type mtime{};
  if (ec && ec != std::errc::no_such_file_or_directory) throw io_error(ec, "看不了 " + path.string());
  if (!ec && fs::exists(status)) {
    present = true;
    length = fs::file_size(path, ec);
    if (!ec) mtime = fs::last_write_time(path, ec);
    // The file can vanish between these calls; that counts as absent, not as a failure.
    if (ec == std::errc::no_such_file_or_directory) {
      present = false;
    } else if (ec) {
      throw io_error(ec, "看不了 " + path.string());
    }
  }
  // Held during the reload too, so lookups running at once wait for one read and do not see a
  // half-filled cache.
  std::lock_guard<std::mutex> guard(cache.mu_);
  auto now = cache.clock_.steady_now();
  // Age catches what the stamp cannot: a rewrite with equal length and an equal modification time.
  // It is measured on the steady clock, so setting the system time does not stretch or shorten the
  // second.
  bool stale = !cache.filled_ || cache.present_ != present ||
               (present && (cache.length_ != length || cache.mtime_ != mtime)) ||
               now - cache.read_at_ >= std::chrono::seconds(1);
  if (stale) {
    // If this throws, none of the fields below are updated, so the next lookup finds the cache
    // stale again and retries.
    cache.browsers_ = paired_load(clip_dir).browsers;
    cache.filled_ = true;
    cache.present_ = present;
    cache.length_ = length;
    cache.mtime_ = mtime;
    cache.read_at_ = now;
  }
  for (const auto& b : cache.browsers_)
    if (b.id == id) return b;
  return std::nullopt;
}

void last_used_touch(const fs::path& clip_dir, const std::string& id, uint64_t now) {
  try {
    with_store_locked(clip_dir, [&](PairedFile& file) {
      for (auto& b : file.browsers) {
        if (b.id != id) continue;
        // With a stamp of 1000, times up to 1059 return without writing and 1060 is the first to
        // be stored. A `now` earlier than the stamp returns as well, so the stamp does not move
        // back.
        if (b.last_used && *b.last_used + 59 >= now) return;
        b.last_used = now;
        paired_write(clip_dir, file);
        return;
      }
    });
  } catch (const Error& e) {
    console_line("[varo clip serve] 最后使用时间没记下（" + redact_text(e.alternate()) + "）");
  } catch (const std::exception& e) {
    console_line("[varo clip serve] 最后使用时间没记下（" + redact_text(e.what()) + "）");
  }
}

}  // namespace varo::clip
