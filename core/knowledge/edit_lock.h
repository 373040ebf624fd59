// The library's exclusive edit lock, held by a knowledge run from the opening
// of the library to its end so that moves, tidies and other knowledge runs
// keep away while it writes.
#pragma once

#include <filesystem>
#include <memory>

namespace platform {
class Clock;
class FileLock;
}  // namespace platform

namespace varo::knowledge {

class EditLock {
 public:
  EditLock();
  explicit EditLock(std::unique_ptr<platform::FileLock> lock);
  EditLock(EditLock&&) noexcept;
  EditLock& operator=(EditLock&&) noexcept;
  ~EditLock();
  bool held() const { return lock_ != nullptr; }

 private:
  std::unique_ptr<platform::FileLock> lock_;
};

// Takes ".varo/repath.lock" exclusively, trying every 50 ms for up to 30 s
// (on `clock`), then fails with the library's busy error. An unfinished move
// (".varo/repath.json") releases the lock and fails with the tidy hint.
EditLock edit_lock_take(const std::filesystem::path& root, platform::Clock& clock);

}  // namespace varo::knowledge
