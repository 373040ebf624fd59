/*
 * Puts a 44-byte header for 16 kHz mono 16-bit PCM before sound data, either in memory or in a
 * file written as the decoder delivers slices. A streamed file's length is unknown until the
 * decode ends, so it starts with a zero-length header that is overwritten last. Its bytes pass
 * through one buffer, which must be emptied before the file position moves. Errors leave as
 * exceptions, and unwinding then closes the file.
 */
#include "core/media/wav.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/media/transcode.h"

namespace varo {

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr const char* kTooLong =
    "这段视频的声音太长（超过约 4 小时），一次转不完。可以改用本机转录，或先把视频切成几段再转。";
constexpr const char* kWriteFailed = "写入视频声音失败";

Error write_error(int err) { return io_error(std::error_code(err, std::generic_category()), kWriteFailed); }

// A file written through a 262,144-byte buffer; what is buffered is written
// out when it is dropped.
class BufferedFile {
 public:
  explicit BufferedFile(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw write_error(errno);
    buffer_.reserve(kSize);
  }
  // Also runs while an exception unwinds, so write failures are ignored here; close() is the path
  // that reports them.
  ~BufferedFile() {
    if (!file_) return;
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    std::fclose(file_);
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  void write(std::span<const uint8_t> data) {
    // Emptying the buffer first keeps the bytes in order: with 200,000 buffered, a slice of
    // 100,000 flushes and is then buffered, while one of 300,000 flushes and goes straight to the
    // file.
    if (buffer_.size() + data.size() > kSize) flush_buffer();
    if (data.size() >= kSize) {
      raw(data.data(), data.size());
      return;
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
  }
  void flush() {
    flush_buffer();
    if (std::fflush(file_) != 0) throw write_error(errno);
  }
  void rewind() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) throw write_error(errno);
  }
  void close() {
    flush();
    const int rc = std::fclose(file_);
    // Cleared before the throw, or the destructor would close the same handle twice.
    file_ = nullptr;
    if (rc != 0) throw write_error(errno);
  }

 private:
  static constexpr size_t kSize = 262144;
  void raw(const uint8_t* p, size_t n) {
    if (n && std::fwrite(p, 1, n, file_) != n) throw write_error(errno ? errno : EIO);
  }
  void flush_buffer() {
    raw(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::array<uint8_t, 44> wav_header_write(uint32_t data_len) {
  std::array<uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, data_len + 36u);  // wraps modulo 2^32, as the field does
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);
  put16(h.data() + 22, 1);
  put32(h.data() + 24, 16000);
  // Bytes per second: 16,000 samples of 2 bytes, so a data_len of 64,000 is two seconds.
  put32(h.data() + 28, 32000);
  put16(h.data() + 32, 2);
  put16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data_len);
  return h;
}

std::vector<uint8_t> wav_wrap_pcm(std::span<const uint8_t> pcm) {
  const auto h = wav_header_write(static_cast<uint32_t>(pcm.size()));
  std::vector<uint8_t> out(pcm.size() + h.size());
  std::memcpy(out.data(), h.data(), h.size());
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!pcm.empty()) std::memcpy(out.data() + h.size(), pcm.data(), pcm.size());
  return out;
}

uint64_t wav_stream_write(const std::filesystem::path& input, const std::filesystem::path& output,
                          uint64_t cap, std::shared_ptr<const std::atomic<bool>> cancel) {
  BufferedFile file(output);
  file.write(wav_header_write(0));
  uint64_t count = 44;
  audio_transcode_ffmpeg(input, std::move(cancel), [&](std::span<const uint8_t> slice) {
    count += slice.size();
    // Tested before the write, so the slice that would pass the cap is not written; a total equal
    // to the cap is accepted.
    if (count > cap) throw Error(kTooLong);
    file.write(slice);
  });
  const uint64_t data_len = count - 44;
  // The header's length field has 32 bits, which matters when the caller's cap lies above 4 GiB.
  if (data_len > 0xffffffffull) throw Error(kTooLong);
  // Puts the last PCM at the end of the file; after the rewind it would land on the header.
  file.flush();
  file.rewind();
  file.write(wav_header_write(static_cast<uint32_t>(data_len)));
  file.close();
  return count;
}

}  // namespace varo
