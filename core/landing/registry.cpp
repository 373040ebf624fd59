/*
 * Keeps three in-memory tables keyed by body path: landing entries, baselines of in-place
 * rewrites, and paths already written. Each table has its own mutex, and lookups hand back copies
 * or moved-out values, so no returned reference points into a table after its lock is released.
 * Small updates of landing entries go through one helper that ignores an unknown path. Keys are
 * compared as spelled, without normalising, so a caller must use the same form of a path to add,
 * read and take an entry.
 */
#include "core/landing/registry.h"

#include <map>
#include <mutex>
#include <set>

#include "core/landing/folders.h"
#include "libs/platform/files.h"

namespace varo::landing {

namespace {

std::mutex g_mu;
// Hold g_mu for as long as the returned reference is in use. The map is built on first use, so it
// does not depend on the initialisation order of other globals.
std::map<fs::path, LandingEntry>& entries() {
  static std::map<fs::path, LandingEntry> m;
  return m;
}

// Runs f under g_mu, which is not recursive: f must not call a function that locks the registry
// again. When the entry is absent f does not run, so the callers' result variables keep their
// initial values.
template <class F>
void with_entry(const fs::path& body, F&& f) {
  std::lock_guard lk(g_mu);
  auto it = entries().find(body);
  if (it != entries().end()) f(it->second);
}

// Works on the text of the path once the current directory is applied: in /work, "a/../b.pdf"
// becomes /work/b.pdf. Links are not resolved.
std::optional<fs::path> absolute_lexical(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  return a.lexically_normal();
}

}  // namespace

void landing_registry_add(library::WriteHandle library, const fs::path& body, OriginalCopy original) {
  std::lock_guard lk(g_mu);
  auto it = entries().find(body);
  if (it != entries().end()) {
    // A repeated add keeps the library handle stored first and what was learned since; the new
    // handle is dropped.
    it->second.original = std::move(original);
    return;
  }
  LandingEntry e;
  e.original = std::move(original);
  e.library = std::move(library);
  entries().emplace(body, std::move(e));
}

void landing_registry_put(const fs::path& body, LandingEntry entry) {
  std::lock_guard lk(g_mu);
  entries()[body] = std::move(entry);
}

void landing_rehome(const fs::path& from, const fs::path& to,
                    const std::function<void(const std::optional<LandingEntry>&)>& file_steps,
                    const std::function<void(LandingEntry&)>& adjust) {
  std::lock_guard lk(g_mu);
  auto it = entries().find(from);
  std::optional<LandingEntry> copy;
  if (it != entries().end()) copy = it->second;
  // The iterator stays valid across this call because the lock is held and no other thread can
  // erase the entry. For the same reason file_steps must not call functions that take g_mu.
  file_steps(copy);
  if (it == entries().end()) return;
  LandingEntry moved = std::move(it->second);
  // Erasing before storing lets from and to be equal: the entry is removed and then put back.
  entries().erase(it);
  adjust(moved);
  entries()[to] = std::move(moved);
}

void landing_mark(const fs::path& body) {
  with_entry(body, [](LandingEntry& e) { e.marked = true; });
}

std::optional<std::string> landing_registry_remove(const fs::path& body) {
  std::optional<std::string> key;
  with_entry(body, [&](LandingEntry& e) {
    // The key of a written registration wins over the target key. None comes back both for an
    // unknown body and for an entry with neither.
    if (e.registration)
      key = e.registration->first;
    else
      key = e.target_item_key;
  });
  return key;
}

void landing_set_body_fp(const fs::path& body, std::string fp) {
  with_entry(body, [&](LandingEntry& e) { e.body_fp = std::move(fp); });
}

void landing_set_reason_code(const fs::path& body, std::string code) {
  with_entry(body, [&](LandingEntry& e) { e.reason_code = std::move(code); });
}

std::optional<library::WriteHandle> landing_library(const fs::path& body) {
  std::optional<library::WriteHandle> out;
  with_entry(body, [&](LandingEntry& e) { out = e.library; });
  return out;
}

std::optional<LandingEntry> landing_entry(const fs::path& body) {
  std::optional<LandingEntry> out;
  with_entry(body, [&](LandingEntry& e) { out = e; });
  return out;
}

// Lookup, move and erase share one lock, so two threads taking the same body cannot both receive
// the entry.
std::optional<LandingEntry> landing_take(const fs::path& body) {
  std::lock_guard lk(g_mu);
  auto it = entries().find(body);
  if (it == entries().end()) return std::nullopt;
  LandingEntry e = std::move(it->second);
  entries().erase(it);
  return e;
}

std::vector<fs::path> landing_bodies_under(const fs::path& root) {
  const fs::path r = root.lexically_normal();
  std::vector<fs::path> out;
  std::lock_guard lk(g_mu);
  for (const auto& [body, e] : entries()) {
    // With root /lib, /lib/docs/a.md gives docs/a.md and is kept, while /library/a.md gives
    // ../library/a.md and is dropped. An empty result means there is no relative form, as for a
    // relative body against an absolute root.
    fs::path rel = body.lexically_normal().lexically_relative(r);
    if (!rel.empty() && *rel.begin() != "..") out.push_back(body);
  }
  return out;
}

std::optional<fs::path> original_regular_path(const fs::path& input) {
  auto a = absolute_lexical(input);
  if (!a) return std::nullopt;
  // The path's own kind: a link is not taken for the file it names.
  std::error_code ec;
  auto st = fs::symlink_status(*a, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  return a;
}

void landing_warning_record(const fs::path& input, const std::string& reason) {
  auto abs = absolute_lexical(input);
  if (!abs) return;
  std::vector<std::pair<fs::path, std::optional<fs::path>>> keys;
  {
    // Matches are collected first, so the file reading and hashing below do not block the
    // registry.
    std::lock_guard lk(g_mu);
    for (const auto& [body, e] : entries())
      if (e.original_path && *e.original_path == *abs)
        keys.emplace_back(body, e.original.kind == OriginalCopy::Kind::Copied
                                    ? std::optional<fs::path>(e.original.path)
                                    : std::nullopt);
  }
  for (const auto& [body, copy] : keys) {
    InputWarning w;
    w.name = abs->filename().string();
    w.reason = reason;
    // The copy is tried before the original, and the first that can be read supplies size and
    // hash. If neither is a regular file, the warning is still stored, with size 0 and no hash.
    for (const auto& candidate : {copy, std::optional<fs::path>(*abs)}) {
      std::error_code ec;
      if (!candidate || !fs::is_regular_file(*candidate, ec)) continue;
      try {
        std::string bytes = platform::read_file(*candidate);
        w.size = bytes.size();
        w.sha256 = library::sha256_hex(bytes);
      } catch (...) {
        // A file that cannot be read is left out of the registry's matches.
        continue;
      }
      break;
    }
    // The entry is looked up afresh, so one taken in the meantime is skipped.
    with_entry(body, [&](LandingEntry& e) { e.input_warning = w; });
  }
}

bool landing_modify(const fs::path& body, const std::function<void(LandingEntry&)>& change) {
  bool found = false;
  with_entry(body, [&](LandingEntry& e) {
    found = true;
    change(e);
  });
  return found;
}

uint8_t landing_inplace_state(const fs::path& body) {
  uint8_t state = 2;
  with_entry(body, [&](LandingEntry& e) {
    // Without a baseline fingerprint the stored inplace_latest is ignored and the answer stays 2,
    // the same as for an unknown body.
    if (e.baseline_fp) state = e.inplace_latest;
  });
  return state;
}

std::string item_update_report(const fs::path& body) {
  // A bare file name has no parent path, so the body itself is shown.
  return "⚠️  这份没转成，条目信息已被别处改过，文件夹原样留给你：" +
         (body.has_parent_path() ? body.parent_path() : body).string();
}

namespace {
std::mutex g_baseline_mu;
std::map<fs::path, InplaceBaseline>& baselines() {
  static std::map<fs::path, InplaceBaseline> m;
  return m;
}
std::mutex g_written_mu;
std::set<fs::path>& written() {
  static std::set<fs::path> s;
  return s;
}
}  // namespace

void inplace_baseline_put(const fs::path& body, InplaceBaseline baseline) {
  std::lock_guard lk(g_baseline_mu);
  baselines()[body] = std::move(baseline);
}

// Hands a baseline out once: a second take finds nothing until another put.
std::optional<InplaceBaseline> inplace_baseline_take(const fs::path& body) {
  std::lock_guard lk(g_baseline_mu);
  auto it = baselines().find(body);
  if (it == baselines().end()) return std::nullopt;
  InplaceBaseline b = std::move(it->second);
  baselines().erase(it);
  return b;
}

bool inplace_written_contains(const fs::path& body) {
  std::lock_guard lk(g_written_mu);
  return written().count(body) > 0;
}
void inplace_written_insert(const fs::path& body) {
  std::lock_guard lk(g_written_mu);
  written().insert(body);
}
void inplace_written_erase(const fs::path& body) {
  std::lock_guard lk(g_written_mu);
  written().erase(body);
}

void landing_registry_clear_for_tests() {
  {
    std::lock_guard lk(g_mu);
    entries().clear();
  }
  // This lock is still held when g_written_mu is taken below, so code that needs both must lock
  // them in this order.
  std::lock_guard lb(g_baseline_mu);
  baselines().clear();
  std::lock_guard lw(g_written_mu);
  written().clear();
}

}  // namespace varo::landing
