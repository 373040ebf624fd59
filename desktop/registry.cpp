/*
 * Keeps registry-like string values in one TOML file. A root key and sub key are joined into a
 * single flat table name, and each value is a string under its name in that table. Reading and
 * writing both parse the whole file on the spot, so no state is held between calls.
 */
#include "desktop/registry.h"

#include <toml++/toml.h>

#include <sstream>
#include <system_error>

#include "desktop/support.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;

namespace varo_desktop {
namespace {

// Joined by one backslash: HKCU and Software\n give the one table name HKCU\Software\n, not nested
// tables.
std::string key_path(const std::string& root_key, const std::string& sub_key) {
  return sub_key.empty() ? root_key : root_key + "\\" + sub_key;
}
// The default value's name in the store.
std::string value_name(const std::string& name) { return name.empty() ? "@" : name; }

}  // namespace

fs::path registry_store(const fs::path& root) { return root / "registry.toml"; }

RegRead reg_read_string(const fs::path& store, const std::string& root_key, const std::string& sub_key,
                        const std::string& name) {
  std::error_code ec;
  // The status is taken without following links, so a dangling link counts as present and goes on
  // to the read.
  if (!fs::exists(fs::symlink_status(store, ec))) return {RegRead::Kind::Absent, {}};
  auto text = read_small_file(store, 4u << 20);
  if (!text) return {RegRead::Kind::Failed, {}};
  try {
    toml::table t = toml::parse(*text);
    auto* key = t[key_path(root_key, sub_key)].as_table();
    if (!key) return {RegRead::Kind::Absent, {}};
    auto* node = key->get(value_name(name));
    if (!node) return {RegRead::Kind::Absent, {}};
    auto s = node->value<std::string>();
    if (!node->is_string() || !s) return {RegRead::Kind::Failed, {}};
    // The text ends at its first NUL, as a registry string does.
    return {RegRead::Kind::Text, s->substr(0, s->find('\0'))};
  } catch (const toml::parse_error&) {
    return {RegRead::Kind::Failed, {}};
  }
}

std::optional<std::string> reg_write_string(const fs::path& store, const std::string& root_key,
                                            const std::string& sub_key, const std::string& name,
                                            const std::string& value) {
  toml::table t;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(store, ec))) {
    auto text = read_small_file(store, 4u << 20);
    // A store that exists but cannot be read or parsed ends the call before the write, so its
    // other values are not replaced by a nearly empty table.
    if (!text) return "读不了 " + store.string();
    try {
      t = toml::parse(*text);
    } catch (const toml::parse_error& e) {
      return std::string(e.description());
    }
  }
  std::string path = key_path(root_key, sub_key);
  // An existing table keeps its other values; a missing one, or a non-table under that name, gives
  // way to an empty table.
  if (!t[path].as_table()) t.insert_or_assign(path, toml::table{});
  t[path].as_table()->insert_or_assign(value_name(name), value);
  std::ostringstream out;
  out << t << "\n";
  fs::create_directories(store.parent_path(), ec);
  fs::path temp = store.parent_path() /
                  ("." + store.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
  return replace_whole(store, temp, out.str());
}

}  // namespace varo_desktop
