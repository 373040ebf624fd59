// `library trash`, `library move`, `library mkdir`, `library folder-rename`
// and `library folder-trash`: removing, moving and renaming inside a library.
#pragma once

namespace varo::cli {

void library_edit_install();

}  // namespace varo::cli
