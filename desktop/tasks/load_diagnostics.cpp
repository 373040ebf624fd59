/*
 * Picks the prefix for a failed load's line; Cards, Topics and Topic share one, and unlisted loads
 * give a null pointer.
 */
#include "desktop/tasks/load_diagnostics.h"

namespace varo_desktop::tasks {

const char* load_diagnostic_prefix(shell::Load l) {
  switch (l) {
    case shell::Load::Materials:
      return "库列表读不出来：";
    case shell::Load::Cards:
    case shell::Load::Topics:
    case shell::Load::Topic:
      return "卡片 / 专题 / 专题目录读不出来：";
    case shell::Load::Account:
      return "账号信息取不到：";
    default:
      return nullptr;
  }
}

}  // namespace varo_desktop::tasks
