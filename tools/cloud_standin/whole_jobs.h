// The stand-in's whole-file transcription: a job granted a direct upload
// to the stand-in's own object store, the WAV form checked as it arrives,
// a run that hands out a ticket, and a status that answers "running" once
// before the transcript. User ids steer the faults tests need.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/cloud_standin/service.h"

namespace standin {

class WholeJobs {
 public:
  explicit WholeJobs(std::string base) : base_(std::move(base)) {}
  // Answers "/v1/internal/transcribe-whole…" and the upload path; none for
  // other paths. User ids: "no-whole" refuses the start (503), "blocked"
  // ends in ASR_CONTENT_BLOCKED, "lost" is never submitted (409 forever).
  std::optional<Response> handle(const Request& r, const std::string& path);

  // Jobs that produced a transcript, and uploads stored.
  unsigned long transcribed() const;
  unsigned long uploads() const;

 private:
  struct Job {
    std::string filename, user, hotwords;
    unsigned long long wav_bytes = 0;
    unsigned long long pcm_bytes = 0;  // once uploaded
    bool uploaded = false;
    unsigned polls = 0;
  };
  Response upload(const Request& r);

  std::string base_;
  mutable std::mutex mu_;
  unsigned long next_ = 0, transcribed_ = 0, uploads_ = 0;
  std::map<std::string, Job> jobs_;  // job id -> job; the ticket is "tk-" + id
};

}  // namespace standin
