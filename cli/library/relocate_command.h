// `library move-to`: moving the account's library folder to another place,
// or only changing where it is recorded (`--repoint`).
#pragma once

#include <cstdint>
#include <optional>

namespace varo::cli {

void library_relocate_install();

// Free bytes a move of `total` bytes needs: the total and a tenth more,
// saturating.
uint64_t relocation_space_need(uint64_t total);

}  // namespace varo::cli
