// `varo import zotero` (with its detection mode) and `varo import
// zotero-undo`: bringing a Zotero library into a library folder and taking
// one import back out.
#pragma once

namespace varo::cli {

void import_commands_install();

}  // namespace varo::cli
