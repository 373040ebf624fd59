/*
 * Builds coded errors and reduces other errors to a backup code; a key mismatch is rewrapped with
 * its message kept but its own code replaced.
 */
#include "core/backup/backup_error.h"

namespace varo {

Error backup_error(const std::string& code, const std::string& text) {
  return Error::of(BackupError{code, text});
}

std::string backup_error_code_or_unknown(const Error& e) {
  if (auto c = e.code(); c && c->rfind("backup.", 0) == 0) return *c;
  return "backup.unknown";
}

Error backup_error_finish(Error e) {
  if (auto c = e.code(); c && *c == "backup.key_mismatch")
    return backup_error("backup.repo_unreadable", e.message());
  return e;
}

}  // namespace varo
