// The one WAV form the system writes: canonical PCM (16 kHz, mono, 16-bit)
// behind a 44-byte header, in memory or streamed to a file with a size cap.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace varo {

std::array<uint8_t, 44> wav_header_write(uint32_t data_len);
// Header for the PCM's length (taken modulo 2^32) followed by the PCM.
std::vector<uint8_t> wav_wrap_pcm(std::span<const uint8_t> pcm);

// The cap a video's extracted sound may reach, header included.
inline constexpr uint64_t kVideoSoundCap = 524288000;

// Decodes `input` (through the ffmpeg fallback where needed) straight into
// `output`, which is created or truncated. Returns the bytes of the finished
// file, header included. Past `cap` bytes it stops with the too-long error;
// on any error the file is left with what was written (data length 0).
uint64_t wav_stream_write(const std::filesystem::path& input, const std::filesystem::path& output,
                          uint64_t cap, std::shared_ptr<const std::atomic<bool>> cancel);

}  // namespace varo
