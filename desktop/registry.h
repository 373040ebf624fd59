// The registry values the desktop reads and writes (link handlers, the
// editor's class name), kept on this machine in a small TOML store under
// the data root: one table per key path, one string per value name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varo_desktop {

struct RegRead {
  enum class Kind : unsigned char { Text, Absent, Failed };
  Kind kind = Kind::Absent;
  std::string text;
};

// The store of a data root.
std::filesystem::path registry_store(const std::filesystem::path& root);

// `name` empty: the key's default value. Only strings read as text, with
// environment references left as written; another type reads as failed.
RegRead reg_read_string(const std::filesystem::path& store, const std::string& root_key,
                        const std::string& sub_key, const std::string& name);
// Nothing, or the failure.
std::optional<std::string> reg_write_string(const std::filesystem::path& store, const std::string& root_key,
                                            const std::string& sub_key, const std::string& name,
                                            const std::string& value);

}  // namespace varo_desktop
