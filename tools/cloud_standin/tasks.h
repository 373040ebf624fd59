// The stand-in's cloud tasks: document recognition (create with idempotency
// keys, upload, status with the result and image addresses, the images
// themselves, cancel by id or by key) and audio transcription (create, a tus
// upload, status with a stand-in transcript, the client's failed back-fill).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/cloud_standin/service.h"

namespace standin {

class RecognitionTasks {
 public:
  using KeyCheck = std::function<bool(const std::string&)>;
  RecognitionTasks(std::string base, KeyCheck key_valid)
      : base_(std::move(base)), key_valid_(std::move(key_valid)) {}
  // None when the request is not one of these endpoints.
  std::optional<Response> handle(const Request& r);

 private:
  struct Task {
    std::string id, key, file_name, idem, mode, pages;
    std::string status = "pending";
    std::string markdown;
    uint64_t polls = 0;
    uint64_t stop_round = 0;
    uint64_t page_count = 0;
    // Audio transcription: the announced upload length and what arrived.
    bool audio = false;
    uint64_t upload_length = 0;
    std::string received;
  };
  Response create(const Request& r);
  Response upload(const Request& r);
  Response status(const std::string& id);
  Response cancel(const std::string& id, const Request& r);
  Response cancel_by_key(const Request& r);
  Response upload_create(const Request& r);
  Response upload_chunk(const std::string& id, const Request& r);
  Response upload_offset(const std::string& id, const Request& r);
  std::string task_json(const Task& t) const;

  std::string base_;
  KeyCheck key_valid_;
  std::mutex mu_;
  unsigned long counter_ = 0;
  std::map<std::string, Task> tasks_;
  std::map<std::string, std::string> by_key_;  // idempotency key -> task id
};

// The first multipart part named `field`: (file name, data).
std::optional<std::pair<std::string, std::string>> multipart_file(const Request& r, const std::string& field);

}  // namespace standin
