// `import zotero-styles`: the citation styles installed in Zotero kept as the
// user's own styles.
#pragma once

namespace varo::cli {

void zotero_styles_install();

}  // namespace varo::cli
