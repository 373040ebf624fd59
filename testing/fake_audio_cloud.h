// A scripted cloud task service for recordings: task creation, the tus
// upload (creation, chunks, HEAD) and polls, each answer replaceable. The
// bytes the chunks carried are kept, in the order they arrived.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http_stub.h"

namespace varo::testing {

struct FakeAudioCloud {
  using Handler = std::function<StubResponse(const StubRequest&)>;
  std::string markdown = "# 转录：clip\n\n[00:00] 你好\n";

  Handler create = [](const StubRequest&) {
    return StubResponse::json(R"({"data":{"id":"a1","status":"uploading"}})");
  };
  Handler upload_create = [](const StubRequest&) {
    return StubResponse{201, {{"Location", "/v1/upload/a1"}}, ""};
  };
  // Takes a chunk at the offset it names; answers the new offset.
  Handler chunk = [this](const StubRequest& r) {
    std::lock_guard lk(mu);
    const uint64_t at = std::stoull(r.headers.at("upload-offset"));
    received.resize(at);
    received += r.body;
    return StubResponse{204, {{"Upload-Offset", std::to_string(received.size())}}, ""};
  };
  Handler head = [this](const StubRequest&) {
    std::lock_guard lk(mu);
    return StubResponse{200, {{"Upload-Offset", std::to_string(received.size())}}, ""};
  };
  std::function<StubResponse(int)> poll = [this](int) { return completed(markdown); };
  Handler backfill = [](const StubRequest&) { return StubResponse::json("{}"); };

  std::mutex mu;
  std::string received;
  int polls = 0;
  HttpStub stub{[this](const StubRequest& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && path == "/v1/tasks") return create(r);
    if (r.method == "POST" && path == "/v1/upload") return upload_create(r);
    if (r.method == "PATCH" && path.rfind("/v1/upload/", 0) == 0) return chunk(r);
    if (r.method == "HEAD" && path.rfind("/v1/upload/", 0) == 0) return head(r);
    if (r.method == "PATCH" && path.rfind("/v1/tasks/", 0) == 0) return backfill(r);
    if (r.method == "GET" && path.rfind("/v1/tasks/", 0) == 0) {
      int n;
      {
        std::lock_guard lk(mu);
        n = ++polls;
      }
      return poll(n);
    }
    return StubResponse::json("{}", 404);
  }};

  static StubResponse completed(const std::string& md);
  std::vector<StubRequest> of(const std::string& method, const std::string& prefix) const {
    return stub.requests_of(method, prefix);
  }
};

// A mono 16-bit PCM WAV file of `ms` milliseconds of silence at 8 kHz.
inline std::string silent_wav(uint32_t ms) {
  const uint32_t rate = 8000, data = rate * 2 * ms / 1000;
  std::string w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](uint16_t v) {
    w += char(v & 0xFF);
    w += char(v >> 8);
  };
  w += "RIFF";
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);  // bytes per second
  u16(2);         // block align
  u16(16);        // bits per sample
  w += "data";
  u32(data);
  w += std::string(data, '\0');
  return w;
}

}  // namespace varo::testing
