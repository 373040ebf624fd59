/*
 * Turns an uploaded picture into one ready for recognition and reports the result as JSON. The
 * route checks the form boundary at once, then puts the reading, normalising and storing into one
 * closure that runs under a heavy-work permit. A picture that needs no change is only described; a
 * converted one is written to the staging area and its path returned. Refusals and storage
 * failures leave the closure as exceptions.
 */
#include "core/serve/image_pages.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/media/image_input.h"
#include "core/serve/envelope.h"
#include "core/serve/multipart.h"
#include "core/serve/staging.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::serve {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

// The lower-case extension of the display name; empty without one.
std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  // "scan.PNG" gives "png", while "scan." and a name that is not valid UTF-8 give an empty
  // extension. The cast below matters because `tolower` is undefined for negative char values.
  if (dot == std::string::npos || dot + 1 >= name.size() || !textkit::is_valid_utf8(name)) return {};
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Writes under a temporary name and renames within the same folder, so the final name never shows
// a half-written picture. The atomic counter keeps names apart when two calls in this process read
// the same time.
fs::path store_png(const std::string& png) {
  static std::atomic<uint64_t> counter{0};
  const fs::path dir = staging_root() / "ready" / "transcoded";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("INTERNAL_ERROR", "创建预处理输出目录失败: " + ec.message());
  const auto nanos = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  const std::string name = transcoded_png_name(platform::current_pid(), nanos, counter++);
  // Drops the four characters of ".png": "42-17-7.png" is first written as
  // "42-17-7.preprocessing.png".
  const std::string stem = name.substr(0, name.size() - 4);
  const fs::path partial = dir / (stem + ".preprocessing.png");
  const fs::path final_path = dir / name;
  try {
    platform::write_replace_unsynced(partial, png);
  } catch (const std::exception& e) {
    fs::remove(partial, ec);
    fail("INTERNAL_ERROR", std::string("写入预处理产物失败: ") + e.what());
  }
  fs::rename(partial, final_path, ec);
  if (ec) {
    // A second error code keeps the rename's reason in `ec` for the message below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    fail("INTERNAL_ERROR", "rename 预处理产物失败: " + ec.message());
  }
  return final_path;
}

}  // namespace

std::string transcoded_png_name(int pid, uint64_t nanos, uint64_t counter) {
  return fmt::format("{}-{}-{}.png", pid, nanos, counter);
}

Answer image_pages_route(const Request& r, ServiceState& s) {
  auto boundary = MultipartReader::boundary_of(r);
  if (!boundary) return text_response(400, "Invalid `boundary` for `multipart/form-data` request");
  // The closure copies the boundary but only refers to `r`, so the request must stay alive until
  // the work has run.
  auto work = [&r, boundary = *boundary] {
    MultipartReader form(r.body, boundary);
    const Upload up = read_upload(form);
    const NormalisedImage n = image_input_normalise(up.data, extension_of(up.file_name),
                                                    ImageMode::Preprocess, platform::system_clock());
    if (n.outcome == NormalisedImage::Outcome::Refused) fail("BAD_REQUEST", n.message);
    nlohmann::ordered_json data;
    data["page_count"] = n.segments;
    if (n.outcome == NormalisedImage::Outcome::Unchanged) {
      data["transcoded"] = false;
      data["output_ext"] = n.ext;
    } else {
      const fs::path stored = store_png(n.png);
      data["transcoded"] = true;
      data["output_path"] = textkit::utf8_lossy(stored.string());
      data["output_ext"] = "png";
    }
    return success_response(data);
  };
  // With `permit_at` set the work runs here; otherwise it is handed back to run after one permit
  // of the heavy gate.
  if (r.permit_at) return work();
  return AfterPermits{s.heavy.get(), 1, std::move(work)};
}

}  // namespace varo::serve
