// The profile's configuration record (config.toml) and its TOML form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo {

struct AuthConfig {
  std::optional<std::string> access_token;
  std::optional<std::string> key_id;
  std::optional<int64_t> expires_at;
  std::optional<int64_t> last_rotated_at;
  bool operator==(const AuthConfig&) const = default;
};

struct LocalEngineConfig {
  std::optional<std::string> default_choice;  // key "default"
  std::optional<std::string> recognize;
  std::optional<std::string> transcribe;
  std::optional<std::string> url;
  std::optional<std::string> engine_url;
  std::optional<std::string> engine_key;
  bool operator==(const LocalEngineConfig&) const = default;
};

struct LegacyPending {
  std::string profile;
  uint64_t docs = 0;
  std::optional<std::string> modified;
  bool operator==(const LegacyPending&) const = default;
};

struct AccountConfig {
  std::optional<std::string> vault;
  std::optional<std::filesystem::path> vault_dir;
  std::optional<std::string> legacy_owner;
  std::optional<LegacyPending> legacy_pending;
  bool operator==(const AccountConfig&) const = default;
};

enum class OriginalMode : uint8_t { Copy, Reference };
struct ConvertConfig {
  OriginalMode original = OriginalMode::Copy;
  bool operator==(const ConvertConfig&) const = default;
};

struct CiteConfig {
  std::optional<std::string> style;
  std::optional<std::string> locale;
  bool copy_html = false;
  bool include_urls = true;
  std::vector<std::string> recent;
  bool operator==(const CiteConfig&) const = default;
};

struct ExportConfig {
  std::optional<std::filesystem::path> dir;
  bool operator==(const ExportConfig&) const = default;
};
struct TranscribeConfig {
  std::optional<std::string> hotwords;
  bool operator==(const TranscribeConfig&) const = default;
};
enum class Orchestration : uint8_t { Auto, Legacy };
struct AiConfig {
  Orchestration orchestration = Orchestration::Auto;
  bool operator==(const AiConfig&) const = default;
};
struct BackupConfig {
  bool auto_backup = false;  // key "auto"
  bool operator==(const BackupConfig&) const = default;
};

struct AppConfig {
  AuthConfig auth;
  LocalEngineConfig local_engine;
  AccountConfig account;
  ConvertConfig convert;
  CiteConfig cite;
  ExportConfig export_;
  TranscribeConfig transcribe;
  AiConfig ai;
  BackupConfig backup;
  bool operator==(const AppConfig&) const = default;
};

// TOML text to record. Unknown keys are ignored, missing ones take their
// defaults; a wrong type or an unknown enumeration text is an error (the
// TOML parse error under "配置文件格式错误").
AppConfig app_config_parse(const std::string& text);
// Record to TOML text: sections in their fixed order, absent fields left
// out, the backup table only when auto is on. Fails for a path that is not
// valid UTF-8.
std::string app_config_serialize(const AppConfig& config);

// The folder exports land in.
std::filesystem::path export_dir_of(const AppConfig& config);

}  // namespace varo
