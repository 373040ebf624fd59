/*
 * Asks the kernel about children by pid through waitpid, and about a process's program through its
 * /proc link. A poll that returns a text and a wait that returns true have both reaped the child,
 * so its pid must not be used again.
 */
#include "libs/platform/child.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

namespace platform {

std::optional<std::string> child_exit_poll(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw std::system_error(errno, std::generic_category(), "waitpid");
  if (r == 0) return std::nullopt;
  if (WIFEXITED(status)) return "退出码 " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "被信号 " + std::to_string(WTERMSIG(status)) + " 结束";
  return "已结束";
}

bool child_wait(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A pid that is not our child, or is already reaped, gives -1 and so false.
  return r == pid;
}

std::optional<std::filesystem::path> process_program(int pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace platform
