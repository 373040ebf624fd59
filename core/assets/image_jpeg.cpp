/*
 * Compresses 8-bit grey or RGB pixels to a JPEG in memory with libjpeg. Library errors jump back
 * into jpeg_encode, which cleans up and returns no value.
 */
#include "core/assets/image_jpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace varo {

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, which jpeg_fault_exit casts
// to the whole struct.
struct JpegFault {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns; its default handler would end the process.
void jpeg_fault_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFault*>(cinfo->err)->jump, 1); }

}  // namespace

std::optional<std::string> jpeg_encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                       int components, int quality) {
  if (components != 1 && components != 3) return std::nullopt;
  jpeg_compress_struct cinfo;
  JpegFault fault;
  cinfo.err = jpeg_std_error(&fault.mgr);
  fault.mgr.error_exit = jpeg_fault_exit;
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  if (setjmp(fault.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Rows must be tightly packed: 100 RGB pixels take 300 bytes, without padding.
  const std::size_t stride = std::size_t(width) * components;
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels + std::size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied before the free, because destroying cinfo does not release buf.
  std::string out(reinterpret_cast<const char*>(buf), len);
  jpeg_destroy_compress(&cinfo);
  std::free(buf);
  return out;
}

}  // namespace varo
