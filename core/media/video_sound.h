// The sound of a video, taken out into a temporary canonical WAV file for
// the cloud upload. Sound files live in "varo-video" in the temporary folder,
// are entered in a process-wide registry that the stop path empties, and
// files left by earlier runs go once they are a day old.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/media/audio_decode.h"

namespace varo {

// An extracted sound file; the file is removed when the handle goes.
class SoundFile {
 public:
  SoundFile(std::filesystem::path path, uint64_t size) : path_(std::move(path)), size_(size) {}
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  uint64_t size() const { return size_; }
  void set_size(uint64_t size) { size_ = size; }

 private:
  std::filesystem::path path_;
  uint64_t size_;
};

// Whether the input is a video whose sound is extracted before upload (mp4,
// mov, m4v in any case).
bool is_video_container(const std::filesystem::path& path);

// The folder sound files live in.
std::filesystem::path video_sound_folder();

// Extracts the sound of `input` (cap 0: kVideoSoundCap). Setting `cancel`
// stops the decode ("已取消"); the stop step sets it too.
std::unique_ptr<SoundFile> video_sound_extract(const std::filesystem::path& input,
                                               std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                                               uint64_t cap = 0);

// Removes sound files of `folder` older than a day at `now` (best effort).
void video_sound_sweep(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// The stop step: no sound file is made any more, running extractions are
// told to stop and every registered file is deleted.
void video_sound_stop();
// Sound files registered now (tests); reopening after a stop (tests only).
size_t video_sound_files_for_tests();
void video_sound_reopen_for_tests();

}  // namespace varo
