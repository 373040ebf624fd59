// Installs the conversion tasks of the converters built into the program.
#pragma once

namespace varo::cli::convert {

// Registers every built-in converter whose stage has no task yet (a task
// installed earlier, such as a test's, is kept).
void register_builtin_tasks();

}  // namespace varo::cli::convert
