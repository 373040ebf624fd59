// One recording transcribed by the cloud task service: the task is created,
// the file goes up with the tus resumable upload (5 MiB chunks, re-synced
// with HEAD before a resend), and the task is polled until the service hands
// back the transcript Markdown. Nothing is written to disk here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "libs/platform/clock.h"

namespace varo {

class CloudHttpClient;

struct AudioTaskTiming {
  std::chrono::milliseconds poll_interval{5000};
  // How long "uploading" may be reported once polling has begun.
  std::chrono::seconds uploading_limit{60};
  // Waits before the 1st … 5th resend of a chunk.
  std::array<std::chrono::milliseconds, 5> retry_delays{
      std::chrono::milliseconds(0), std::chrono::milliseconds(1000), std::chrono::milliseconds(3000),
      std::chrono::milliseconds(5000), std::chrono::milliseconds(10000)};
  uint64_t chunk_size = 5242880;
};

// Failed polls tolerated in a row; the next one ends the wait.
inline constexpr int kAudioPollFailuresTolerated = 12;

// The upload's file type by the lower-cased extension of `file_name`.
std::string audio_upload_file_type(const std::string& file_name);
// "task_id {},filename {},filetype {}" with each value in padded Base64.
std::string tus_upload_metadata(const std::string& task_id, const std::string& upload_name,
                                const std::string& file_type);
// The whole text up to 200 characters, else its first 200 and "...".
std::string server_text_excerpt(const std::string& text);
// A 404 whose body says the task itself does not exist (not a wrong route).
bool task_not_found_reply(int status, const std::string& body);

struct AudioTaskCreated {
  std::string id;
  std::string status;
  bool rerun_expired = false;
};

struct AudioTaskCreation {
  std::optional<AudioTaskCreated> task;
  bool key_unsupported = false;  // the service refused the idempotency key
};

struct AudioTaskKey {
  std::string content_hash;  // 64 lower-case hex digits
  std::string idempotency_key;
};

// Throws varo::Error with the user's message.
AudioTaskCreation audio_task_create(const CloudHttpClient& client, const std::string& base,
                                    const std::string& api_key, const std::string& upload_name,
                                    const std::optional<AudioTaskKey>& key,
                                    const std::vector<std::string>& hotwords);

// Bytes the service holds of the upload, after every accepted chunk.
using AudioUploadProgress = std::function<void(uint64_t sent, uint64_t total)>;

// Creates the upload; the address to send the chunks to. An error here means
// nothing was created at the service.
std::string audio_upload_create(const CloudHttpClient& client, const std::string& base,
                                const std::string& api_key, const std::string& task_id,
                                const std::filesystem::path& file, const std::string& upload_name);
// Sends the file to a created upload; an error means the upload was given up.
void audio_upload_send(const CloudHttpClient& client, const std::string& api_key, const std::string& address,
                       const std::filesystem::path& file, platform::Clock& clock,
                       const AudioTaskTiming& timing, const AudioUploadProgress& progress = {});

struct AudioRunRequest {
  std::string base, api_key;
  AudioTaskCreated task;
  std::filesystem::path input;
  std::string upload_name;
  bool video = false;  // upload the sound of the video, extracted to a WAV file
  bool created_with_key = false;
};

// Uploads (unless the service already has the recording) and polls the task
// to its end; the transcript Markdown the service produced.
std::string audio_task_run(const CloudHttpClient& client, const AudioRunRequest& request,
                           platform::Clock& clock = platform::system_clock(),
                           const AudioTaskTiming& timing = {}, const AudioUploadProgress& progress = {});

struct CloudAudioSettings {
  std::string base_url;  // trailing "/" removed before use
  std::string api_key;
  std::vector<std::string> hotwords;
};

struct CloudAudioTranscript {
  std::string markdown;
  std::string task_id;  // the cloud's id of the transcription
};
// Create, upload and poll for one recording (no idempotency key).
CloudAudioTranscript cloud_audio_transcribe_task(const std::filesystem::path& input,
                                                 const CloudAudioSettings& settings,
                                                 platform::Clock& clock = platform::system_clock(),
                                                 const AudioTaskTiming& timing = {});
// The same, the Markdown only.
std::string cloud_audio_transcribe(const std::filesystem::path& input, const CloudAudioSettings& settings,
                                   platform::Clock& clock = platform::system_clock(),
                                   const AudioTaskTiming& timing = {});

}  // namespace varo
