// The store of paired browsers, "paired.json" in the clip folder: who may
// sign requests to the clip service, and which extensions were revoked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"

namespace varo::clip {

// One live pairing. `key` is the signing secret: never print or log it.
struct Browser {
  std::string id;       // 16 lowercase hexadecimal characters
  std::string key;      // 64 lowercase hexadecimal characters
  std::string origin;   // empty until known (Firefox before its first signed request)
  std::string browser;  // chrome, edge, firefox, safari or other
  uint32_t protocol = 0;
  uint64_t paired_at = 0;
  std::optional<uint64_t> last_used;
  std::optional<std::string> via;     // "native-host" or "safari-app"
  std::optional<std::string> source;  // the extension identity
};

struct Revoked {
  std::string id;
  std::string source;
  std::string browser;
  std::string origin;
  std::optional<std::string> via;
  uint64_t revoked_at = 0;
};

struct PairedFile {
  std::vector<Browser> browsers;
  std::vector<Revoked> revoked;
};

std::filesystem::path paired_path(const std::filesystem::path& clip_dir);

// Missing file: empty store. "读不出 <path>" / "读不懂 <path>" otherwise.
PairedFile paired_load(const std::filesystem::path& clip_dir);
// Pretty JSON, written atomically and readable by the owner only.
void paired_write(const std::filesystem::path& clip_dir, const PairedFile& file);
// The exclusive lock around every read-modify-write of the store; waits.
platform::FileLock state_lock(const std::filesystem::path& clip_dir);

// "safari" for via "safari-app"; otherwise the trimmed, lower-cased hint
// when it is chrome, edge or firefox; else "other".
std::string browser_kind(std::string_view hint, const std::optional<std::string>& via);
// The extension identity a record belongs to: its `source`, else one derived
// from its origin; none for an origin of no known form.
std::optional<std::string> pairing_source(const Browser& b);
// "moz-extension://" + a lowercase UUID, nothing else.
bool is_moz_extension_origin(std::string_view text);

enum class OriginMatch { Match, Record, Mismatch };
// Record: the pairing has no origin yet and this one is acceptable for it.
OriginMatch origin_match(const Browser& b, std::string_view request_origin);

struct PairingClaim {
  std::string identity;
  std::string origin;  // may be empty
  std::string browser_hint;
  std::optional<std::string> via;
  uint32_t protocol = 0;
};
struct IssuedPairing {
  std::string id;
  std::string key;
};
// Issues a new pairing, replacing earlier ones of the same identity and
// browser kind. None (and nothing changed) when the identity was revoked.
std::optional<IssuedPairing> pairing_claim(const std::filesystem::path& clip_dir, uint64_t now,
                                           const PairingClaim& claim);

// Revokes the live pairing `id` and, when it has an identity, every pairing
// of that identity, so a later claim of the extension is refused.
void pairing_revoke(const std::filesystem::path& clip_dir, const std::string& id, uint64_t now);
// Lifts the revocation(s) with this id.
void pairing_reconnect(const std::filesystem::path& clip_dir, const std::string& id);

// The records last read from the store, re-read when the file changed or
// after one second.
class PairingCache {
 public:
  explicit PairingCache(platform::Clock& clock = platform::system_clock()) : clock_(clock) {}

 private:
  friend std::optional<Browser> pairing_lookup(PairingCache&, const std::filesystem::path&,
                                               const std::string&);
  platform::Clock& clock_;
  std::mutex mu_;
  bool filled_ = false;
  bool present_ = false;
  uintmax_t length_ = 0;
  std::filesystem::file_time_type mtime_{};
  std::chrono::steady_clock::time_point read_at_{};
  std::vector<Browser> browsers_;
};

// The live pairing with this id (a copy), or none; reads without the lock.
std::optional<Browser> pairing_lookup(PairingCache& cache, const std::filesystem::path& clip_dir,
                                      const std::string& id);

// Stamps the pairing's last use at one-minute resolution. Never fails: a
// failure is noted on standard error.
void last_used_touch(const std::filesystem::path& clip_dir, const std::string& id, uint64_t now);

}  // namespace varo::clip
