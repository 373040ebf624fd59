/*
 * Asks the C library's malloc_usable_size for the size, answering null itself.
 */
#include "libs/platform/heap.h"

#include <malloc.h>

namespace platform {

size_t heap_block_size(void* p) { return p ? malloc_usable_size(p) : 0; }

}  // namespace platform
