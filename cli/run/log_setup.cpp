/*
 * Sends spdlog events to standard error through a filter that works on lines. `LineSink` formats
 * an event and passes the bytes to its `LogLineWriter`, which keeps them until a newline arrives,
 * masks the line and writes it out. `logging_setup` makes this the default logger and then lets
 * the environment adjust its level.
 */
#include "cli/run/log_setup.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "core/text/redact.h"
#include "libs/platform/env.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {
namespace {

// Longest prefix of at most `max` bytes that ends on a UTF-8 boundary.
size_t boundary_prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  // `max` may fall inside a character: one that fills bytes 65534 to 65536 moves a cut at 65536
  // back to 65534.
  n = textkit::utf8_char_start(s, n);
  return n;
}

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink()
      : writer_([](std::string_view line) {
          std::fwrite(line.data(), 1, line.size(), stderr);
          std::fflush(stderr);
        }) {}

 protected:
  // `base_sink` calls this with its mutex held, so `writer_` needs no lock of its own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    writer_.write(std::string_view(buf.data(), buf.size()));
  }
  void flush_() override { std::fflush(stderr); }

 private:
  LogLineWriter writer_;
};

}  // namespace

void LogLineWriter::write(std::string_view bytes) {
  // The start of this line was already written with a cut notice; its rest is dropped, over
  // several calls if need be, up to the newline.
  if (skipping_) {
    auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    skipping_ = false;
  }
  pending_.append(bytes);
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl == std::string::npos) break;
    std::string line = pending_.substr(0, nl + 1);
    pending_.erase(0, nl + 1);
    // Masking waits for the full line because a secret split over two writes would not be
    // recognised in either half.
    sink_(redact_text(line));
  }
  if (pending_.size() >= kMaxLine) {
    size_t n = boundary_prefix(pending_, kMaxLine);
    sink_(redact_text(pending_.substr(0, n)) + "……（这一行过长，余下的没有写出）\n");
    pending_.clear();
    skipping_ = true;
  }
}

void logging_setup() {
  auto sink = std::make_shared<LineSink>();
  auto no_color = platform::get_env("NO_COLOR");
  bool color = !(no_color && !no_color->empty());
  sink->set_pattern(color ? "%Y-%m-%dT%H:%M:%S%z %^%l%$ %n: %v" : "%Y-%m-%dT%H:%M:%S%z %l %n: %v");
  auto logger = std::make_shared<spdlog::logger>("varo", sink);
  // Has to come before `load_env_levels`, or it would overwrite the level taken from the
  // environment.
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  // Directives from the environment replace the default level; a bad
  // directive keeps the default.
  try {
    spdlog::cfg::load_env_levels();
  } catch (const std::exception&) {
    spdlog::set_level(spdlog::level::warn);
  }
}

}  // namespace varo::cli
