// Duktape, loaded on first use. Only the citation engine runs scripts; linked in, the library was mapped
// and relocated at every start of the program. The program links these forwarders instead (see
// lazy_curl.cpp); a Duktape function not forwarded here fails the link: add its line. Without the
// library no heap is made (null), which the engine reports as its start failing.
#include <duktape.h>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* duktape_library() {
  static void* handle = platform::lazy::open_library(LAZY_DUKTAPE_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(duktape_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(duktape_library(), name, params, args)

}  // namespace

LAZY(duk_create_heap, duk_context*,
     (duk_alloc_function alloc_func, duk_realloc_function realloc_func, duk_free_function free_func,
      void* heap_udata, duk_fatal_function fatal_handler),
     (alloc_func, realloc_func, free_func, heap_udata, fatal_handler), nullptr)
LAZY_VOID(duk_destroy_heap, (duk_context * ctx), (ctx))
LAZY_VOID(duk_gc, (duk_context * ctx, duk_uint_t flags), (ctx, flags))
// A heap exists only once the library loaded, so the calls below reach it; their fallbacks are the
// library's own answers for nothing done.
LAZY(duk_compile_raw, duk_int_t,
     (duk_context * ctx, const char* src_buffer, duk_size_t src_length, duk_uint_t flags),
     (ctx, src_buffer, src_length, flags), DUK_EXEC_ERROR)
LAZY(duk_get_error_code, duk_errcode_t, (duk_context * ctx, duk_idx_t idx), (ctx, idx), 0)
LAZY(duk_get_global_lstring, duk_bool_t, (duk_context * ctx, const char* key, duk_size_t key_len),
     (ctx, key, key_len), 0)
LAZY(duk_get_prop_string, duk_bool_t, (duk_context * ctx, duk_idx_t obj_idx, const char* key),
     (ctx, obj_idx, key), 0)
LAZY(duk_pcall, duk_int_t, (duk_context * ctx, duk_idx_t nargs), (ctx, nargs), DUK_EXEC_ERROR)
LAZY_VOID(duk_pop, (duk_context * ctx), (ctx))
LAZY_VOID(duk_pop_2, (duk_context * ctx), (ctx))
LAZY(duk_push_c_function, duk_idx_t, (duk_context * ctx, duk_c_function func, duk_idx_t nargs),
     (ctx, func, nargs), 0)
LAZY_VOID(duk_push_global_stash, (duk_context * ctx), (ctx))
LAZY(duk_push_lstring, const char*, (duk_context * ctx, const char* str, duk_size_t len), (ctx, str, len),
     nullptr)
LAZY(duk_push_string, const char*, (duk_context * ctx, const char* str), (ctx, str), nullptr)
LAZY(duk_put_global_string, duk_bool_t, (duk_context * ctx, const char* key), (ctx, key), 0)
LAZY(duk_put_prop_string, duk_bool_t, (duk_context * ctx, duk_idx_t obj_idx, const char* key),
     (ctx, obj_idx, key), 0)
LAZY(duk_safe_to_lstring, const char*, (duk_context * ctx, duk_idx_t idx, duk_size_t* out_len),
     (ctx, idx, out_len), "")
