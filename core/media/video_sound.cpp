/*
 * Extracts the sound of a video into a temporary WAV whose lifetime is tied to a `SoundFile`
 * object. A shared registry, guarded by one mutex, lists the files on disk and the cancel flags of
 * running extractions, so that a stop can cancel the work and delete the files from another
 * thread. Each extraction first sweeps out old leftovers, then creates and lists its file, lists
 * its flag and writes the sound.
 */
#include "core/media/video_sound.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/text_util.h"
#include "core/media/wav.h"
#include "libs/platform/files.h"
#include "libs/platform/random.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

struct SoundRegistry {
  std::mutex mu;
  bool closed = false;
  std::vector<fs::path> files;
  // Cancel flags of the extractions under way, set by the stop step.
  std::vector<std::shared_ptr<std::atomic<bool>>> running;
};

SoundRegistry& sounds() {
  static SoundRegistry r;
  return r;
}

void release(const fs::path& p) {
  std::error_code ignored;  // a file the stop step removed first is fine
  fs::remove(p, ignored);
  SoundRegistry& r = sounds();
  std::lock_guard lock(r.mu);
  std::erase(r.files, p);
}

std::string random_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char b[6];
  platform::random_bytes(b, sizeof b);
  std::string s = "varo-video-";
  // The array's size less its terminating zero is 62, so a byte of 63 gives index 1, 'b'.
  for (unsigned char c : b) s += kChars[c % (sizeof kChars - 1)];
  return s + ".wav";
}

// Makes a new sound file under the registry's lock; none when closed.
std::optional<fs::path> create_sound_file(const fs::path& folder) {
  SoundRegistry& r = sounds();
  std::lock_guard lock(r.mu);
  if (r.closed) return std::nullopt;
  for (int attempt = 0;; ++attempt) {
    const fs::path p = folder / random_name();
    try {
      // Creation and listing happen under the same lock, so a stop cannot miss a file just made.
      // Mode 0600 keeps the sound readable by its owner only.
      platform::write_create_new(p, "", 0600);
      r.files.push_back(p);
      return p;
    } catch (const std::system_error& e) {
      // A taken name is retried with a new one, 17 tries in all; other errors end at once.
      if (e.code() == std::errc::file_exists && attempt < 16) continue;
      throw io_error(e, "创建视频声音的临时文件失败");
    }
  }
}

}  // namespace

SoundFile::~SoundFile() { release(path_); }

bool is_video_container(const fs::path& path) {
  std::string ext = path.extension().string();
  // `tolower` is undefined for negative values, which a plain char may hold. The test goes by name
  // alone: "Clip.MOV" counts, whatever it contains.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".mp4" || ext == ".mov" || ext == ".m4v";
}

fs::path video_sound_folder() { return fs::temp_directory_path() / "varo-video"; }

void video_sound_sweep(const fs::path& folder, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // nothing to sweep when the folder cannot be listed
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The prefix is 11 characters and the suffix 4, so names under 15 are out before `substr` and
    // the two parts cannot overlap.
    if (name.rfind("varo-video-", 0) != 0 || name.size() < 15 || name.substr(name.size() - 4) != ".wav")
      continue;
    std::error_code e2;
    // `is_regular_file` follows links, so links need their own test.
    if (!entry.is_regular_file(e2) || entry.is_symlink(e2)) continue;
    const auto modified = fs::last_write_time(entry.path(), e2);
    if (e2 || modified > now) continue;
    // Files last written up to a day ago are kept, as another run may still be using them.
    if (now - modified > std::chrono::seconds(86400)) fs::remove(entry.path(), e2);  // best effort
  }
}

std::unique_ptr<SoundFile> video_sound_extract(const fs::path& input,
                                               std::shared_ptr<std::atomic<bool>> cancel, uint64_t cap) {
  const fs::path folder = video_sound_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec, "创建视频声音的临时目录失败");
  video_sound_sweep(folder, fs::file_time_type::clock::now());
  const auto path = create_sound_file(folder);
  if (!path) throw Error("已取消");
  // From here on a throw destroys `file`, which deletes and unlists the sound.
  auto file = std::make_unique<SoundFile>(*path, 0);

  // The decoder reads one flag: the caller's, which the stop step sets too.
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  {
    SoundRegistry& r = sounds();
    std::lock_guard lock(r.mu);
    // Checked a second time because a stop may have come after the file was made; its flag would
    // then not be in the list to be set.
    if (r.closed) throw Error("已取消");
    r.running.push_back(cancel);
  }
  struct Unlist {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Unlist() {
      SoundRegistry& r = sounds();
      std::lock_guard lock(r.mu);
      std::erase(r.running, flag);
    }
  } unlist{cancel};
  // A cap of 0 selects the default.
  file->set_size(wav_stream_write(input, *path, cap ? cap : kVideoSoundCap, cancel));
  return file;
}

void video_sound_stop() {
  std::vector<fs::path> taken;
  {
    SoundRegistry& r = sounds();
    std::lock_guard lock(r.mu);
    r.closed = true;
    taken.swap(r.files);
    // These are the callers' own flags where given, so the callers see them set too.
    for (auto& f : r.running) f->store(true);
  }
  for (const auto& p : taken) {
    std::error_code ignored;  // best effort at stop
    fs::remove(p, ignored);
  }
}

size_t video_sound_files_for_tests() {
  SoundRegistry& r = sounds();
  std::lock_guard lock(r.mu);
  return r.files.size();
}

void video_sound_reopen_for_tests() {
  SoundRegistry& r = sounds();
  std::lock_guard lock(r.mu);
  r.closed = false;
}

}  // namespace varo
