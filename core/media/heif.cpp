#include "core/media/heif.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "libs/platform/child_group.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

HeifOutcome refused(std::string_view ext, std::string reason) {
  spdlog::warn("HEIF/AVIF 解码失败，回退友好文案 reason={}", reason);
  return {std::nullopt, heif_refusal_text(ext), std::move(reason)};
}

// The folder's files of one extension, and the bytes of all its files.
std::pair<std::vector<fs::path>, uint64_t> outputs(const fs::path& dir) {
  std::vector<fs::path> png;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const uint64_t n = it->is_regular_file(sec) ? it->file_size(sec) : 0;
    total += sec ? 0 : n;
    if (it->path().extension() == ".png") png.push_back(it->path());
  }
  return {png, total};
}

}  // namespace

bool heif_extension(std::string_view ext) { return ext == "heic" || ext == "heif" || ext == "avif"; }

std::string heif_refusal_text(std::string_view ext) {
  if (ext == "avif")
    return "暂不支持 AVIF 格式。请转换为 PNG/JPG 后重传：\n"
           "1) macOS Preview：打开 .avif → 文件 → 导出 → 格式选 PNG/JPEG\n"
           "2) 在线转换：用任意一个 AVIF 转 PNG 的网页工具转好再传\n"
           "3) 命令行：`magick photo.avif photo.png`（需 ImageMagick + libheif）";
  return "暂不支持 HEIC 格式。请转换为 PNG/JPG 后重传：\n"
         "1) macOS Photos：文件 → 导出 → 照片种类选「PNG」或「JPEG」\n"
         "2) iPhone：设置 → 相机 → 格式 → 兼容性最佳（拍摄时即输出 JPEG）\n"
         "3) macOS Preview：打开 .heic → 文件 → 导出 → 格式选 PNG/JPEG";
}

HeifOutcome heif_to_png(std::string_view bytes, std::string_view ext, platform::Clock& clock) {
  const auto program = platform::find_program("heif-convert");
  if (!program) return refused(ext, "heif-convert 二进制不可用");
  if (bytes.size() > kHeifInputCap)
    return refused(ext, fmt::format("输入 HEIC 超过 cap ({} bytes)，跳过转码", kHeifInputCap));
  std::string safe;
  for (char c : ext)
    if (std::isalnum(static_cast<unsigned char>(c))) safe += c;
  if (safe.empty()) safe = "heic";
  try {
    platform::TempDir dir({}, "orav-heif-");
    const fs::path input = dir.path() / ("input." + safe);
    const fs::path output = dir.path() / "out.png";
    const fs::path err = dir.path() / "stderr.txt";
    {
      std::ofstream out(input, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return refused(ext, "heif-convert IO 错误: 写不进临时文件");
    }
    platform::SpawnOptions o;
    o.stderr_path = err.string();
    o.stdout_path = "/dev/null";
    o.close_other_fds = true;
    const int pid = platform::spawn_detached({*program, input.string(), output.string()}, o);
    const auto start = clock.steady_now();
    int code = -1;
    for (;;) {
      if (auto ended = platform::child_try_wait(pid)) {
        code = ended->signal ? 128 + ended->signal : ended->code;
        break;
      }
      const bool late = clock.steady_now() - start >= kHeifConvertLimit;
      const bool big = outputs(dir.path()).second > kHeifOutputCap;
      if (late || big) {
        platform::kill_process(pid);
        platform::child_wait(pid);
        if (late) return refused(ext, fmt::format("heif-convert 超时（>{}s）", kHeifConvertLimit.count()));
        return refused(ext, fmt::format("heif-convert 输出无效（{} bytes）", outputs(dir.path()).second));
      }
      clock.sleep_for(std::chrono::milliseconds(100));
    }
    if (code != 0) {
      std::string text = platform::read_file_if_exists(err).value_or("");
      if (text.size() > 512) text.resize(512);
      return refused(ext, fmt::format("heif-convert 失败 (exit={}): {}", code, text));
    }
    // The program writes one PNG per picture of the file (and maybe a depth map): exactly one is usable.
    auto [pngs, total] = outputs(dir.path());
    if (pngs.size() != 1) return refused(ext, fmt::format("heif-convert 输出无效（{} 个 PNG）", pngs.size()));
    const uint64_t n = fs::file_size(pngs[0]);
    if (n == 0 || n > kHeifOutputCap)
      return refused(ext, fmt::format("heif-convert 输出无效（{} bytes）", n));
    return {platform::read_file(pngs[0]), {}, {}};
  } catch (const std::exception& e) {
    return refused(ext, std::string("heif-convert IO 错误: ") + e.what());
  }
}

}  // namespace varo
