/*
 * Guards library edits with an exclusive file lock under the library's .varo directory, polling
 * until it is free or time runs out. The returned EditLock owns the platform lock, so moving the
 * object moves the hold.
 */
#include "core/knowledge/edit_lock.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "core/error/error.h"
#include "core/error/library_kinds.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"

namespace varo::knowledge {

EditLock::EditLock() = default;
EditLock::EditLock(std::unique_ptr<platform::FileLock> lock) : lock_(std::move(lock)) {}
EditLock::EditLock(EditLock&&) noexcept = default;
EditLock& EditLock::operator=(EditLock&&) noexcept = default;
// Defined here because FileLock is only forward-declared in the header, and unique_ptr needs the
// complete type to destroy it.
EditLock::~EditLock() = default;

EditLock edit_lock_take(const std::filesystem::path& root, platform::Clock& clock) {
  const auto varo = root / ".varo";
  std::error_code ec;
  std::filesystem::create_directories(varo, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建不了 {}", varo.string()));
  const auto lock_path = varo / "repath.lock";
  const auto start = clock.steady_now();
  for (;;) {
    std::optional<platform::FileLock> lock;
    try {
      lock = platform::FileLock::try_acquire(lock_path);
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).wrap(fmt::format("锁不住 {}", lock_path.string()));
    }
    if (lock) {
      // Checked while holding the lock, so no process that honours the lock can add the marker
      // between this check and the return.
      if (std::filesystem::exists(varo / "repath.json", ec))
        throw Error("这个库上次整理没做完。先运行 `varo library tidy <库目录>` 把它做完，再试");
      return EditLock(std::make_unique<platform::FileLock>(std::move(*lock)));
    }
    if (clock.steady_now() - start >= std::chrono::seconds(30))
      throw Error::of(LibraryItemError{LibraryItemError::Variant::Moving});
    clock.sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace varo::knowledge
