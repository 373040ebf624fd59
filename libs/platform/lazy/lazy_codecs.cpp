// The PDF engine's image codecs and script engine (libjpeg, libpng, OpenJPEG, jbig2dec, MuJS), loaded on
// first use. A page of text calls none of them, yet as the engine library's own dependencies they were
// mapped and relocated in every parse child. The engine links these forwarders instead (see
// lazy_curl.cpp). A library that cannot be loaded ends the parse child with the reason: no codec call
// has a failure value its caller would check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "libs/platform/lazy/lazy_library.h"

extern "C" {
#include <jbig2.h>
#include <jpeglib.h>
#include <mujs.h>
#include <openjpeg.h>
#include <png.h>
}

namespace {

// Ends the process when a codec function cannot be resolved. Marked noreturn because the
// forwarders go on to call through the pointer they have just tested, so coming back from here
// would mean a call through null. In a child started by `run_isolated` the abort shows up as
// Status::Crashed with SIGABRT and an empty payload; the reason is found on stderr only.
[[noreturn]] void missing(const char* name) {
  // stderr is unbuffered, so the message is out before the abort, which need not flush open
  // streams.
  std::fprintf(stderr, "%s: the library that provides it could not be loaded\n", name);
  std::abort();
}

// Defines `<lib>_library()`, which opens its library at the first call and hands out the same
// handle from then on. The static local makes that first call thread-safe, and also means that the
// result of a failed open is kept: the process does not try again. A process forked before the
// first call has no handle to inherit and opens the library for itself.
#define CODEC_LIBRARY(lib, soname)                              \
  void* lib##_library() {                                       \
    static void* handle = platform::lazy::open_library(soname); \
    return handle;                                              \
  }
// The first argument is pasted into the function name, so this row defines `mujs_library()`, and
// the CODEC rows below must use the same word. The number after `.so` names the binary interface:
// it has to be the one the included headers describe, since structs such as the libjpeg and
// OpenJPEG parameter blocks are passed by pointer and laid out by those headers.
CODEC_LIBRARY(mujs, "libmujs.so.2")
CODEC_LIBRARY(openjp2, "libopenjp2.so.7")
CODEC_LIBRARY(jbig2, "libjbig2dec.so.0")
CODEC_LIBRARY(jpeg, "libjpeg.so.62")
CODEC_LIBRARY(png, "libpng16.so.16")

}  // namespace

// Defines a function with the library's own name and C linkage, so that callers linked to it need
// no change. Each forwarder has its own `slot`, shared by all threads and therefore atomic.
// `params` and `args` come in parentheses, which keeps their commas from splitting the macro's
// arguments. `return` also works where `ret` is void, as C++ allows returning a void expression.
// Keep locals with destructors out of the body: libpng, libjpeg and MuJS errors may longjmp across
// this frame, and skipping a destructor that way is undefined.
#define CODEC(lib, name, ret, params, args)                                 \
  extern "C" ret name params {                                              \
    static std::atomic<ret(*) params> slot{nullptr};                        \
    auto lazy_fn = ::platform::lazy::resolve(slot, lib##_library(), #name); \
    if (!lazy_fn) missing(#name);                                           \
    return lazy_fn args;                                                    \
  }

// For example, the js_pop row becomes `extern "C" void js_pop(js_State* a0, int a1)`, which looks
// up "js_pop" through mujs_library() and calls it with (a0, a1). The headers declare the same
// functions, so a wrong return or parameter type fails to compile; two swapped arguments of one
// type, or the wrong library word, do not. Where a header offers a macro, the row names the
// function behind it: jpeg_create_decompress calls jpeg_CreateDecompress, jbig2_ctx_new calls
// jbig2_ctx_new_imp, and png_jmpbuf uses png_set_longjmp_fn.
CODEC(mujs, js_freestate, void, (js_State * a0), (a0))
CODEC(mujs, js_getcontext, void*, (js_State * a0), (a0))
CODEC(mujs, js_getglobal, void, (js_State * a0, const char* a1), (a0, a1))
CODEC(mujs, js_getproperty, void, (js_State * a0, int a1, const char* a2), (a0, a1, a2))
CODEC(mujs, js_getregistry, void, (js_State * a0, const char* a1), (a0, a1))
CODEC(mujs, js_newuserdata, void, (js_State * a0, const char* a1, void* a2, js_Finalize a3), (a0, a1, a2, a3))
CODEC(mujs, js_pcall, int, (js_State * a0, int a1), (a0, a1))
CODEC(mujs, js_ploadstring, int, (js_State * a0, const char* a1, const char* a2), (a0, a1, a2))
CODEC(mujs, js_pop, void, (js_State * a0, int a1), (a0, a1))
CODEC(mujs, js_pushboolean, void, (js_State * a0, int a1), (a0, a1))
CODEC(mujs, js_pushstring, void, (js_State * a0, const char* a1), (a0, a1))
CODEC(mujs, js_pushundefined, void, (js_State * a0), (a0))
CODEC(mujs, js_setproperty, void, (js_State * a0, int a1, const char* a2), (a0, a1, a2))
CODEC(mujs, js_tryboolean, int, (js_State * a0, int a1, int a2), (a0, a1, a2))
CODEC(mujs, js_tryrepr, const char*, (js_State * a0, int a1, const char* a2), (a0, a1, a2))
CODEC(mujs, js_trystring, const char*, (js_State * a0, int a1, const char* a2), (a0, a1, a2))
CODEC(openjp2, opj_create_decompress, opj_codec_t*, (OPJ_CODEC_FORMAT a0), (a0))
CODEC(openjp2, opj_decode, OPJ_BOOL, (opj_codec_t * a0, opj_stream_t* a1, opj_image_t* a2), (a0, a1, a2))
CODEC(openjp2, opj_destroy_codec, void, (opj_codec_t * a0), (a0))
CODEC(openjp2, opj_image_destroy, void, (opj_image_t * a0), (a0))
CODEC(openjp2, opj_read_header, OPJ_BOOL, (opj_stream_t * a0, opj_codec_t* a1, opj_image_t** a2),
      (a0, a1, a2))
CODEC(openjp2, opj_set_default_decoder_parameters, void, (opj_dparameters_t * a0), (a0))
CODEC(openjp2, opj_set_error_handler, OPJ_BOOL, (opj_codec_t * a0, opj_msg_callback a1, void* a2),
      (a0, a1, a2))
CODEC(openjp2, opj_set_info_handler, OPJ_BOOL, (opj_codec_t * a0, opj_msg_callback a1, void* a2),
      (a0, a1, a2))
CODEC(openjp2, opj_set_warning_handler, OPJ_BOOL, (opj_codec_t * a0, opj_msg_callback a1, void* a2),
      (a0, a1, a2))
CODEC(openjp2, opj_setup_decoder, OPJ_BOOL, (opj_codec_t * a0, opj_dparameters_t* a1), (a0, a1))
CODEC(openjp2, opj_stream_default_create, opj_stream_t*, (OPJ_BOOL a0), (a0))
CODEC(openjp2, opj_stream_destroy, void, (opj_stream_t * a0), (a0))
CODEC(openjp2, opj_stream_set_read_function, void, (opj_stream_t * a0, opj_stream_read_fn a1), (a0, a1))
CODEC(openjp2, opj_stream_set_seek_function, void, (opj_stream_t * a0, opj_stream_seek_fn a1), (a0, a1))
CODEC(openjp2, opj_stream_set_skip_function, void, (opj_stream_t * a0, opj_stream_skip_fn a1), (a0, a1))
CODEC(openjp2, opj_stream_set_user_data, void, (opj_stream_t * a0, void* a1, opj_stream_free_user_data_fn a2),
      (a0, a1, a2))
CODEC(openjp2, opj_stream_set_user_data_length, void, (opj_stream_t * a0, OPJ_UINT64 a1), (a0, a1))
CODEC(jbig2, jbig2_complete_page, int, (Jbig2Ctx * a0), (a0))
CODEC(jbig2, jbig2_ctx_free, Jbig2Allocator*, (Jbig2Ctx * a0), (a0))
CODEC(jbig2, jbig2_ctx_new_imp, Jbig2Ctx*,
      (Jbig2Allocator * a0, Jbig2Options a1, Jbig2GlobalCtx* a2, Jbig2ErrorCallback a3, void* a4, int a5,
       int a6),
      (a0, a1, a2, a3, a4, a5, a6))
CODEC(jbig2, jbig2_data_in, int, (Jbig2Ctx * a0, const unsigned char* a1, size_t a2), (a0, a1, a2))
CODEC(jbig2, jbig2_global_ctx_free, Jbig2Allocator*, (Jbig2GlobalCtx * a0), (a0))
CODEC(jbig2, jbig2_make_global_ctx, Jbig2GlobalCtx*, (Jbig2Ctx * a0), (a0))
CODEC(jbig2, jbig2_page_out, Jbig2Image*, (Jbig2Ctx * a0), (a0))
CODEC(jbig2, jbig2_release_page, void, (Jbig2Ctx * a0, Jbig2Image* a1), (a0, a1))
CODEC(jpeg, jpeg_CreateDecompress, void, (j_decompress_ptr a0, int a1, size_t a2), (a0, a1, a2))
CODEC(jpeg, jpeg_abort, void, (j_common_ptr a0), (a0))
CODEC(jpeg, jpeg_destroy_decompress, void, (j_decompress_ptr a0), (a0))
CODEC(jpeg, jpeg_read_header, int, (j_decompress_ptr a0, boolean a1), (a0, a1))
CODEC(jpeg, jpeg_read_scanlines, JDIMENSION, (j_decompress_ptr a0, JSAMPARRAY a1, JDIMENSION a2),
      (a0, a1, a2))
CODEC(jpeg, jpeg_resync_to_restart, boolean, (j_decompress_ptr a0, int a1), (a0, a1))
CODEC(jpeg, jpeg_save_markers, void, (j_decompress_ptr a0, int a1, unsigned int a2), (a0, a1, a2))
CODEC(jpeg, jpeg_start_decompress, boolean, (j_decompress_ptr a0), (a0))
CODEC(jpeg, jpeg_std_error, struct jpeg_error_mgr*, (struct jpeg_error_mgr * a0), (a0))
CODEC(png, png_create_read_struct, png_structp,
      (png_const_charp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3), (a0, a1, a2, a3))
CODEC(png, png_create_info_struct, png_infop, (png_const_structrp a0), (a0))
CODEC(png, png_destroy_read_struct, void, (png_structpp a0, png_infopp a1, png_infopp a2), (a0, a1, a2))
CODEC(png, png_get_IHDR, png_uint_32,
      (png_const_structrp a0, png_const_inforp a1, png_uint_32* a2, png_uint_32* a3, int* a4, int* a5,
       int* a6, int* a7, int* a8),
      (a0, a1, a2, a3, a4, a5, a6, a7, a8))
CODEC(png, png_get_error_ptr, png_voidp, (png_const_structrp a0), (a0))
CODEC(png, png_get_io_ptr, png_voidp, (png_const_structrp a0), (a0))
CODEC(png, png_get_valid, png_uint_32, (png_const_structrp a0, png_const_inforp a1, png_uint_32 a2),
      (a0, a1, a2))
CODEC(png, png_read_end, void, (png_structrp a0, png_inforp a1), (a0, a1))
CODEC(png, png_read_image, void, (png_structrp a0, png_bytepp a1), (a0, a1))
CODEC(png, png_read_info, void, (png_structrp a0, png_inforp a1), (a0, a1))
CODEC(png, png_read_update_info, void, (png_structrp a0, png_inforp a1), (a0, a1))
CODEC(png, png_set_expand_gray_1_2_4_to_8, void, (png_structrp a0), (a0))
CODEC(png, png_set_filler, void, (png_structrp a0, png_uint_32 a1, int a2), (a0, a1, a2))
CODEC(png, png_set_gray_to_rgb, void, (png_structrp a0), (a0))
CODEC(png, png_set_interlace_handling, int, (png_structrp a0), (a0))
CODEC(png, png_set_longjmp_fn, jmp_buf*, (png_structrp a0, png_longjmp_ptr a1, size_t a2), (a0, a1, a2))
CODEC(png, png_set_packing, void, (png_structrp a0), (a0))
CODEC(png, png_set_palette_to_rgb, void, (png_structrp a0), (a0))
CODEC(png, png_set_read_fn, void, (png_structrp a0, png_voidp a1, png_rw_ptr a2), (a0, a1, a2))
CODEC(png, png_set_read_user_transform_fn, void, (png_structrp a0, png_user_transform_ptr a1), (a0, a1))
CODEC(png, png_set_strip_16, void, (png_structrp a0), (a0))
CODEC(png, png_set_tRNS_to_alpha, void, (png_structrp a0), (a0))

// Never returns: the real one jumps back to the caller's recovery point.
extern "C" void png_error(png_const_structrp p, png_const_charp message) {
  // Written out because CODEC ends in a plain return, which a function that png.h declares as not
  // returning must not reach. The pointer type here does not carry that promise, so the body has
  // to keep it by itself.
  static std::atomic<void (*)(png_const_structrp, png_const_charp)> slot{nullptr};
  auto lazy_fn = platform::lazy::resolve(slot, png_library(), "png_error");
  if (!lazy_fn) missing("png_error");
  // The jump normally leaves from inside this call and drops this frame without unwinding it;
  // nothing here needs cleaning up.
  lazy_fn(p, message);
  // Reached only if the library's function came back. Callers are compiled on the promise that
  // png_error does not return, so running off the end would be undefined.
  std::abort();
}
