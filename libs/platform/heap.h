// What the C library's heap says of a block it gave out.
#pragma once

#include <cstddef>

namespace platform {

// The bytes the block at `p` (from malloc or realloc) can hold: at least
// what was asked, as much as it takes of the heap. 0 for a null pointer.
size_t heap_block_size(void* p);

}  // namespace platform
