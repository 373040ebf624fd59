#include "cli/convert/convert_start.h"

#include "core/error/error.h"

namespace varo::cli {

int convert_start(Cli&, const DispatchEnv&) { throw Error("转换主命令在这个版本里还没做好，什么都没做"); }

}  // namespace varo::cli
