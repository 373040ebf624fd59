// Coded errors of the cloud backup: every failure that the user or the
// desktop acts on carries a stable code beginning with "backup.".
#pragma once

#include <optional>
#include <string>

#include "core/error/error.h"

namespace varo {

struct BackupError {
  std::string code_text;
  std::string text;
  std::string message() const { return text; }
  std::optional<std::string> code() const { return code_text; }
};

// The storage refused a read or write with this status (not 2xx, 429, 5xx).
struct StorageRefused {
  int status = 0;
  std::string message() const { return "云存储拒绝了这次读写（HTTP " + std::to_string(status) + "）"; }
};

// The cloud would not grant the maintenance lease; `cloud_code` is its reason.
struct MaintRefusal {
  std::string cloud_code;
  std::string text;
  std::string message() const { return text; }
  std::optional<std::string> code() const { return std::string("backup.maint_refused"); }
};

Error backup_error(const std::string& code, const std::string& text);
// The coded error's code, else "backup.unknown".
std::string backup_error_code_or_unknown(const Error& e);
// Failures of the engine to open the repository with the key become the
// unreadable-repository code; everything else is left as it is.
Error backup_error_finish(Error e);

}  // namespace varo
