/*
 * Streams a response body into a file through two callbacks that `fetch_send` drives: one checks
 * the declared length and opens the file, the other counts and writes each chunk. Both share the
 * file, the running total and a stored error, which replaces the send's own error when a callback
 * caused the stop.
 */
#include "core/web/download.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/listpage/site.h"
#include "core/web/fetch_send.h"
#include "core/web/host_pace.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

// Rounds to whole megabytes, so 10 bytes print as 0 and 1.5 MB as 2; the limits themselves are
// compared in bytes.
std::string mb(std::uint64_t bytes) { return std::to_string(std::llround(double(bytes) / 1048576.0)); }

Error request_kind(std::string text) {
  return Error::of(CoreError::of(CoreError::Variant::Request, std::move(text)));
}

}  // namespace

std::uint64_t download_to_file(const std::string& address, const std::filesystem::path& path,
                               std::uint64_t cap, int hop_offset, bool allow_loopback,
                               platform::Clock* clock) {
  platform::Clock& c = clock ? *clock : platform::system_clock();
  host_slot_wait_url(address, c);
  FetchContext context = fetch_context_new(hop_offset, allow_loopback);
  context.clock = clock;
  std::ofstream file;
  std::uint64_t total = 0;
  std::optional<Error> failure;  // what made the receiver stop
  auto start = [&](std::int64_t declared, const std::string&) {
    // The sign is tested first, since a negative length cast to unsigned would become huge and
    // exceed the cap.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > cap) {
      failure = request_kind("文件过大（" + mb(static_cast<std::uint64_t>(declared)) + "MB > " + mb(cap) +
                             "MB 上限）: " + address);
      return false;
    }
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) {
      failure = request_kind("创建文件失败 " + path.string() + ": " + std::strerror(errno));
      return false;
    }
    total = 0;
    return true;
  };
  auto sink = [&](const char* data, std::size_t n) {
    // The sum saturates instead of wrapping to a small number that would pass the cap. With a cap
    // of 10 and 8 bytes written, a chunk of 3 makes 11 and is refused whole.
    total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
    if (total > cap) {
      failure =
          request_kind("下载流超过 " + mb(cap) + "MB 上限（服务端 Content-Length 缺失或伪报）: " + address);
      return false;
    }
    if (!file.write(data, static_cast<std::streamsize>(n))) {
      failure = request_kind("写入失败 " + path.string() + ": " + std::strerror(errno));
      return false;
    }
    return true;
  };
  context.primary.body_start = start;
  context.primary.body_sink = sink;
  if (context.fallback) {
    context.fallback->body_start = start;
    context.fallback->body_sink = sink;
  }
  try {
    // The deadline is computed after the pacing wait, so time spent queueing does not eat into the
    // transfer's allowance.
    fetch_send(c.steady_now() + context.total_timeout, context, address, "*/*",
               listpage::crawler_user_agent());
  } catch (const Error&) {
    // The stored error names the size or file problem; without one, the send's error goes on
    // unchanged.
    if (failure) throw *failure;
    throw;
  }
  if (!file.is_open() && !start(0, "")) throw *failure;  // an empty body still makes an empty file
  // Buffered bytes may reach the disk only here, so a write error can first show at this point.
  if (!file.flush()) throw request_kind("flush 失败 " + path.string() + ": " + std::strerror(errno));
  file.close();
  return total;
}

}  // namespace varo
