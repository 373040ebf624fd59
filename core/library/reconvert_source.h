// What a library document is converted again from, and whether the old
// document may simply be replaced by the new result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/landing/fingerprint.h"

namespace varo::library {

namespace fs = std::filesystem;

// The kept original of the item whose body is `body` (its originals folder,
// then the item folder's `source` folder), preferring the name `hint`.
std::optional<fs::path> original_copy_find(const fs::path& body, const std::optional<std::string>& hint);

// The source to convert `doc` (a body, or the item folder of a failed
// conversion) again from: the kept original, the recorded source file when
// it still exists, or the page address of a web document.
std::string reconvert_source(const fs::path& doc);

// The `convert_failed` mark of the item kept in `folder`: whether there is one.
bool item_convert_failed_in(const fs::path& folder);

using ProductEditState = landing::ProductEditState;
// `old_text` is what `old_body` held; `new_body` the body (without front
// matter) of the new result. The text decides (landing::product_edit_state),
// except that the item record's fingerprint, when the item has one, speaks
// for the whole file, and a file that no longer holds `old_text` is
// ChangedOrUnknown.
ProductEditState product_edit_state(const fs::path& old_body, std::string_view old_text,
                                    std::string_view new_body);

}  // namespace varo::library
